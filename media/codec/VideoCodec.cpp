/*
 * Wraps libavcodec decoding and encoding and libswscale conversion for video. The decoder takes
 * its settings either from a copied context or parameters (held in copied) or from the plain
 * setters, and Open builds and opens the live context from whichever is present. The encoder
 * checks its target, opens the codec and, for each picture, rebuilds the scaler when the source
 * changes. It numbers pictures consecutively and maps those numbers back to source pts as packets
 * come out. For H.264 the first packet's SPS and PPS become the context's extradata, written under
 * the mutex that the two sharing helpers also take.
 */
#include "media/codec/VideoCodec.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "core/Log.h"
#include "media/codec/CodecContextUtil.h"
#include "media/codec/H264Units.h"

namespace {
// Guards the extradata of encoder contexts that other threads copy.
std::mutex sharedParametersLock;
// The scaler takes the full-range formats (yuvj*) as their plain
// counterparts with the range given apart; handed the old names it
// complains on every set-up.
AVPixelFormat RangedFormat(AVPixelFormat format, AVColorRange range, bool* full) {
  *full = range == AVCOL_RANGE_JPEG;
  // The yuvj cases force *full on even when the range is unspecified; every other format is
  // returned as is, with the flag taken from range.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = true; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}
}  // namespace

bool CopySharedCodecParameters(const AVCodecContext* ctx, AVCodecParameters* out) {
  if (!ctx || !out) return false;
  std::lock_guard<std::mutex> lock(sharedParametersLock);
  return avcodec_parameters_from_context(out, ctx) >= 0;
}

bool ShareCodecExtradata(AVCodecContext* to, const AVCodecContext* from) {
  if (!to || !from) return false;
  std::lock_guard<std::mutex> lock(sharedParametersLock);
  // A destination that already has extradata is left alone and counts as success; only an empty
  // one is filled from `from`.
  if (to->extradata_size > 0) return true;
  if (!from->extradata || from->extradata_size <= 0) return false;
  // Releases any zero-length buffer still attached before the copy is installed.
  av_freep(&to->extradata);
  SetContextExtraData(to, from->extradata, static_cast<size_t>(from->extradata_size));
  return to->extradata_size > 0;
}

// ---------------------------------------------------------------- decoder

CVideoDecoder::CVideoDecoder(int id) : liveId(id) {}

CVideoDecoder::~CVideoDecoder() {
  Close();
  // Close frees only the live context; the copy made before Open lives until destruction, so a
  // closed decoder reopens with the same settings.
  avcodec_free_context(&copied);
}

void CVideoDecoder::SetExtraData(const uint8_t* bytes, int n) {
  extra.clear();
  if (bytes && n > 0) extra.assign(bytes, bytes + n);
}

bool CVideoDecoder::SetCodecContext(const AVCodecContext* src) {
  // The source's context may get its extradata meanwhile (a converting
  // encoder's first packet): read under the same lock.
  AVCodecParameters* par = src ? avcodec_parameters_alloc() : nullptr;
  // Each step runs only when the one before succeeded; par is freed on every path, and codecId
  // keeps its old value on failure.
  bool ok = par && CopySharedCodecParameters(src, par) && ReplaceCodecCopy(copied, par);
  avcodec_parameters_free(&par);
  if (!ok) return false;
  codecId = copied->codec_id;
  // The time base is taken straight from src so that Open can pass it on to the live context.
  copied->time_base = src->time_base;
  return true;
}

bool CVideoDecoder::SetCodecParameters(const AVCodecParameters* par) {
  if (!par || !ReplaceCodecCopy(copied, par)) return false;
  codecId = par->codec_id;
  return true;
}

bool CVideoDecoder::Open() {
  // An open decoder is kept as it is; settings changed after Open take effect only after Close.
  if (ctx) return true;
  // When a copied context exists, its codec id wins over the one from SetCodecId.
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(copied ? copied->codec_id : codecId));
  if (!codec) {
    LogError("open video decoder error because can't find video decoder %d", liveId);
    return false;
  }
  ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  if (copied) {
    if (!CopyCodecSettings(ctx, copied)) {
      avcodec_free_context(&ctx);
      LogError("open video decoder error %d", liveId);
      return false;
    }
    ctx->time_base = copied->time_base;
  } else {
    // Without a copied context the setters apply: the pixel format only when it is set (>= 0), and
    // 25 frames per second when the rate is not positive.
    ctx->codec_id = codec->id;
    ctx->width = width;
    ctx->height = height;
    if (pixelFormat >= 0) ctx->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
    ctx->time_base = AVRational{1, frameRate > 0 ? frameRate : 25};
    if (!extra.empty()) SetContextExtraData(ctx, extra.data(), extra.size());
  }
  // Damaged areas are concealed by guessing motion vectors and deblocking; a single thread adds no
  // frame-threading delay.
  ctx->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  ctx->thread_count = 1;
  ctx->flags2 |= AV_CODEC_FLAG2_FAST;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    LogError("open video decoder error %d", liveId);
    avcodec_free_context(&ctx);
    return false;
  }
  // The frame and the packet are made once and reused by every Decode; failing to get them closes
  // the decoder again.
  if (!frame) frame = av_frame_alloc();
  if (!packet) packet = av_packet_alloc();
  if (!frame || !packet) {
    Close();
    return false;
  }
  flushing = false;
  LogInfo("open video decoder success %d", liveId);
  return true;
}

AVFrame* CVideoDecoder::Decode(const IoBuffer* in) {
  if (!in) return nullptr;
  return Decode(in->GetData(), in->GetSize(), in->GetPts(), in->GetDts(), (in->GetFlags() & 1) != 0);
}

AVFrame* CVideoDecoder::Decode(const uint8_t* bytes, int size, int64_t pts, int64_t dts, bool key) {
  if (!ctx || !bytes || size <= 0) return nullptr;
  // After a drained Flush the decoder is at end of stream; its buffers are flushed on the next
  // packet, so a new stream can start.
  if (flushing) {
    avcodec_flush_buffers(ctx);
    flushing = false;
  }
  av_packet_unref(packet);
  // The bytes are copied into a fresh packet buffer, so the caller's buffer need not outlive the
  // call.
  if (av_new_packet(packet, size) < 0) return nullptr;
  memcpy(packet->data, bytes, size);
  packet->pts = pts;
  packet->dts = dts;
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(ctx, packet);
  if (r == AVERROR(EAGAIN)) {
    // The owner left pictures unread: they are lost, but the new packet is not.
    while (avcodec_receive_frame(ctx, frame) >= 0) av_frame_unref(frame);
    r = avcodec_send_packet(ctx, packet);
  }
  // The packet is released at once after sending, ready for the next Decode.
  av_packet_unref(packet);
  if (r < 0) {
    LogError("video decoder error %d", liveId);
    return nullptr;
  }
  return ReceiveFrame();
}

AVFrame* CVideoDecoder::ReceiveFrame() {
  if (!ctx) return nullptr;
  // The previous picture is released first, so a frame returned earlier is no longer valid after
  // this call.
  av_frame_unref(frame);
  int r = avcodec_receive_frame(ctx, frame);
  if (r < 0) {
    // EAGAIN (more input needed) and EOF (fully drained after Flush) are normal ends and are not
    // logged.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) LogError("video decoder error %d", liveId);
    return nullptr;
  }
  // The decoder may reorder: the picture's own time is its best estimate.
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
  return frame;
}

void CVideoDecoder::Flush() {
  if (!ctx || flushing) return;
  // A null packet starts draining; flushing makes the next Decode reset the decoder first.
  avcodec_send_packet(ctx, nullptr);
  flushing = true;
}

void CVideoDecoder::Close() {
  bool wasOpen = ctx != nullptr;
  avcodec_free_context(&ctx);
  av_frame_free(&frame);
  av_packet_free(&packet);
  flushing = false;
  if (wasOpen) LogInfo("close video decoder %d", liveId);
}

// ---------------------------------------------------------------- encoder

CVideoEncoder::CVideoEncoder(int id) : liveId(id) {}

CVideoEncoder::~CVideoEncoder() { Close(); }

bool CVideoEncoder::Open() {
  if (ctx) return true;
  const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codecId));
  if (!codec) {
    LogError("open video encoder error because can't find video encoder %d", liveId);
    return false;
  }
  // Non-positive rates or sizes, sizes above 16384 on a side and negative bit rates are refused
  // before anything is allocated.
  if (frameRate <= 0 || dstWidth <= 0 || dstHeight <= 0 || dstWidth > 16384 || dstHeight > 16384 ||
      bitRate < 0) {
    LogError("open video encoder error %d", liveId);
    return false;
  }
  // Sizes the chroma planes cannot hold are refused here (libx264 also
  // refuses them, but leaks on that path).
  const AVPixFmtDescriptor* desc =
      av_pix_fmt_desc_get(dstPixelFormat >= 0 ? static_cast<AVPixelFormat>(dstPixelFormat) : AV_PIX_FMT_YUV420P);
  // For yuv420p both chroma shifts are 1, so the mask is 1 and odd sizes are refused: 1280x720
  // passes and 1279x720 fails. 4:4:4 formats have mask 0 and accept any size.
  if (!desc || (dstWidth & ((1 << desc->log2_chroma_w) - 1)) || (dstHeight & ((1 << desc->log2_chroma_h) - 1))) {
    LogError("open video encoder error %d", liveId);
    return false;
  }
  ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  ctx->codec_id = codec->id;
  ctx->pix_fmt = dstPixelFormat >= 0 ? static_cast<AVPixelFormat>(dstPixelFormat) : AV_PIX_FMT_YUV420P;
  ctx->width = dstWidth;
  ctx->height = dstHeight;
  // One tick per frame: at 25 fps the time base is 1/25, matching the frame counter nextPts.
  ctx->time_base = AVRational{1, frameRate};
  ctx->framerate = AVRational{frameRate, 1};
  ctx->bit_rate = bitRate;
  ctx->gop_size = gopSize;
  ctx->rc_max_rate = 40000000;
  // The maximum rate holds over one second of the stream (without a buffer
  // size the encoder ignores it).
  ctx->rc_buffer_size = 40000000;
  ctx->rc_min_rate = 100000;
  ctx->me_range = 16;
  ctx->max_qdiff = 4;
  ctx->thread_count = threads;
  // Parameter sets travel in the stream, not in a global header.
  if (codec->id == AV_CODEC_ID_H264) {
    // Only for H.264 are the speed-oriented preset and the low-latency tune set, through the
    // encoder's private options.
    av_opt_set(ctx->priv_data, "preset", "superfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    LogError("open video encoder error %d", liveId);
    avcodec_free_context(&ctx);
    return false;
  }
  // picture is the encoder's own target that every Encode scales into; outPacket is the single
  // buffer returned for every packet.
  picture = av_frame_alloc();
  packet = av_packet_alloc();
  outPacket = new IoBuffer(256 * 1024);
  if (!picture || !packet) {
    Close();
    return false;
  }
  picture->format = ctx->pix_fmt;
  picture->width = ctx->width;
  picture->height = ctx->height;
  if (av_frame_get_buffer(picture, 32) < 0) {
    LogError("open video encoder error %d", liveId);
    Close();
    return false;
  }
  // Counters restart on each Open, so encoder pts start again at 0.
  nextPts = 0;
  ptsMap.clear();
  flushing = false;
  LogInfo("open video encoder success %d", liveId);
  return true;
}

IoBuffer* CVideoEncoder::Encode(const AVFrame* src) {
  // After Flush no picture is accepted until the encoder is closed and opened again.
  if (!ctx || !src || flushing) return nullptr;
  if (src->width <= 0 || src->height <= 0 || src->format < 0) return nullptr;
  // The encoder may still hold a reference to the last picture; make_writable then gives picture a
  // new buffer, so scaling does not overwrite it.
  if (av_frame_make_writable(picture) < 0) return nullptr;
  // The scaler follows each picture's own size, format and range, so a size
  // change in the middle of a stream never reads past the picture.
  bool srcFull = false, dstFull = false;
  const AVPixelFormat srcFormat = RangedFormat(static_cast<AVPixelFormat>(src->format), src->color_range, &srcFull);
  const AVPixelFormat dstFormat = RangedFormat(ctx->pix_fmt, ctx->color_range, &dstFull);
  // yuv420p (value 0) at limited range gives key 0, and yuvj420p becomes yuv420p with full range,
  // giving key 1, so the two never share a scaler.
  const int srcKey = static_cast<int>(srcFormat) * 2 + (srcFull ? 1 : 0);
  // The destination is fixed for the life of ctx, so only the source size, format and range decide
  // whether to rebuild.
  if (!scaler || scalerWidth != src->width || scalerHeight != src->height || scalerFormat != srcKey) {
    sws_freeContext(scaler);
    scaler = sws_alloc_context();
    if (scaler) {
      av_opt_set_int(scaler, "srcw", src->width, 0);
      av_opt_set_int(scaler, "srch", src->height, 0);
      av_opt_set_int(scaler, "src_format", srcFormat, 0);
      av_opt_set_int(scaler, "src_range", srcFull ? 1 : 0, 0);
      av_opt_set_int(scaler, "dstw", ctx->width, 0);
      av_opt_set_int(scaler, "dsth", ctx->height, 0);
      av_opt_set_int(scaler, "dst_format", dstFormat, 0);
      av_opt_set_int(scaler, "dst_range", dstFull ? 1 : 0, 0);
      av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
      if (scaleThreads != 1) av_opt_set_int(scaler, "threads", scaleThreads, 0);
      // A failed init leaves the scaler null, which makes the next picture try to build it again.
      if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        scaler = nullptr;
      }
    }
    scalerWidth = src->width;
    scalerHeight = src->height;
    scalerFormat = srcKey;
  }
  // Several scaler threads go through sws_scale_frame, which works on whole frames.
  if (scaleThreads != 1) {
    // Slices need a counted source picture; the decoders' pictures are.
    if (!scaler || !src->buf[0] || sws_scale_frame(scaler, picture, src) < 0) {
      LogError("video encoder error %d", liveId);
      return nullptr;
    }
  } else {
    if (!scaler) {
      LogError("video encoder error %d", liveId);
      return nullptr;
    }
    // Single-threaded path: the whole source height in one call into the encoder's buffer.
    sws_scale(scaler, src->data, src->linesize, 0, src->height, picture->data, picture->linesize);
  }
  // Encoder pts are consecutive frame numbers in the 1/frameRate time base; the source pts is kept
  // beside them in ptsMap for the packet.
  picture->pts = nextPts++;
  // Clearing the picture type lets the encoder choose each frame's type itself.
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  ptsMap.emplace_back(picture->pts, src->pts);
  // At most 512 pairs are kept; a packet whose entry was dropped keeps its encoder pts.
  if (ptsMap.size() > 512) ptsMap.pop_front();
  int r = avcodec_send_frame(ctx, picture);
  if (r < 0) {
    LogError("video encoder error %d", liveId);
    return nullptr;
  }
  return ReceivePacket();
}

void CVideoEncoder::Flush() {
  if (!ctx || flushing) return;
  // A null frame starts draining; Encode refuses input from then on.
  avcodec_send_frame(ctx, nullptr);
  flushing = true;
}

IoBuffer* CVideoEncoder::ReceivePacket() {
  if (!ctx) return nullptr;
  int r = avcodec_receive_packet(ctx, packet);
  if (r < 0) {
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) LogError("video encoder error %d", liveId);
    return nullptr;
  }
  return TakePacket();
}

IoBuffer* CVideoEncoder::TakePacket() {
  // The same buffer is overwritten, so the previously returned packet changes on this call.
  outPacket->Clear();
  outPacket->Write(packet->data, packet->size);
  outPacket->SetFlags((packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
  outPacket->SetType(kRawVideo);
  outPacket->SetCodecId(codecId);
  int64_t srcPts = packet->pts;
  while (!ptsMap.empty() && ptsMap.front().first < packet->pts) ptsMap.pop_front();
  if (!ptsMap.empty() && ptsMap.front().first == packet->pts) srcPts = ptsMap.front().second;
  outPacket->SetPts(srcPts);
  outPacket->SetDts(srcPts);
  outPacket->SetTimestamp(srcPts);
  if (codecId == AV_CODEC_ID_H264) {
    // The scan repeats on each packet until one yields a parameter set.
    if (!parameterSets) ExtractParameterSets(packet->data, packet->size, parameterSets);
    // Extradata is written once, in Annex B form with 3-byte start codes.
    if (parameterSets && !ctx->extradata) {
      // Record outputs read the context from their own threads.
      std::lock_guard<std::mutex> lock(sharedParametersLock);
      SetContextExtraData(ctx, parameterSets->GetData(), static_cast<size_t>(parameterSets->GetSize()));
    }
  }
  av_packet_unref(packet);
  return outPacket;
}

void CVideoEncoder::ExtractParameterSets(const uint8_t* d, int size, IoBuffer*& sets) {
  // Every unit as it stands, behind a 3-byte start code.
  ParameterSetScan scan;
  // With readRecord off, a packet whose first byte is 1 is still walked as Annex B; with no
  // trimming and a minimum of 1, units keep their walked length.
  scan.readRecord = false;
  scan.trimZeros = false;
  scan.minLength = 1;
  ForEachH264ParameterSet(d, size, scan, [&sets](const uint8_t* nal, int length) {
    static const uint8_t kStart[3] = {0, 0, 1};
    // sets is created only when a parameter set turns up, so it stays null for packets without
    // one.
    if (!sets) sets = new IoBuffer();
    sets->Write(kStart, 3);
    sets->Write(nal, length);
  });
}

void CVideoEncoder::Close() {
  bool wasOpen = ctx != nullptr;
  avcodec_free_context(&ctx);
  // The scaler bookkeeping returns to values no picture matches, so the first Encode after
  // reopening builds a new scaler.
  sws_freeContext(scaler);
  scaler = nullptr;
  scalerWidth = scalerHeight = 0;
  scalerFormat = -1;
  av_frame_free(&picture);
  av_packet_free(&packet);
  delete outPacket;
  outPacket = nullptr;
  // The parameter sets go with the context; a reopened encoder takes them again from its first
  // packet.
  delete parameterSets;
  parameterSets = nullptr;
  ptsMap.clear();
  flushing = false;
  if (wasOpen) LogInfo("close video encoder %d", liveId);
}
