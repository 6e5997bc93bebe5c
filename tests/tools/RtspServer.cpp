#include "tests/tools/RtspServer.h"

#include <poll.h>
#include <unistd.h>

#include <vector>

namespace vvtest {

namespace {

// The system's Python: the GObject bindings are Debian packages of it.
constexpr const char* kPython = "/usr/bin/python3";

std::string ServerScript() { return std::string(VV_SOURCE_DIR) + "/tests/tools/rtsp_server.py"; }

}  // namespace

RtspServer::RtspServer(const std::string& m, const std::string& p) : media(m), path(p), port_(FreePort()) {}

RtspServer::~RtspServer() { Kill(); }

bool RtspServer::Available() {
  return Run(std::string(kPython) +
                 " -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\"); "
                 "from gi.repository import GstRtspServer' 2>/dev/null")
             .status == 0;
}

bool RtspServer::Start(std::chrono::milliseconds timeout) {
  Kill();
  child = std::make_unique<ChildProcess>(
      std::vector<std::string>{kPython, ServerScript(), std::to_string(port_), path, media}, true,
      dir.file("stderr"));
  if (!child->Started()) return false;
  // "ready" on its standard output once it listens.
  std::string said;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (said.find("ready") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{child->StdoutFd(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    ssize_t n = read(child->StdoutFd(), buf, sizeof(buf));
    if (n <= 0) return false;  // it ended without listening
    said.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void RtspServer::Kill() {
  // ChildProcess kills (SIGKILL) and reaps the server when it goes away.
  child.reset();
}

std::string RtspServer::Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + path; }

std::string RtspServer::Errors() const { return ReadFileText(dir.file("stderr")); }

}  // namespace vvtest
