/*
 * Routes FFmpeg's log callback into the program's log. Callback formats each piece and gathers
 * pieces per thread until a line ends or reaches kMaxPending. Emit then writes the line through
 * the shared repeat gate, or holds it when the thread has an FfmpegLogCapture. Captures nest
 * through t_capture and outer, and Release hands held lines outward.
 */
#include "media/codec/FfmpegLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "core/Log.h"
#include "core/LogRepeat.h"

// Declared ahead so Emit can hold lines. It is defined outside the anonymous namespace because
// FfmpegLogCapture names it as its friend.
void FfmpegLogHold(int level, const std::string& text, const std::string& reason);

namespace {

// A message may come in pieces (FFmpeg prints a line in several calls);
// each thread gathers its own until the line ends.
struct Pending {
  std::string text;
  std::string part;
  int level = 0;
};
thread_local Pending t_pending;
thread_local FfmpegLogCapture* t_capture = nullptr;

// Longest line gathered before it is written anyway.
constexpr size_t kMaxPending = 4096;

LogRepeatGate& Gate() {
  // Allocated once and never deleted, so it is not destroyed at exit.
  static LogRepeatGate* gate = new LogRepeatGate(LogRepeatGate::kDefaultIntervalMs, 256);
  return *gate;
}

int OurLevel(int ffmpegLevel) {
  if (ffmpegLevel <= AV_LOG_ERROR) return LOG_ERROR;
  if (ffmpegLevel <= AV_LOG_WARNING) return LOG_WARN;
  return LOG_DEBUG;
}

const char* PartName(void* avcl) {
  if (!avcl) return "";
  // FFmpeg's logging contexts begin with a pointer to their AVClass.
  const AVClass* c = *static_cast<const AVClass**>(avcl);
  if (!c) return "";
  const char* name = c->item_name ? c->item_name(avcl) : c->class_name;
  return name ? name : "";
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void Emit(const Pending& p) {
  const std::string message = Trimmed(p.text);
  if (message.empty()) return;
  const std::string line = FfmpegLogLine(p.part.c_str(), message);
  if (t_capture) {
    FfmpegLogHold(p.level, line, LogSafeText(message));
    return;
  }
  LogRepeated(Gate(), p.level, line);
}

void Callback(void* avcl, int level, const char* format, va_list args) {
  // With a custom callback installed, the library's level filter has to be applied here.
  if (level > av_log_get_level() || !format) return;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  // vsnprintf cuts a piece at 1023 bytes. n is only checked for an encoding error.
  int n = vsnprintf(piece, sizeof piece, format, copy);
  va_end(copy);
  if (n < 0) return;
  Pending& p = t_pending;
  if (p.text.empty()) {
    p.part = PartName(avcl);
    p.level = OurLevel(level);
  } else if (OurLevel(level) < p.level) {
    p.level = OurLevel(level);
  }
  p.text += piece;
  const bool ended = !p.text.empty() && (p.text.back() == '\n' || p.text.back() == '\r');
  if (ended || p.text.size() >= kMaxPending) {
    Emit(p);
    p.text.clear();
  }
}

}  // namespace

void FfmpegLogHold(int level, const std::string& text, const std::string& reason) {
  FfmpegLogCapture* c = t_capture;
  if (!c) return;
  // Enough to explain a failed open; an input that chatters is not kept.
  if (c->held.size() >= 64) c->held.erase(c->held.begin());
  c->held.push_back(FfmpegLogCapture::Held{level, text, reason});
}

void InstallFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(Callback); });
}

std::string FfmpegLogLine(const char* part, const std::string& message) {
  const std::string text = LogSafeText(Trimmed(message));
  if (text.empty()) return "";
  if (!part || !*part) return "FFmpeg: " + text;
  return std::string("FFmpeg [") + part + "]: " + text;
}

FfmpegLogCapture::FfmpegLogCapture() : outer(t_capture) { t_capture = this; }

FfmpegLogCapture::~FfmpegLogCapture() {
  // After Release, t_capture already points at outer.
  if (!released) t_capture = outer;
}

std::string FfmpegLogCapture::Reason() const {
  // The first error: FFmpeg names the cause (the connection refused)
  // before each layer above it says it failed too.
  for (const Held& h : held)
    if (h.level <= LOG_ERROR) return h.reason;
  for (const Held& h : held)
    if (h.level <= LOG_WARN) return h.reason;
  return "";
}

void FfmpegLogCapture::Release() {
  if (released) return;
  released = true;
  t_capture = outer;
  // t_capture already points at outer, so each held message moves to the outer capture or, without
  // one, is written as Emit would.
  for (const Held& h : held) {
    if (outer) {
      FfmpegLogHold(h.level, h.text, h.reason);
    } else {
      LogRepeated(Gate(), h.level, h.text);
    }
  }
  held.clear();
}
