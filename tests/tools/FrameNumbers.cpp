/*
 * Builds the ffmpeg argument lists for a source that paints each frame's number as 16 bands, and
 * turns those bands back into numbers. ChildProcess runs ffmpeg through posix_spawnp.
 * FrameNumberReader starts a thread in its constructor that keeps restarting a decoding child and
 * appends every 16-byte strip, with its arrival time, to a list guarded by a mutex; the destructor
 * sets stop and joins. Frames() copies that list and marks held pictures. EarlierOf merges two
 * readers' lists, and WidestGap sets the gaps at a sink against those at the input.
 */
#include "tests/tools/FrameNumbers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

// The child gets this process's own environment.
extern char** environ;

namespace vvtest {

namespace {

// One bit per band, so numbers run 0 to 65535; this matches the modulo 65536 in the filter and the
// strip width asked of the reader.
constexpr int kBands = 16;

}  // namespace

std::vector<std::string> NumberedSourceInput(int first, int rate, int width, int height) {
  // Band b (0 = left) is white when bit 15 - b of the number is set.
  const std::string bit = "mod(floor(mod(N+" + std::to_string(first) + "\\,65536)/pow(2\\,15-floor(X*16/W)))\\,2)";
  const std::string video = "color=c=black:size=" + std::to_string(width) + "x" + std::to_string(height) +
                            ":rate=" + std::to_string(rate) + ",format=yuv420p,geq=lum='if(" + bit +
                            "\\,235\\,16)':cb=128:cr=128";
  return {"-re", "-f", "lavfi", "-i", video, "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
}

std::vector<std::string> NumberedPublisherCommand(const std::string& url, int first, int rate) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  for (const std::string& a : NumberedSourceInput(first, rate)) argv.push_back(a);
  for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "64k", "-f", "flv"})
    argv.push_back(a);
  // A GOP of rate frames gives one key frame a second.
  argv.push_back("-g");
  argv.push_back(std::to_string(rate));
  argv.push_back(url);
  return argv;
}

// Example: fifteen bands at 16 and the last at 235 give n = 1; a band at 100 gives -1.
int ReadFrameNumber(const uint8_t* bands) {
  int n = 0;
  for (int i = 0; i < kBands; ++i) {
    // Black is drawn at 16 and white at 235: anything far from both is a
    // picture that is not (yet) whole.
    if (bands[i] > 72 && bands[i] < 180) return -1;
    n = n * 2 + (bands[i] >= 128 ? 1 : 0);
  }
  return n;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureStdout, const std::string& stderrPath) {
  int out[2] = {-1, -1};
  // On any failure pid stays -1, so Started() is false and the destructor has nothing to kill.
  if (captureStdout && pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (captureStdout) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // posix_spawnp takes char* const*, so a const_cast is needed; the pointers stay valid while argv
  // lives.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  int rc = posix_spawnp(&child, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so that read() returns 0 once the child ends.
  if (captureStdout) close(out[1]);
  if (rc != 0) {
    if (captureStdout) close(out[0]);
    return;
  }
  pid = child;
  stdoutFd = captureStdout ? out[0] : -1;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Exited() {
  if (pid <= 0) return true;
  int st;
  // While the child is still running, waitpid with WNOHANG returns 0; any result but this pid
  // leaves it counted as running.
  if (waitpid(pid, &st, WNOHANG) != pid) return false;
  pid = -1;
  return true;
}

// The blocking wait after SIGKILL leaves no zombie. Both fields are reset to -1, so a second call
// does nothing.
void ChildProcess::Kill() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    pid = -1;
  }
  if (stdoutFd >= 0) {
    close(stdoutFd);
    stdoutFd = -1;
  }
}

// errorPath is built from dir, which is declared before it, and the thread starts only after every
// member is initialised.
FrameNumberReader::FrameNumberReader(const std::string& u) : url(u), errorPath(dir.file("ffmpeg.log")) {
  thread = std::thread([this] { Run(); });
}

FrameNumberReader::~FrameNumberReader() {
  stop = true;
  thread.join();
}

std::vector<NumberedFrame> FrameNumberReader::Frames() {
  std::vector<NumberedFrame> all;
  {
    std::lock_guard<std::mutex> l(mutex);
    all = frames;
  }
  // No more pictures than this wait in ffmpeg's decoder.
  constexpr size_t kMostHeld = 16;
  // Example: number 10 at 0 ms, 11 at 1500, 12 at 1501, 40 at 1600. At i = 1 the pause is over
  // 1000 ms, the run reaches end = 3, and 40 does not follow 12, so 11 and 12 are marked held.
  auto follows = [&](size_t j) { return all[j].number >= 0 && all[j].number == all[j - 1].number + 1; };
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i].arrival - all[i - 1].arrival <= 1000) continue;
    size_t end = i + 1;  // past the run that starts after the pause
    while (end < all.size() && end - i < kMostHeld && follows(end)) ++end;
    if (end < all.size() && follows(end)) continue;  // the stream goes on: late, not held
    for (size_t j = i; j < end; ++j) all[j].held = true;
  }
  return all;
}

size_t FrameNumberReader::Count() {
  std::lock_guard<std::mutex> l(mutex);
  // Only strips that decoded to a number are counted.
  return readable;
}

std::string FrameNumberReader::LastErrors() const { return ReadFileText(errorPath); }

void FrameNumberReader::Run() {
  // A strip across the middle of each picture, averaged down to one grey
  // value per band; every decoded picture comes out once, at once (one
  // decoding thread: frame threads would hold the latest pictures back
  // until more data comes, and a pause would hide them).
  const std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-fflags", "nobuffer", "-threads", "1",
                                         "-flags", "low_delay", "-i", url,
                                         "-an", "-vf", "crop=iw:8:0:ih/2-4,scale=16:1:flags=area,format=gray",
                                         "-fps_mode", "passthrough", "-f", "rawvideo", "-flush_packets", "1",
                                         "pipe:1"};
  int session = 0;
  while (!stop.load()) {
    ChildProcess child(argv, true, errorPath);
    if (!child.Started()) break;
    // Counted only for children that started, so the first run is session 1.
    ++session;
    uint8_t strip[kBands];
    size_t have = 0;
    while (!stop.load()) {
      pollfd p{child.StdoutFd(), POLLIN, 0};
      // The 100 ms timeout lets stop be seen while ffmpeg is silent.
      int r = poll(&p, 1, 100);
      if (r < 0) break;
      if (r == 0) continue;
      // A read may return part of a strip; bytes gather in strip until all 16 have come.
      ssize_t n = read(child.StdoutFd(), strip + have, sizeof(strip) - have);
      if (n <= 0) break;  // ffmpeg ended: the stream went away
      have += static_cast<size_t>(n);
      if (have < sizeof(strip)) continue;
      have = 0;
      NumberedFrame f{ReadFrameNumber(strip), NowMs(), session};
      std::lock_guard<std::mutex> l(mutex);
      frames.push_back(f);
      if (f.number >= 0) ++readable;
    }
    child.Kill();
    // Not published (yet), or gone: try again shortly.
    for (int i = 0; i < 5 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

std::vector<NumberedFrame> EarlierOf(const std::vector<NumberedFrame>& a, const std::vector<NumberedFrame>& b) {
  std::unordered_map<int, size_t> at;
  std::vector<NumberedFrame> both;
  for (const std::vector<NumberedFrame>* reader : {&a, &b}) {
    for (const NumberedFrame& f : *reader) {
      if (f.number < 0 || f.held) continue;
      // The first sighting of a number fixes its place in both; a later sighting only lowers its
      // arrival, e.g. 7 at 100 ms in a and at 90 ms in b gives 90.
      auto [it, added] = at.emplace(f.number, both.size());
      if (added) {
        both.push_back(f);
      } else if (f.arrival < both[it->second].arrival) {
        both[it->second].arrival = f.arrival;
      }
    }
  }
  // stable_sort keeps first-seen order for equal arrivals.
  std::stable_sort(both.begin(), both.end(), [](const NumberedFrame& x, const NumberedFrame& y) {
    return x.arrival < y.arrival;
  });
  return both;
}

SinkGap WidestGap(const std::vector<NumberedFrame>& sink, const std::vector<NumberedFrame>& input, int64_t from,
                  int64_t to) {
  std::unordered_map<int, int64_t> atInput;
  SinkGap gap;
  for (const NumberedFrame& f : input) {
    if (f.number < 0 || f.held) continue;
    // emplace keeps the first arrival of a number the input reader saw twice.
    atInput.emplace(f.number, f.arrival);
    if (f.arrival >= from && f.arrival <= to) ++gap.inputFrames;
  }
  const NumberedFrame* previous = nullptr;
  for (const NumberedFrame& f : sink) {
    if (f.number < 0 || f.held || f.arrival < from) continue;
    // The sink list is taken to be in arrival order, so the first frame past to ends the scan.
    if (f.arrival > to) break;
    ++gap.frames;
    if (previous) {
      const int64_t atSink = f.arrival - previous->arrival;
      int64_t added = atSink;
      auto a = atInput.find(previous->number), b = atInput.find(f.number);
      // Example: sink frames 5 at 1000 ms and 6 at 1500; input 5 at 900 and 6 at 1300: added = 500
      // - 400 = 100. A negative input gap counts as 0.
      if (a != atInput.end() && b != atInput.end()) added -= std::max<int64_t>(0, b->second - a->second);
      gap.widest = std::max(gap.widest, atSink);
      if (added > gap.added) {
        gap.added = added;
        gap.addedAt = previous->arrival - from;
      }
    }
    previous = &f;
  }
  return gap;
}

}  // namespace vvtest
