/*
 * Runs a helper process that mounts a FUSE file system over a scratch folder's "mnt" entry,
 * passing it through to the sibling "backing" folder, and lets a test make it hang on demand. The
 * constructor makes both folders, spawns the helper and polls statfs until the mount shows up.
 * Hang signals the helper, and the destructor releases it, asks it to end, kills it if it lingers
 * and detaches any mount left behind. Unavailable checks the prerequisites and then mounts one
 * throwaway instance to see whether the kernel allows it.
 */
#include "tests/tools/HangingFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace vvtest {

namespace {

// Compared with statfs's f_type; the mount point shows this type only while the helper's mount
// sits on it.
constexpr long kFuseSuperMagic = 0x65735546;

std::string HelperPath() { return std::string(VV_BINARY_DIR) + "/tests/vv_hangfs"; }

bool IsFuse(const std::string& path) {
  struct statfs st {};
  // A failing statfs, such as on a path that no longer exists, reads as not mounted.
  return statfs(path.c_str(), &st) == 0 && st.f_type == kFuseSuperMagic;
}

}  // namespace

std::string HangingFolder::Unavailable() {
  // The cheap checks come first, and their order decides which reason is reported.
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
  if (access(HelperPath().c_str(), X_OK) != 0) return "vv_hangfs was not built (libfuse3 missing)";
  // The probe really mounts and is torn down again by its destructor on return; "" means all three
  // steps worked.
  HangingFolder probe;
  return probe.Mounted() ? "" : "the FUSE mount was refused";
}

HangingFolder::HangingFolder() : mountPoint(dir.file("mnt")) {
  // Any failure here leaves pid at -1 and mounted false, so the destructor only checks for a stray
  // mount.
  if (dir.path().empty() || mkdir(backingPath().c_str(), 0755) != 0 || mkdir(mountPoint.c_str(), 0755) != 0) return;
  const std::string helper = HelperPath();
  const std::string backing = backingPath();
  std::vector<char*> args = {const_cast<char*>(helper.c_str()), const_cast<char*>(backing.c_str()),
                             const_cast<char*>(mountPoint.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const std::string log = dir.file("hangfs.log");
  // The helper's error output goes to hangfs.log in the scratch folder, the place to look when the
  // mount is refused.
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = -1;
  int rc = posix_spawn(&child, helper.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return;
  pid = child;
  // Polls every 10 ms for up to 10 s. pid is already set, so a helper that never mounts is still
  // ended by the destructor.
  mounted = WaitFor([&] { return IsFuse(mountPoint); }, std::chrono::seconds(10), std::chrono::milliseconds(10));
}

void HangingFolder::Hang(bool on) {
  // Does nothing when the helper was never started.
  if (pid > 0) kill(pid, on ? SIGUSR1 : SIGUSR2);
}

HangingFolder::~HangingFolder() {
  bool killed = false;
  if (pid > 0) {
    // Releases the hang first, so operations waiting in the mount can go on before the helper is
    // asked to end.
    Hang(false);
    // The helper unmounts at SIGTERM; one that does not end in time is
    // killed, and the mount taken away behind it.
    kill(pid, SIGTERM);
    int st = 0;
    bool ended = false;
    // 500 tries of 10 ms, about 5 s, before falling back to SIGKILL.
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = waitpid(pid, &st, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      killed = true;
    }
  }
  // MNT_DETACH takes the mount away at once, even while it is busy; it also covers a helper that
  // ended but left its mount.
  if (killed || IsFuse(mountPoint)) umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace vvtest
