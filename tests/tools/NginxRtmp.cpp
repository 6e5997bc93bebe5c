/*
 * Runs a private nginx with the RTMP module as a child process, with every file in a scratch
 * folder. Start chooses a free port on the first start. StartOnce writes the config, spawns nginx
 * in the foreground and waits until the pid file holds the child's pid and the port accepts. Stop
 * sends SIGTERM and then SIGKILL after 5 s. Restart retries on the same port until the old one
 * frees. The recording helpers list files under the record folder, and OpenRecordings finds the
 * ones any process still holds open through /proc.
 */
#include "tests/tools/NginxRtmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace vvtest {

namespace {

bool FileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string NginxRtmpModulePath() {
  const char* candidates[] = {"/usr/lib/nginx/modules/ngx_rtmp_module.so",
                              "/usr/share/nginx/modules/ngx_rtmp_module.so"};
  // The fixed locations are tried first, then the path named in Debian's snippet; "" is returned
  // when none exists.
  for (const char* c : candidates)
    if (FileExists(c)) return c;
  // Debian's modules-available snippet names the module's path.
  std::ifstream in("/usr/share/nginx/modules-available/mod-rtmp.conf");
  std::string word;
  while (in >> word) {
    if (word.find("ngx_rtmp_module.so") != std::string::npos) {
      // Strips the ';' and makes a relative path absolute: "modules/ngx_rtmp_module.so;" becomes
      // "/usr/share/nginx/modules/ngx_rtmp_module.so".
      word.erase(std::remove(word.begin(), word.end(), ';'), word.end());
      if (!word.empty() && word[0] != '/') word = "/usr/share/nginx/" + word;
      if (FileExists(word)) return word;
    }
  }
  return "";
}

bool NginxRtmp::Available() { return FileExists("/usr/sbin/nginx") && !NginxRtmpModulePath().empty(); }

NginxRtmp::NginxRtmp() : NginxRtmp(Options()) {}

// The port stays 0 until the first Start chooses one.
NginxRtmp::NginxRtmp(const Options& o) : options(o), dir("vvnginx") {}

NginxRtmp::~NginxRtmp() { Stop(); }

std::string NginxRtmp::Url(const std::string& stream, const std::string& app) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app + "/" + stream;
}

bool NginxRtmp::WriteConfig() {
  // The logs and record folders are made before nginx starts, since the config names paths inside
  // them.
  std::filesystem::create_directories(dir.path() + "/logs");
  std::filesystem::create_directories(recordFolder());
  std::ofstream f(dir.path() + "/nginx.conf");
  // daemon off and master_process off keep the spawned process itself as the server, so kill and
  // waitpid on pid reach it.
  f << "load_module " << NginxRtmpModulePath() << ";\n"
    << "daemon off;\n"
    << "master_process off;\n"
    << "worker_processes 1;\n"
    << "pid " << dir.path() << "/nginx.pid;\n"
    << "error_log " << dir.path() << "/logs/error.log info;\n"
    << "events { worker_connections 256; }\n"
    << "rtmp {\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port_ << ";\n"
    << "    chunk_size " << options.chunkSize << ";\n"
    << "    application live {\n"
    << "      live on;\n";
  if (options.record) {
    f << "      record all;\n"
      << "      record_path " << recordFolder() << ";\n"
      << "      record_unique on;\n";
  }
  // applicationConfig is inserted as it stands, inside the "live" application block.
  f << "      " << options.applicationConfig << "\n"
    << "    }\n"
    << "  }\n"
    << "}\n";
  // False when any write to the config failed.
  return static_cast<bool>(f);
}

bool NginxRtmp::OwnsPidFile() const {
  std::ifstream in(dir.path() + "/nginx.pid");
  long written = 0;
  // False when the file is missing, unreadable or holds another process's pid.
  return (in >> written) && written == static_cast<long>(pid);
}

bool NginxRtmp::StartOnce() {
  if (!WriteConfig()) return false;
  std::string conf = dir.path() + "/nginx.conf";
  std::string errlog = dir.path() + "/logs/error.log";
  std::string out = dir.path() + "/logs/stdout.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // stdout and stderr both append to one log, so output from earlier runs survives restarts.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const char* argv[] = {"/usr/sbin/nginx", "-p", dir.path().c_str(), "-c", conf.c_str(), "-e", errlog.c_str(),
                        nullptr};
  pid_t child = -1;
  int rc = posix_spawn(&child, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  pid = child;
  bool exited = false;
  bool up = WaitFor(
      [&] {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
          exited = true;
          return true;
        }
        // Our nginx writes its pid file only once it holds its listening
        // socket: a connection alone may reach another server that took
        // the port first (nginx then keeps retrying the bind for a while).
        return OwnsPidFile() && CanConnectLoopback(port_);
      },
      std::chrono::seconds(10), std::chrono::milliseconds(20));
  // nginx has already ended, for example on a bad config, and waitpid has reaped it, so only pid
  // is cleared.
  if (exited) {
    pid = -1;
    return false;
  }
  // Still running but not up after 10 s: Stop kills and reaps it.
  if (!up) {
    Stop();
    return false;
  }
  return true;
}

bool NginxRtmp::Start() {
  if (pid > 0) return true;
  if (!Available() || dir.path().empty()) return false;
  // Later starts keep the port, so URLs already handed out stay valid.
  if (port_ != 0) return StartOnce();
  // First start: another process may take a free port before nginx binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each of the up to 3 tries takes a fresh free port.
    port_ = FreePort();
    if (StartOnce()) return true;
  }
  return false;
}

void NginxRtmp::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  // Polls every 10 ms for up to 5 s before falling back to SIGKILL.
  bool gone = WaitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, std::chrono::seconds(5),
                      std::chrono::milliseconds(10));
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  pid = -1;
}

bool NginxRtmp::Restart() {
  Stop();
  // Same port, so clients reconnect to it; it may take a moment to free.
  for (int i = 0; i < 50; ++i) {
    if (StartOnce()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> NginxRtmp::Recordings() const {
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
  std::error_code ec;
  // With an error_code, a missing folder gives an empty list instead of throwing.
  for (auto& e : std::filesystem::directory_iterator(recordFolder(), ec))
    if (e.is_regular_file()) files.emplace_back(e.last_write_time(), e.path().string());
  // Pairs sort by write time first, with the path settling ties.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (auto& f : files) out.push_back(f.second);
  return out;
}

bool NginxRtmp::WaitUntilPlayable(const std::string& stream, std::chrono::milliseconds timeout) const {
  // A player of a stream nobody publishes waits for it: each try is cut off.
  const std::string probe = "timeout -s KILL 5 ffprobe -v error -select_streams v -show_entries stream=codec_type "
                            "-of csv=p=0 " + ShellQuote(Url(stream));
  // Each ffprobe is killed after 5 s, and tries repeat every 100 ms until the timeout.
  return WaitFor([&] { return Run(probe).output.find("video") != std::string::npos; }, timeout,
                 std::chrono::milliseconds(100));
}

std::vector<std::string> NginxRtmp::OpenRecordings() const {
  // The server runs as this user, so its descriptors can be read in /proc.
  const std::string folder = recordFolder() + "/";
  std::vector<std::string> open;
  // A process may end while it is looked at: errors skip it (no throwing
  // iteration).
  using std::filesystem::directory_iterator;
  std::error_code ec;
  for (directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
    const std::string name = p->path().filename().string();
    // Only numeric entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    for (directory_iterator fd(p->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd->path(), linkError).string();
      // The prefix ends in '/', so a sibling such as "rec2" does not match; files open in any
      // process are counted, not only nginx's.
      if (!linkError && target.compare(0, folder.size(), folder) == 0) open.push_back(target);
    }
  }
  return open;
}

std::string NginxRtmp::ErrorLog() const { return ReadFileText(dir.path() + "/logs/error.log"); }

}  // namespace vvtest
