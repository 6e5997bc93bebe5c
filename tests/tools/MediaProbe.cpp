/*
 * Runs three external commands on a media file and parses their text output. An ffprobe stream
 * listing gives the codec names and the video size. An ffprobe packet listing gives per-type
 * packet counts and whether decode times ever go backwards. A full ffmpeg decode to the null muxer
 * gives its error messages and whether it was clean.
 */
#include "tests/tools/MediaProbe.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/tools/TestUtil.h"

namespace vvtest {

namespace {

// getline keeps empty pieces between separators but adds none after a trailing one: "a,,b" gives
// three pieces, while "a," gives one.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

}  // namespace

std::string Probe::CodecSet() const {
  std::vector<std::string> names = Split(codecs, ',');
  // "h264,aac" sorts to "aac,h264".
  std::sort(names.begin(), names.end());
  std::string set;
  for (const std::string& n : names) set += (set.empty() ? "" : ",") + n;
  return set;
}

Probe ProbeFile(const std::string& path) {
  Probe p;
  // One line a stream: codec_name=h264|codec_type=video|width=320|height=240
  auto streams = Run("ffprobe -v error -show_entries stream=codec_name,codec_type,width,height -of compact=p=0 " +
                     ShellQuote(path));
  for (const std::string& line : Split(streams.output, '\n')) {
    std::string name, type;
    int width = 0, height = 0;
    for (const std::string& field : Split(line, '|')) {
      size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "codec_name") name = value;
      if (key == "codec_type") type = value;
      if (key == "width") width = atoi(value.c_str());
      if (key == "height") height = atoi(value.c_str());
    }
    // Lines without a codec name, such as a trailing blank line, are skipped.
    if (name.empty()) continue;
    p.codecs += (p.codecs.empty() ? "" : ",") + name;
    // With several video streams, the last one's size wins.
    if (type == "video") p.width = width, p.height = height;
  }

  auto packets = Run("ffprobe -v error -show_entries packet=codec_type,dts -of csv=p=0 " + ShellQuote(path));
  p.raw = packets.output;
  // A first packet whose dts is at or above this start is never taken as going back.
  long lastVideo = -1000000, lastAudio = -1000000;
  for (const std::string& line : Split(packets.output, '\n')) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // Any type other than "video" is counted as audio.
    const bool video = line.compare(0, comma, "video") == 0;
    // A dts that is not a number, such as "N/A", becomes 0.
    long dts = atol(line.c_str() + comma + 1);
    long& last = video ? lastVideo : lastAudio;
    // Each type keeps its own last value, so audio and video are checked apart.
    if (dts < last) p.dtsMonotonic = false;
    last = dts;
    (video ? p.videoPackets : p.audioPackets)++;
  }

  // -nostdin keeps ffmpeg off the test's input, and 2>&1 makes its messages part of the captured
  // output.
  auto decode = Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null - 2>&1");
  p.errors = decode.output;
  // A zero exit alone is not enough; any printed message also makes the decode unclean.
  p.decodesClean = decode.status == 0 && decode.output.empty();
  if (!p.decodesClean) p.raw += decode.output;
  return p;
}

}  // namespace vvtest
