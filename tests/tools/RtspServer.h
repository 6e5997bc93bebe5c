#pragma once
// A real RTSP server for tests: GStreamer's gst-rtsp-server (run by
// tests/tools/rtsp_server.py with the system's Python) on 127.0.0.1, serving
// one H.264 + AAC MP4 file at one path at its own pace, RTP interleaved in
// the RTSP connection. It can be killed and started again on the same port,
// as a camera that goes away and comes back.
#include <chrono>
#include <memory>
#include <string>

#include "tests/tools/FrameNumbers.h"
#include "tests/tools/TestUtil.h"

namespace vvtest {

class RtspServer {
 public:
  // Serves media (an MP4 file with H.264 and AAC) at rtsp://127.0.0.1:<port>/<path>;
  // the port is picked on construction and kept across restarts.
  RtspServer(const std::string& media, const std::string& path);
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Whether the Python GStreamer bindings with the RTSP server are installed.
  static bool Available();

  // Starts the server and waits until it says it listens.
  bool Start(std::chrono::milliseconds timeout);
  // Kills the server (SIGKILL: its clients see the connection drop).
  void Kill();

  std::string Url() const;
  int port() const { return port_; }
  // What the server wrote to its standard error, for failure messages.
  std::string Errors() const;

 private:
  std::string media;
  std::string path;
  int port_;
  TempDir dir{"vvrtsp"};
  std::unique_ptr<ChildProcess> child;
};

}  // namespace vvtest
