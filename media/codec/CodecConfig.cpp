/*
 * Reads facts from codec headers. H264StreamInfo runs FFmpeg's H.264 parser over one complete
 * access unit, then takes the picture size from the parser and the profile and level from a
 * scratch context. ReadAudioSpecificConfig reads the config's leading bit fields with BitReader.
 */
#include "media/codec/CodecConfig.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/codec/AacConfig.h"
#include "media/codec/BitReader.h"

bool H264StreamInfo(const uint8_t* data, int size, int* width, int* height, int* profile, int* level) {
  if (!data || size <= 0) return false;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  bool ok = false;
  if (parser && ctx) {
    // The whole access unit at once: the parser reads its parameter sets
    // and the first slice's header against them.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    uint8_t* out = nullptr;
    int outSize = 0;
    // No timestamps are needed: the call matters only for what it fills into parser and ctx, and
    // its output is ignored.
    av_parser_parse2(parser, ctx, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    ok = parser->width > 0 && parser->height > 0;
    if (ok) {
      if (width) *width = parser->width;
      if (height) *height = parser->height;
      if (profile) *profile = ctx->profile;
      if (level) *level = ctx->level;
    }
  }
  avcodec_free_context(&ctx);
  if (parser) av_parser_close(parser);
  return ok;
}

bool ReadAudioSpecificConfig(const uint8_t* asc, int size, int* sampleRate, int* channels) {
  if (!asc || size < 2) return false;
  BitReader bits(asc, size);
  int objectType = static_cast<int>(bits.Bits(5));
  if (objectType == 31) bits.Skip(6);
  int index = static_cast<int>(bits.Bits(4));
  int rate = index == 15 ? static_cast<int>(bits.Bits(24)) : AacRate(index);
  int channelConfig = static_cast<int>(bits.Bits(4));
  // Example: bytes 0x12 0x10 give object type 2, index 4 and channel configuration 2. Overrun
  // catches a config too short for the fields read, such as a 24-bit explicit rate.
  if (bits.Overrun() || rate <= 0) return false;
  if (sampleRate) *sampleRate = rate;
  // Configuration 7 means eight channels; 0 leaves it to a program config
  // element.
  if (channels) *channels = channelConfig == 7 ? 8 : channelConfig < 7 ? channelConfig : 0;
  return true;
}
