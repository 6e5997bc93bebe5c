#pragma once
// A child ffmpeg for tests that feed a source from outside. Header-only.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vvtest {

// ffmpeg -nostdin -v error with args, run through the shell in a process
// group of its own, its output thrown away; killed when the test is done
// with it.
class FfmpegProcess {
 public:
  explicit FfmpegProcess(const std::string& args) {
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec ffmpeg -nostdin -v error " + args + " >/dev/null 2>&1").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~FfmpegProcess() { Kill(); }
  FfmpegProcess(const FfmpegProcess&) = delete;
  FfmpegProcess& operator=(const FfmpegProcess&) = delete;

  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Stops it where it is: the connection stays open and carries nothing.
  void Pause() {
    if (pid > 0) kill(pid, SIGSTOP);
  }

 private:
  pid_t pid = -1;
};

}  // namespace vvtest
