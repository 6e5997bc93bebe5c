#pragma once
// FFmpeg's own messages go into the program's log instead of standard
// error: errors and warnings as lines naming the library part that wrote
// them ("FFmpeg [libx264]: ..."), everything else FFmpeg's level lets
// through at DEBUG. A message that repeats is written once, then at most
// once a minute with the number held back.
#include <string>
#include <vector>

// Installs the callback (once per process; later calls do nothing).
void InstallFfmpegLog();

// While one of these lives, the FFmpeg messages of its thread are held
// instead of written: an input being opened collects why the open failed
// and reports it in its own words. Release() writes what was held (the
// open went well); otherwise the messages are dropped with the object.
class FfmpegLogCapture {
 public:
  FfmpegLogCapture();
  ~FfmpegLogCapture();
  FfmpegLogCapture(const FfmpegLogCapture&) = delete;
  FfmpegLogCapture& operator=(const FfmpegLogCapture&) = delete;

  // The first error (or, without one, warning) FFmpeg gave, without the
  // part's name; "" when there was none.
  std::string Reason() const;
  // Writes the held messages as they would have been, and stops holding.
  void Release();

  struct Held {
    int level;  // our log level
    std::string text;
    std::string reason;
  };

 private:
  friend void FfmpegLogHold(int level, const std::string& text, const std::string& reason);
  std::vector<Held> held;
  FfmpegLogCapture* outer;
  bool released = false;
};

// The line an FFmpeg message becomes (for the tests): the part's name and
// the message without its line end; "" for an empty message.
std::string FfmpegLogLine(const char* part, const std::string& message);
