#pragma once
// What ffprobe and a full ffmpeg decode say of a media file.
#include <string>

namespace vvtest {

struct Probe {
  std::string codecs;         // codec names in the order ffprobe lists the streams: "h264,aac"
  int width = 0, height = 0;  // of the video stream
  int videoPackets = 0;
  int audioPackets = 0;
  bool dtsMonotonic = true;   // no stream's decode time ever goes back
  std::string errors;         // everything `ffmpeg -v error` printed while decoding
  bool decodesClean = false;  // the decode ran to the end and printed nothing
  std::string raw;            // the packet list, then the decoder's messages (for failure output)

  // The codec names sorted ("aac,h264"), for files whose stream order is not fixed.
  std::string CodecSet() const;
};

Probe ProbeFile(const std::string& path);

}  // namespace vvtest
