// Resident memory of a long relay run: N live 720p sources with M forward
// tasks each (started through the manager, which builds a live source, one
// pass-through channel and M publishing outputs per source, their states
// read once a second as the console does; every K-th forward of a source
// behind a 20 s delay, held in memory and in FLV slice files in turn),
// publishing to a private nginx-rtmp on 127.0.0.1 for T minutes.
// Optionally the sources go away for longer than the read time-out at a
// fixed interval (an outage: every source reopens, every forward
// reconnects).
//
// Every few seconds the resident size, the heap's own figures (glibc's
// mallinfo2: bytes in use by the program, bytes the heap holds from the
// system, and the number of malloc arenas), the threads and the open files
// are sampled; after the warm-up, the growth per minute of each (a least
// squares line through the samples) is printed. A resident size that grows
// with the bytes in use is memory the program holds on to; one that grows
// while the bytes in use stay flat is the heap's (free memory it keeps).
// At the end everything is stopped and freed, and the figures are read
// again, before and after malloc_trim.
//
//   bench_memory [--sources N] [--forwards M] [--minutes T] [--warmup-minutes W]
//                [--delay-every K] [--delay-kind memory|file|both] [--bitrate KBITS]
//                [--outage-every S] [--sample-seconds S]
#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "bench/BenchPeers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/RowRecords.h"
#include "media/manager/LiveChannelManager.h"
#include "media/input/LiveSource.h"
#include "platform/HeapTuning.h"

namespace {

struct Options {
  int sources = 20;
  int forwards = 5;
  int minutes = 8;
  int warmupMinutes = 2;
  int delayEvery = 5;  // 0: no delayed forwards
  int bitrateKbits = 3000;
  int outageEverySeconds = 0;  // 0: no outages
  int sampleSeconds = 5;
  std::string delayKind = "both";  // of the delayed forwards: memory, file or both in turn
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int& out, int least) {
      if (i + 1 >= argc) return false;
      out = std::max(least, atoi(argv[++i]));
      return true;
    };
    bool ok = (a == "--sources" && value(o.sources, 1)) || (a == "--forwards" && value(o.forwards, 1)) ||
              (a == "--minutes" && value(o.minutes, 1)) || (a == "--warmup-minutes" && value(o.warmupMinutes, 0)) ||
              (a == "--delay-every" && value(o.delayEvery, 0)) || (a == "--bitrate" && value(o.bitrateKbits, 1)) ||
              (a == "--outage-every" && value(o.outageEverySeconds, 0)) ||
              (a == "--sample-seconds" && value(o.sampleSeconds, 1));
    if (!ok && a == "--delay-kind" && i + 1 < argc) {
      o.delayKind = argv[++i];
      ok = o.delayKind == "memory" || o.delayKind == "file" || o.delayKind == "both";
    }
    if (!ok) return false;
  }
  return true;
}

int OpenFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n - 1;  // the listing's own
}

// Heaps of the process: glibc's malloc_info lists one <heap> per arena.
int ArenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return -1;
  malloc_info(0, f);
  fclose(f);
  int n = 0;
  for (const char* p = text; (p = strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
  free(text);
  return n;
}

struct Sample {
  double minute = 0;
  double rssMiB = 0;
  double inUseMiB = 0;   // allocated and not freed (mmapped blocks included)
  double heldMiB = 0;    // what the heap holds from the system
  int arenas = 0;
  int threads = 0;
  int files = 0;
};

Sample Take(double startMs) {
  Sample s;
  s.minute = (bench::NowMs() - startMs) / 60000.0;
  long rss;
  bench::ProcStatus(0, rss, s.threads);
  s.rssMiB = rss / 1024.0;
  struct mallinfo2 m = mallinfo2();
  s.inUseMiB = (m.uordblks + m.hblkhd) / 1048576.0;
  s.heldMiB = (m.arena + m.hblkhd) / 1048576.0;
  s.arenas = ArenaCount();
  s.files = OpenFiles();
  return s;
}

// Slope per minute of a least squares line through the samples from the
// given minute on.
double Slope(const std::vector<Sample>& samples, double from, double Sample::*field) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : samples) {
    if (s.minute < from) continue;
    double x = s.minute, y = s.*field;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double d = n * sxx - sx * sx;
  return n >= 3 && d > 0 ? (n * sxy - sx * sy) / d : 0;
}

double SlopeInt(const std::vector<Sample>& samples, double from, int Sample::*field) {
  std::vector<Sample> copy = samples;
  for (Sample& s : copy) s.rssMiB = s.*field;
  return Slope(copy, from, &Sample::rssMiB);
}

void PrintSample(const Sample& s) {
  printf("%6.1f min  RSS %8.1f MiB  in use %8.1f MiB  heap %8.1f MiB  arenas %3d  threads %4d  files %4d\n",
         s.minute, s.rssMiB, s.inUseMiB, s.heldMiB, s.arenas, s.threads, s.files);
  fflush(stdout);
}

std::string Name(const char* prefix, int source, int forward = -1) {
  std::string n = std::string(prefix) + std::to_string(source);
  if (forward >= 0) n += "_" + std::to_string(forward);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the program sets it up.
  StartWithoutHeapThreadCaches(argv);
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    fprintf(stderr,
            "usage: bench_memory [--sources N] [--forwards M] [--minutes T] [--warmup-minutes W]\n"
            "                    [--delay-every K] [--delay-kind memory|file|both] [--bitrate KBITS]\n"
            "                    [--outage-every S] [--sample-seconds S]\n");
    return 2;
  }
  av_log_set_level(AV_LOG_QUIET);
  SetLogLevel(LOG_WARN);
  signal(SIGPIPE, SIG_IGN);
  if (!vvtest::NginxRtmp::Available()) {
    fprintf(stderr, "bench_memory: nginx with its RTMP module is not installed\n");
    return 1;
  }
  vvtest::TempDir dir("vvmembench");
  // The slice files of the file delays go under the scratch folder.
  SetAppDir(dir.path());
  const std::string file = dir.file("src.flv");
  const double loadAtStart = bench::LoadAverage();
  printf("making a 720p %d kbit/s source ... (load average %.2f)\n", opt.bitrateKbits, loadAtStart);
  fflush(stdout);
  if (!bench::MakeSourceFile(file, opt.bitrateKbits)) {
    fprintf(stderr, "bench_memory: ffmpeg could not make the source\n");
    return 1;
  }
  vvtest::NginxRtmp server;
  if (!server.Start()) {
    fprintf(stderr, "bench_memory: nginx did not start\n%s", server.ErrorLog().c_str());
    return 1;
  }
  avformat_network_init();
  std::vector<std::string> srcUrls;
  for (int s = 0; s < opt.sources; ++s) srcUrls.push_back(server.Url(Name("src", s)));
  std::vector<pid_t> generators = bench::StartGenerators(file, srcUrls);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // Delayed forwards: the K-th, 2K-th ... forward of each source, a 20 s
  // delay in memory and in 10 s slice files in turn.
  ForwardTaskInfo memoryDelay, fileDelay;
  memoryDelay.buffer_enabled = fileDelay.buffer_enabled = 1;
  memoryDelay.buffer_time = fileDelay.buffer_time = 20;
  memoryDelay.buffer_type = 0;
  fileDelay.buffer_type = 1;
  fileDelay.slice_seconds = 10;
  int delayedMemory = 0, delayedFile = 0;

  // The tasks as the program runs them: started through the manager, their
  // states read once a second as the console's task list does.
  CLiveChannelManager* manager = CLiveChannelManager::Instance();
  std::vector<ForwardTaskInfo> rows;
  int delayedSoFar = 0;
  for (int s = 0; s < opt.sources; ++s) {
    for (int k = 0; k < opt.forwards; ++k) {
      ForwardTaskInfo row;
      if (opt.delayEvery > 0 && (k + 1) % opt.delayEvery == 0) {
        bool inFiles = opt.delayKind == "both" ? delayedSoFar++ % 2 == 1 : opt.delayKind == "file";
        row = inFiles ? fileDelay : memoryDelay;
        ++(inFiles ? delayedFile : delayedMemory);
      }
      row.id = 1000 + s * opt.forwards + k;
      row.live_id = 1 + s;
      row.url = srcUrls[s];
      row.forward_url = server.Url(Name("vv", s, k));
      rows.push_back(row);
    }
  }
  for (ForwardTaskInfo& row : rows)
    manager->StartTask(TASK_FORWARD, LIVE_TYPE_NET, row.url, static_cast<uint32_t>(row.id),
                       static_cast<uint32_t>(row.live_id), &row, nullptr);
  std::atomic<bool> polling{true};
  std::thread poller([&] {
    while (polling.load()) {
      for (const ForwardTaskInfo& row : rows) manager->FindItem(static_cast<uint32_t>(row.id), TASK_FORWARD);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const int total = opt.sources * opt.forwards;
  printf("%d sources x %d forwards (%d behind a 20 s memory delay, %d behind a 20 s file delay), %d kbit/s, "
         "%d min warm-up + %d min measured%s\n",
         opt.sources, opt.forwards, delayedMemory, delayedFile, opt.bitrateKbits, opt.warmupMinutes, opt.minutes,
         opt.outageEverySeconds > 0 ? (", an outage every " + std::to_string(opt.outageEverySeconds) + " s").c_str()
                                    : "");
  fflush(stdout);

  const double startMs = bench::NowMs();
  const double endMinute = opt.warmupMinutes + opt.minutes;
  std::vector<Sample> samples;
  double nextOutage = opt.outageEverySeconds > 0 ? opt.outageEverySeconds / 60.0 : 1e9;
  double nextPrint = 0;
  int outages = 0;
  double loadMeasuredStart = -1;
  for (;;) {
    Sample s = Take(startMs);
    samples.push_back(s);
    if (loadMeasuredStart < 0 && s.minute >= opt.warmupMinutes) loadMeasuredStart = bench::LoadAverage();
    if (s.minute >= nextPrint) {
      PrintSample(s);
      nextPrint += 1.0;
    }
    if (s.minute >= endMinute) break;
    if (s.minute >= nextOutage) {
      // Longer than the sources' read time-out: each reopens its input.
      for (pid_t g : generators) bench::Kill(g);
      std::this_thread::sleep_for(std::chrono::milliseconds(CLiveSource::kReadTimeoutMs + 2000));
      generators = bench::StartGenerators(file, srcUrls);
      ++outages;
      nextOutage += opt.outageEverySeconds / 60.0;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(opt.sampleSeconds));
  }
  const double loadMeasuredEnd = bench::LoadAverage();
  int connected = 0;
  for (const ForwardTaskInfo& row : rows)
    connected += manager->FindItem(static_cast<uint32_t>(row.id), TASK_FORWARD).state == kTaskRunning ? 1 : 0;
  const Sample atEnd = samples.back();
  Sample atWarm = samples.front();
  for (const Sample& s : samples)
    if (s.minute >= opt.warmupMinutes) {
      atWarm = s;
      break;
    }

  // What one release of the heap's free room costs while everything runs,
  // and how much of the resident size it gives back.
  const double liveTrimStart = bench::NowMs();
  malloc_trim(0);
  const double liveTrimMs = bench::NowMs() - liveTrimStart;
  const Sample liveTrimmed = Take(startMs);
  polling = false;
  poller.join();
  for (const ForwardTaskInfo& row : rows) manager->StopTask(static_cast<uint32_t>(row.id), TASK_FORWARD);
  for (pid_t g : generators) bench::Kill(g);
  const Sample freed = Take(startMs);
  const double trimStart = bench::NowMs();
  malloc_trim(0);
  const double trimMs = bench::NowMs() - trimStart;
  const Sample trimmed = Take(startMs);

  const double from = opt.warmupMinutes;
  const double busy = bench::BusyLoad();
  printf("\n%d sources x %d forwards, %d min measured after %d min warm-up%s\n", opt.sources, opt.forwards,
         opt.minutes, opt.warmupMinutes,
         outages ? (", " + std::to_string(outages) + " outages").c_str() : "");
  printf("load average (1 min): %.2f at the start, %.2f and %.2f over the measured window, on %ld cores%s\n",
         loadAtStart, loadMeasuredStart, loadMeasuredEnd, sysconf(_SC_NPROCESSORS_ONLN),
         loadMeasuredStart > busy || loadMeasuredEnd > busy ? " (busy machine)" : "");
  printf("%-34s %10s %10s %12s\n", "figure", "at warm-up", "at the end", "per minute");
  printf("%-34s %10.1f %10.1f %12.3f\n", "resident MiB", atWarm.rssMiB, atEnd.rssMiB,
         Slope(samples, from, &Sample::rssMiB));
  printf("%-34s %10.1f %10.1f %12.3f\n", "heap in use MiB", atWarm.inUseMiB, atEnd.inUseMiB,
         Slope(samples, from, &Sample::inUseMiB));
  printf("%-34s %10.1f %10.1f %12.3f\n", "heap held from the system MiB", atWarm.heldMiB, atEnd.heldMiB,
         Slope(samples, from, &Sample::heldMiB));
  printf("%-34s %10d %10d %12.3f\n", "malloc arenas", atWarm.arenas, atEnd.arenas,
         SlopeInt(samples, from, &Sample::arenas));
  printf("%-34s %10d %10d %12.3f\n", "threads", atWarm.threads, atEnd.threads,
         SlopeInt(samples, from, &Sample::threads));
  printf("%-34s %10d %10d %12.3f\n", "open files", atWarm.files, atEnd.files,
         SlopeInt(samples, from, &Sample::files));
  printf("forwards running at the end: %d of %d\n", connected, total);
  printf("one malloc_trim while running took %.1f ms: RSS %.1f -> %.1f MiB\n", liveTrimMs, atEnd.rssMiB,
         liveTrimmed.rssMiB);
  printf("after everything was stopped and freed: RSS %.1f MiB, in use %.1f MiB, heap %.1f MiB; after malloc_trim: "
         "RSS %.1f MiB (the trim took %.1f ms)\n",
         freed.rssMiB, freed.inUseMiB, freed.heldMiB, trimmed.rssMiB, trimMs);
  printf("RESULT resident growth after warm-up: %.3f MiB/min (goal: under 0.1 at 20 x 5 over 30 min)\n",
         Slope(samples, from, &Sample::rssMiB));
  return 0;
}
