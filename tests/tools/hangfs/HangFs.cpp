// vv_hangfs: a FUSE file system that passes everything through to a backing
// folder and, on SIGUSR1, hangs like a network folder whose server stopped
// answering: every write and every stat of a file waits until SIGUSR2 (or a
// safety limit of ten minutes). SIGTERM unmounts and ends it.
//
//   vv_hangfs <backing folder> <mount point>
//
// It runs in the foreground, multi-threaded, so a hung call leaves the
// others served.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Set once in main before fuse_main and read by every handler; FUSE paths begin with "/", so
// Real("/a/b") with backing "/srv/data" gives "/srv/data/a/b".
std::string backing;
// Atomic because signal handlers write it while FUSE worker threads read it.
std::atomic<bool> hung{false};

void OnHang(int) { hung = true; }
void OnRelease(int) { hung = false; }

// Polls every 10 ms for at most 60000 rounds, which is 600 s, the ten-minute limit. It returns at
// once when not hung. After the limit the call goes on as if released.
void WaitWhileHung() {
  for (int i = 0; i < 60000 && hung.load(); ++i) {
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

std::string Real(const char* path) { return backing + path; }

// FUSE takes a failure as a negative errno: lstat failing with ENOENT returns -ENOENT.
// Non-negative results, such as a byte count, pass through unchanged.
int Result(int rc) { return rc < 0 ? -errno : rc; }

void* Init(fuse_conn_info*, fuse_config* cfg) {
  // Every stat reaches getattr, so it hangs as on a dead server.
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 0;
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  // The root's stat is answered even while hung; every other path waits here first.
  if (strcmp(path, "/") != 0) WaitWhileHung();
  // With an open handle, the file's own descriptor is stat'ed instead of its path.
  return Result(fi ? fstat(static_cast<int>(fi->fh), st) : lstat(Real(path).c_str(), st));
}

int Access(const char* path, int mask) { return Result(access(Real(path).c_str(), mask)); }

// The offset is ignored and 0 is passed to fill, so the whole folder is listed in one call. The
// loop ends early only when fill reports the buffer full.
int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* d = opendir(Real(path).c_str());
  if (!d) return -errno;
  while (dirent* e = readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    // The directory entry types are the file-type bits of st_mode shifted right by 12: DT_REG (8)
    // << 12 gives S_IFREG.
    st.st_mode = static_cast<mode_t>(e->d_type) << 12;
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  closedir(d);
  return 0;
}

int MkDir(const char* path, mode_t mode) { return Result(mkdir(Real(path).c_str(), mode)); }
int Unlink(const char* path) { return Result(unlink(Real(path).c_str())); }
int RmDir(const char* path) { return Result(rmdir(Real(path).c_str())); }
int Rename(const char* from, const char* to, unsigned int flags) {
  // Plain rename has no flags, so any flag asked for is refused rather than ignored.
  if (flags) return -EINVAL;
  return Result(rename(Real(from).c_str(), Real(to).c_str()));
}
int ChMod(const char* path, mode_t mode, fuse_file_info*) { return Result(chmod(Real(path).c_str(), mode)); }
int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  // lchown, like lstat in GetAttr, acts on a symbolic link itself, not on its target.
  return Result(lchown(Real(path).c_str(), uid, gid));
}
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  return Result(fi ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Real(path).c_str(), size));
}
int UTimens(const char* path, const timespec tv[2], fuse_file_info*) {
  return Result(utimensat(AT_FDCWD, Real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  int fd = open(Real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  // The descriptor kept in fh is what Read, Write, FSync, Truncate and GetAttr use, and Release
  // closes it.
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  int fd = open(Real(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

// Reads never wait; only writes, fsyncs and stats of files hang.
int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  return Result(static_cast<int>(pread(static_cast<int>(fi->fh), buf, size, offset)));
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  WaitWhileHung();
  return Result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buf, size, offset)));
}

int StatFs(const char* path, struct statvfs* st) { return Result(statvfs(Real(path).c_str(), st)); }

// Nothing to flush: data goes straight to the backing file, and the descriptor is closed in
// Release.
int Flush(const char*, fuse_file_info*) { return 0; }

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int FSync(const char*, int dataOnly, fuse_file_info* fi) {
  WaitWhileHung();
  int fd = static_cast<int>(fi->fh);
  return Result(dataOnly ? fdatasync(fd) : fsync(fd));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <backing folder> <mount point>\n", argv[0]);
    return 2;
  }
  backing = argv[1];
  // A test that dies without its clean-up takes the mount with it.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no signal would ever come, so the process ends at
  // once.
  if (getppid() != parent) return 1;
  struct sigaction hang {}, release {};
  hang.sa_handler = OnHang;
  release.sa_handler = OnRelease;
  sigaction(SIGUSR1, &hang, nullptr);
  sigaction(SIGUSR2, &release, nullptr);

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.access = Access;
  ops.readdir = ReadDir;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = RmDir;
  ops.rename = Rename;
  ops.chmod = ChMod;
  ops.chown = ChOwn;
  ops.truncate = Truncate;
  ops.utimens = UTimens;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = FSync;
  char foreground[] = "-f";
  char* args[] = {argv[0], foreground, argv[2], nullptr};
  // "-f" keeps fuse_main in the foreground; without "-s" it serves calls on several threads.
  return fuse_main(3, args, &ops, nullptr);
}
