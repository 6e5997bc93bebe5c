/*
 * Resolves the program folder, either from SetAppDir's override or from the directory of
 * /proc/self/exe, and builds the config path, the temp folder and relative paths on it. The
 * override is guarded by g_mutex; the executable's folder is worked out once on first use and
 * cached.
 */
#include "core/Paths.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_mutex;
std::string g_override;

std::string ExecutableFolder() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminating NUL, so the string is built from the returned length; on
  // failure "." means the working directory.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  // An executable directly under the root, such as "/prog", gives "/".
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

std::string Join(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}
}  // namespace

void SetAppDir(const std::string& folder) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_override = folder;
  while (g_override.size() > 1 && g_override.back() == '/') g_override.pop_back();
}

std::string GetAppDir() {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  static const std::string folder = ExecutableFolder();
  return folder;
}

std::string ProgramDirectory() {
  std::string dir = GetAppDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string InProgramFolder(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // With app dir "/opt/app", "../data/" normalises to "/opt/data/" and then loses its trailing
  // slash.
  std::string full = std::filesystem::path(Join(GetAppDir(), path.c_str())).lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

std::string GetConfigPath() { return Join(GetAppDir(), "conf/system.ini"); }

std::string MakeTempFolder() {
  std::string path = Join(GetAppDir(), "temp");
  struct stat st;
  // A failed mkdir is ignored, and any existing entry at the path counts as present.
  if (stat(path.c_str(), &st) != 0) mkdir(path.c_str(), 0755);
  return path;
}
