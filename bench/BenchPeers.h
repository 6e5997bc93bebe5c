#pragma once
// What the relay benchmarks share: the process figures read from /proc, the
// machine's load, child processes (the generators and peers), the 720p test
// source and the private nginx-rtmp fixtures, built into each benchmark
// program (which links no test library).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/NginxRtmp.cpp"
#include "tests/tools/TestUtil.cpp"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// The one-minute load average of the machine.
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

// A load above 2 on 8 cores, scaled to this machine's cores.
inline double BusyLoad() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return 2.0 * (cores > 0 ? cores : 8) / 8.0;
}

// Resident kilobytes and thread count of a process (0: this one).
inline void ProcStatus(pid_t pid, long& rssKb, int& threads) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  std::string line;
  rssKb = 0;
  threads = 0;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rssKb = atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) threads = atoi(line.c_str() + 8);
  }
}

inline pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline void Kill(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  for (int i = 0; i < 300 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
}

// One live publisher per URL, looping the file in real time.
inline std::vector<pid_t> StartGenerators(const std::string& file, const std::vector<std::string>& urls) {
  std::vector<pid_t> g;
  for (const std::string& u : urls)
    g.push_back(Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", file, "-c", "copy",
                       "-f", "flv", u}));
  return g;
}

// A 12 s 720p25 H.264/AAC FLV file of the given video bit rate, two-second
// key frame interval; false when ffmpeg could not make it.
inline bool MakeSourceFile(const std::string& file, int bitrateKbits) {
  const std::string rate = std::to_string(bitrateKbits) + "k";
  std::string make =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100 -t 12 -c:v libx264 -preset veryfast -b:v " + rate + " -maxrate " +
      rate + " -bufsize " + rate + " -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k " + vvtest::ShellQuote(file);
  return vvtest::Run(make, true).status == 0;
}

}  // namespace bench
