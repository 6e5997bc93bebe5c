/*
 * Keeps three H.264 and AAC configurations: the one the open file was made with, the one the
 * stream shows now, and the one the next file takes. Take compares each packet with the file's
 * configuration. From a change onwards it holds packets until both media have shown themselves
 * again or the hold runs out. The caller then calls Release and closes the file, and Apply adjusts
 * the parameters before the next Open, followed by Opened. Learn updates the stream and next
 * configurations while no file is open.
 */
#include "media/record/RecordConfigWatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>

#include "core/IoBuffer.h"
#include "media/codec/AacConfig.h"
#include "media/codec/CodecConfig.h"

namespace {

constexpr int kKeyFlag = 1;
// A hold never keeps more packets than this, whatever their times say.
constexpr size_t kMaxHeld = 4096;

bool ReplaceExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  // The copy is zeroed, with libavcodec's padding after it. The old extradata is freed only once
  // the allocation succeeds, so a failure leaves par unchanged.
  uint8_t* copy = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!copy) return false;
  memcpy(copy, bytes.data(), bytes.size());
  av_freep(&par->extradata);
  par->extradata = copy;
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

// Object type, rate index and channel configuration of an AudioSpecificConfig.
bool AscFields(const std::vector<uint8_t>& asc, int* fields) {
  if (asc.size() < 2) return false;
  int objectType = asc[0] >> 3;
  if (objectType == 31) return false;  // escaped types are not compared roughly
  fields[0] = objectType;
  // The rate index is the low 3 bits of byte 0 joined to the top bit of byte 1, and the channel
  // configuration is bits 3 to 6 of byte 1. For example, bytes 0x12 0x10 give type 2, index 4 and
  // configuration 2.
  fields[1] = ((asc[0] & 0x07) << 1) | (asc[1] >> 7);
  fields[2] = (asc[1] >> 3) & 0x0F;
  return true;
}

}  // namespace

RecordConfigWatch::RecordConfigWatch() = default;

RecordConfigWatch::~RecordConfigWatch() {
  for (IoBuffer* p : held) delete p;
}

void RecordConfigWatch::Opened(const AVCodecParameters* video, const AVCodecParameters* audio) {
  // Only the file side is reset; the stream and next configurations carry over from before.
  fileHasVideo = video != nullptr;
  fileHasAudio = audio != nullptr;
  fileVideo = H264ParameterSets();
  fileAudio.clear();
  if (video && video->codec_id == AV_CODEC_ID_H264 && video->extradata_size > 0)
    FindH264ParameterSets(video->extradata, video->extradata_size, &fileVideo);
  if (audio && audio->codec_id == AV_CODEC_ID_AAC && audio->extradata_size > 0)
    fileAudio.assign(audio->extradata, audio->extradata + audio->extradata_size);
}

std::vector<uint8_t> RecordConfigWatch::AudioConfigOf(const IoBuffer& packet, bool* adts) {
  *adts = false;
  // Audio that is not AAC shows no configuration, so it never causes a cut.
  if (packet.GetCodecId() != AV_CODEC_ID_AAC) return {};
  // The packet's own extradata takes precedence over an ADTS header, and adts stays false, so the
  // comparison is exact.
  if (packet.GetExtraDataSize() > 0)
    return std::vector<uint8_t>(packet.GetExtraData(), packet.GetExtraData() + packet.GetExtraDataSize());
  const uint8_t* d = packet.GetData();
  if (packet.GetSize() < 7 || !HasAdtsSync(d, packet.GetSize())) return {};
  *adts = true;
  AdtsFields fields = ReadAdtsFields(d);
  uint8_t config[2];
  MakeAudioSpecificConfig(fields.objectType, fields.rateIndex, fields.channelConfig, config);
  return {config[0], config[1]};
}

bool RecordConfigWatch::SameAudio(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool roughly) {
  if (!roughly) return a == b;
  // An ADTS header tells only the type, the rate and the channels.
  int fa[3], fb[3];
  // A configuration that is unreadable or escaped counts as the same, so a rough comparison never
  // cuts on it.
  if (!AscFields(a, fa) || !AscFields(b, fb)) return true;
  return fa[0] == fb[0] && fa[1] == fb[1] && fa[2] == fb[2];
}

RecordConfigWatch::Verdict RecordConfigWatch::Take(const IoBuffer& packet) {
  const int type = packet.GetType();
  bool changed = false;
  if (type == kRawVideo && packet.GetCodecId() == AV_CODEC_ID_H264 && (packet.GetFlags() & kKeyFlag)) {
    H264ParameterSets sets;
    if (FindH264ParameterSets(packet.GetData(), packet.GetSize(), &sets) && sets.Complete()) {
      if (sets != streamVideo) {
        streamVideo = sets;
        streamVideoInfo = VideoInfo();
        H264StreamInfo(packet.GetData(), packet.GetSize(), &streamVideoInfo.width, &streamVideoInfo.height,
                       &streamVideoInfo.profile, &streamVideoInfo.level);
      }
      // A file whose extradata told nothing readable is taken to carry what
      // its first key frame does.
      if (!fileVideo.Complete()) fileVideo = sets;
      // A file without a video track is never cut by a change in the video.
      changed = fileHasVideo && sets != fileVideo;
    }
    // Any H.264 key frame settles the video side of a hold, even one whose parameter sets could
    // not be read.
    keySeen = true;
  } else if (type == kRawAudio) {
    bool adts = false;
    std::vector<uint8_t> config = AudioConfigOf(packet, &adts);
    if (!config.empty()) {
      streamAudio = config;
      streamAudioAdts = adts;
      if (fileAudio.empty()) fileAudio = config;
      changed = fileHasAudio && !SameAudio(config, fileAudio, adts);
    }
    audioSeen = true;
  }
  if (!holding) {
    if (!changed) return kWrite;
    holding = true;
    holdStart = packet.GetTimestamp();
    // When a hold starts, only the packet that started it counts as shown. Packets seen before the
    // change do not settle the hold.
    keySeen = type == kRawVideo && (packet.GetFlags() & kKeyFlag);
    audioSeen = type == kRawAudio;
  }
  // During a hold every packet is kept, the one that started it included, whether or not it shows
  // a change.
  held.push_back(CloneIoBuffer(&packet));
  bool settled = (!fileHasVideo || keySeen) && (!fileHasAudio || audioSeen);
  // Take a hold that starts at 10000 ms: a packet at 13000 ms makes it overdue, even if audio
  // never came. A time earlier than holdStart also ends the hold.
  bool overdue = packet.GetTimestamp() - holdStart >= kHoldMs || packet.GetTimestamp() < holdStart ||
                 held.size() >= kMaxHeld;
  // kCut does not end the hold. holding stays set until Release.
  return settled || overdue ? kCut : kHeld;
}

bool RecordConfigWatch::Fits(const IoBuffer& packet) const {
  if (packet.GetType() == kRawVideo && (packet.GetFlags() & kKeyFlag)) {
    H264ParameterSets sets;
    if (nextVideo.Complete() && FindH264ParameterSets(packet.GetData(), packet.GetSize(), &sets) &&
        sets.Complete())
      return sets == nextVideo;
  } else if (packet.GetType() == kRawAudio) {
    bool adts = false;
    std::vector<uint8_t> config = AudioConfigOf(packet, &adts);
    if (!config.empty() && !nextAudio.empty()) return SameAudio(config, nextAudio, adts);
  }
  // A packet that shows no configuration fits, and so does any packet while the next configuration
  // is still unknown.
  return true;
}

void RecordConfigWatch::Learn(const IoBuffer& packet) {
  if (packet.GetType() == kRawVideo && packet.GetCodecId() == AV_CODEC_ID_H264 && (packet.GetFlags() & kKeyFlag)) {
    H264ParameterSets sets;
    if (FindH264ParameterSets(packet.GetData(), packet.GetSize(), &sets) && sets.Complete() && sets != streamVideo) {
      streamVideo = sets;
      streamVideoInfo = VideoInfo();
      H264StreamInfo(packet.GetData(), packet.GetSize(), &streamVideoInfo.width, &streamVideoInfo.height,
                     &streamVideoInfo.profile, &streamVideoInfo.level);
    }
    // Each key frame copies the current stream configuration into next, whether or not it changed.
    if (streamVideo.Complete()) {
      nextVideo = streamVideo;
      nextVideoInfo = streamVideoInfo;
    }
  } else if (packet.GetType() == kRawAudio) {
    bool adts = false;
    std::vector<uint8_t> config = AudioConfigOf(packet, &adts);
    if (!config.empty()) {
      // Learn adopts the audio configuration outright, while Release adopts it only when it
      // differs from the file's.
      streamAudio = nextAudio = config;
      streamAudioAdts = nextAudioAdts = adts;
    }
  }
}

std::vector<IoBuffer*> RecordConfigWatch::Release() {
  // The next file takes what the stream carries now.
  if (streamVideo.Complete()) {
    nextVideo = streamVideo;
    nextVideoInfo = streamVideoInfo;
  }
  // When the stream's audio still matches the file's, nextAudio keeps its earlier value, which may
  // be empty; Apply then leaves the audio extradata alone.
  if (!streamAudio.empty() && !SameAudio(streamAudio, fileAudio, streamAudioAdts)) {
    nextAudio = streamAudio;
    nextAudioAdts = streamAudioAdts;
  }
  std::vector<IoBuffer*> out;
  // Packets keep their order. Those dropped are freed here, and those returned belong to the
  // caller.
  for (IoBuffer* p : held) {
    // What still belongs to the configuration before the change (held
    // while the other medium had not shown its new one yet) fits neither
    // file: it is dropped.
    if (Fits(*p)) {
      out.push_back(p);
    } else {
      delete p;
    }
  }
  held.clear();
  holding = false;
  return out;
}

void RecordConfigWatch::Apply(AVCodecParameters* video, AVCodecParameters* audio) const {
  if (video && video->codec_id == AV_CODEC_ID_H264 && nextVideo.Complete()) {
    H264ParameterSets current;
    // The result is ignored: if the current sets are unreadable they stay empty, differ from
    // nextVideo, and are replaced.
    FindH264ParameterSets(video->extradata, video->extradata_size, &current);
    if (current != nextVideo && ReplaceExtradata(video, AnnexBExtradata(nextVideo))) {
      if (nextVideoInfo.width > 0 && nextVideoInfo.height > 0) {
        video->width = nextVideoInfo.width;
        video->height = nextVideoInfo.height;
      }
      // -99 is VideoInfo's default, so a profile or level that H264StreamInfo did not report
      // leaves the parameter as it was.
      if (nextVideoInfo.profile != -99) video->profile = nextVideoInfo.profile;
      if (nextVideoInfo.level != -99) video->level = nextVideoInfo.level;
    }
  }
  if (audio && audio->codec_id == AV_CODEC_ID_AAC && !nextAudio.empty()) {
    bool same = audio->extradata_size == static_cast<int>(nextAudio.size()) &&
                memcmp(audio->extradata, nextAudio.data(), nextAudio.size()) == 0;
    // An ADTS header tells less than a configuration of the stream's own
    // that agrees with it: that one stays.
    if (!same && nextAudioAdts && audio->extradata_size > 0)
      same = SameAudio(std::vector<uint8_t>(audio->extradata, audio->extradata + audio->extradata_size), nextAudio,
                       true);
    // If the rate cannot be read from the new configuration, the extradata is still replaced but
    // the rate and channel layout stay as they were.
    if (!same && ReplaceExtradata(audio, nextAudio)) {
      int rate = 0, channels = 0;
      if (ReadAudioSpecificConfig(nextAudio.data(), static_cast<int>(nextAudio.size()), &rate, &channels)) {
        audio->sample_rate = rate;
        // The layout is rebuilt, as the default layout for that count, only when the channel count
        // differs.
        if (channels > 0 && channels != audio->ch_layout.nb_channels) {
          av_channel_layout_uninit(&audio->ch_layout);
          av_channel_layout_default(&audio->ch_layout, channels);
        }
      }
    }
  }
}
