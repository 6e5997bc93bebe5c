/*
 * Reads FLV tags through a window that Fill refills from the file at filePos, so the logical
 * position is filePos minus the unread window bytes. The constructor fills the window, skips the
 * 9-byte file header and gets the key-frame index. It takes that index from the index file only
 * when PeekTagAt checks confirm it against the file, and otherwise builds it with ScanIndex, which
 * walks every tag header. SeekToTime jumps to index entries. When synthesis is on, ReadNextTag
 * returns a built onMetaData tag first and then drops the file's own script tags.
 */
#include "media/flv/FLVReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/Log.h"
#include "media/flv/Amf.h"
#include "platform/File64.h"

namespace {

// Signature (3 bytes), version, flags and the 4-byte header size, matching what ReadHeader skips.
constexpr int64_t kFileHeaderBytes = 9;

uint32_t GetBE24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t GetBE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | GetBE24(p + 1); }

// Assembled unsigned and then cast, so bytes FF FF FF FF give -1, which is how the index stores an
// absent first position.
int32_t GetLE32(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  return static_cast<int32_t>(v);
}

// Low byte first: 0x01020304 becomes 04 03 02 01.
void PutLE32(std::vector<uint8_t>& out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The index file has only 32 bits per value, so larger values must be refused rather than
// truncated.
bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---------------------------------------------------------------- Tag

Tag::~Tag() { delete body; }

// Passing the current body again keeps it instead of deleting it.
void Tag::SetBody(IoBuffer* b) {
  if (b != body) delete body;
  body = b;
}

IoBuffer* Tag::TakeBody() {
  IoBuffer* b = body;
  body = nullptr;
  return b;
}

ITagReader::~ITagReader() = default;
KeyFrameMeta::~KeyFrameMeta() = default;

// ---------------------------------------------------------------- index file

FileKeyFrameMetaCache::~FileKeyFrameMetaCache() = default;

// movie.flv gives movie.flvc.meta.
std::string FileKeyFrameMetaCache::IndexPath(const std::string& flvPath) { return flvPath + "c.meta"; }

KeyFrameMeta* FileKeyFrameMetaCache::Load(const std::string& flvPath) {
  FILE* f = fopen(IndexPath(flvPath).c_str(), "rb");
  if (!f) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t n;
  // An index is 21 bytes plus 8 per entry; anything far beyond what a
  // 32-bit position list can describe is not an index.
  constexpr size_t kMaxIndexBytes = 64u * 1024 * 1024;
  while ((n = fread(block, 1, sizeof(block), f)) > 0) {
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() > kMaxIndexBytes) break;
  }
  bool readError = ferror(f) != 0;
  fclose(f);
  // 21 bytes is the smallest index: 17 bytes of fixed fields and count, plus the 4-byte time
  // count, with no entries.
  if (readError || bytes.size() < 21 || bytes.size() > kMaxIndexBytes) return nullptr;

  const uint8_t* p = bytes.data();
  size_t size = bytes.size();
  int32_t duration = GetLE32(p);
  int32_t firstAudio = GetLE32(p + 4);
  int32_t firstVideo = GetLE32(p + 8);
  uint8_t audioOnly = p[12];
  int32_t count = GetLE32(p + 13);
  if (count < 0 || audioOnly > 1) return nullptr;
  // Times follow the positions; with 2 entries they start at 25, and the file must be exactly 25 +
  // 4 + 8 = 37 bytes.
  size_t timesAt = 17 + 4 * static_cast<size_t>(count);
  // Checked before the time count is read, so a large count cannot lead to a read past the bytes.
  if (timesAt + 4 > size) return nullptr;
  int32_t timeCount = GetLE32(p + timesAt);
  if (timeCount != count || timesAt + 4 + 4 * static_cast<size_t>(count) != size) return nullptr;

  KeyFrameMeta* meta = new KeyFrameMeta;
  meta->duration = duration;
  meta->firstAudioPosition = firstAudio;
  meta->firstVideoPosition = firstVideo;
  meta->audioOnly = audioOnly != 0;
  // The exact-length check above bounds count by the file size, so these reservations stay small.
  meta->positions.reserve(count);
  meta->times.reserve(count);
  for (int32_t i = 0; i < count; ++i) {
    meta->positions.push_back(GetLE32(p + 17 + 4 * static_cast<size_t>(i)));
    meta->times.push_back(GetLE32(p + timesAt + 4 + 4 * static_cast<size_t>(i)));
  }
  return meta;
}

bool FileKeyFrameMetaCache::Save(const std::string& flvPath, const KeyFrameMeta& meta) {
  if (meta.positions.size() != meta.times.size() || meta.positions.size() > 0x7FFFFFFF) return false;
  if (!FitsInt32(meta.duration) || !FitsInt32(meta.firstAudioPosition) || !FitsInt32(meta.firstVideoPosition))
    return false;
  std::vector<uint8_t> out;
  PutLE32(out, static_cast<int32_t>(meta.duration));
  PutLE32(out, static_cast<int32_t>(meta.firstAudioPosition));
  PutLE32(out, static_cast<int32_t>(meta.firstVideoPosition));
  out.push_back(meta.audioOnly ? 1 : 0);
  PutLE32(out, static_cast<int32_t>(meta.positions.size()));
  for (int64_t v : meta.positions) {
    // Returning here happens before the file is opened, so an existing index stays as it was.
    if (!FitsInt32(v)) return false;
    PutLE32(out, static_cast<int32_t>(v));
  }
  PutLE32(out, static_cast<int32_t>(meta.times.size()));
  for (int64_t v : meta.times) {
    if (!FitsInt32(v)) return false;
    PutLE32(out, static_cast<int32_t>(v));
  }
  FILE* f = fopen(IndexPath(flvPath).c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose flushes the buffered bytes, so its failure also means the index was not written.
  ok = (fclose(f) == 0) && ok;
  return ok;
}

// ---------------------------------------------------------------- reader

FLVReader::FLVReader(const std::string& p, bool synthesize) : path(p), synthesizeMetaData(synthesize) {
  file = new File64(path, true);
  if (file->IsOpen()) {
    // A negative result is treated as an empty file.
    fileSize = std::max<int64_t>(file->SeekToEnd(), 0);
    // Rewound so the first Fill reads from offset 0.
    file->SeekToBegin();
  }
  filePos = 0;
  cache = new FileKeyFrameMetaCache;
  Fill(kWindowBytes, false);
  if (GetBytesLeft() >= kFileHeaderBytes) ReadHeader();
  // Loaded or scanned, keyFrameMeta is never null after this, which SeekToTime relies on; an
  // unopened file yields an empty index.
  GetKeyFrameMeta();
}

FLVReader::~FLVReader() {
  if (file) file->Close();
  delete file;
  delete window;
  delete keyFrameMeta;
  delete cache;
}

bool FLVReader::IsOpen() const { return file && file->IsOpen(); }

// Moves the unread bytes to the front; with size 100 and read position 60, 40 bytes move and the
// size becomes 40. The window then still ends at filePos.
void FLVReader::DropConsumed() {
  int rp = window->GetReadPos();
  if (rp <= 0) return;
  int r = window->GetRemaining();
  if (r > 0) memmove(window->GetData(), window->GetData() + rp, r);
  window->SetSize(r);
  window->SetReadPos(0);
}

// Makes at least n unread bytes available, capped at the window size and at what the file still
// holds. The reset path follows a file seek, so the window's old bytes describe another place.
void FLVReader::Fill(int n, bool reset) {
  if (!IsOpen()) return;
  if (n > kWindowBytes) n = kWindowBytes;
  if (window == nullptr) {
    // Sized for what the file can fill; appending grows it to the window.
    window = new IoBuffer(static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(kWindowBytes, fileSize))));
    buffered = true;
  } else if (reset) {
    window->ResetPositions();
  } else if (window->GetRemaining() >= n) {
    return;
  }
  int64_t held = window->GetRemaining();
  int64_t reachable = held + std::max<int64_t>(fileSize - filePos, 0);
  if (n > reachable) n = static_cast<int>(reachable);
  int64_t missing = n - held;
  if (missing <= 0) return;
  // Compacting before appending keeps consumed bytes from piling up in the window.
  DropConsumed();
  if (scratch.size() < static_cast<size_t>(missing)) scratch.resize(static_cast<size_t>(missing));
  int64_t got = file->Read(scratch.data(), missing);
  if (got <= 0) {
    // The file ended early or failed: nothing more can be read from it.
    fileSize = filePos;
    return;
  }
  window->Write(scratch.data(), static_cast<int>(got));
  filePos += got;
  if (got < missing) fileSize = filePos;  // the file shrank underneath us
}

// filePos 2,097,152 with 100 unread bytes gives 2,097,052.
int64_t FLVReader::GetPosition() const { return filePos - (window ? window->GetRemaining() : 0); }

int64_t FLVReader::GetBytesLeft() const {
  return std::max<int64_t>(fileSize - filePos, 0) + (window ? window->GetRemaining() : 0);
}

bool FLVReader::HasMoreTags() const { return GetBytesLeft() >= kTagHeaderBytes; }

void FLVReader::SeekTo(int64_t position) {
  if (position < 0) position = 0;
  if (window) {
    int64_t windowStart = filePos - window->GetSize();
    // Targets still held in the window only move the read position, with no file I/O; with filePos
    // 3,000,000 and size 2,000,000, position 1,500,000 becomes read position 500,000.
    if (position >= windowStart && position < filePos) {
      window->SetReadPos(static_cast<int>(position - windowStart));
      return;
    }
  }
  if (!IsOpen()) return;
  if (position > fileSize) position = fileSize;
  // On a failed seek the reader stays where it was.
  if (!file->Seek(position)) return;
  filePos = position;
  Fill(kWindowBytes, true);
}

void FLVReader::ReadHeader() {
  // Signature, version, flags and header size are not checked: reading
  // always goes on at offset 9, where the slice writer puts the first tag.
  Ensure(static_cast<int>(kFileHeaderBytes));
  window->Skip(3);
  window->ReadUInt8();
  window->ReadUInt8();
  window->ReadUInt32();
}

// Fifteen bytes: PreviousTagSize, type, 24-bit size, 24-bit timestamp with an extension byte on
// top, and 24-bit stream id. Timestamp bytes 00 00 10 with extension 01 give 0x01000010.
Tag* FLVReader::ReadTagHeader() {
  Ensure(kTagHeaderBytes);
  if (!window || window->GetRemaining() < kTagHeaderBytes) return nullptr;
  Tag* tag = new Tag;
  tag->SetPreviousTagSize(window->ReadUInt32());
  tag->SetType(window->ReadUInt8());
  tag->SetDataSize(ServerUtil::ReadUInt24BE(*window));
  uint32_t ts = ServerUtil::ReadUInt24BE(*window);
  ts |= static_cast<uint32_t>(window->ReadUInt8()) << 24;
  tag->SetTimestamp(ts);
  ServerUtil::ReadUInt24BE(*window);  // stream id
  return tag;
}

// Copies n bytes in chunks no larger than the window, refilling between them; a null out only
// skips. False when the bytes run out or out refuses them.
bool FLVReader::ReadWindowBytes(IoBuffer* out, int64_t n) {
  while (n > 0) {
    Ensure(static_cast<int>(std::min<int64_t>(n, kWindowBytes)));
    int avail = window ? window->GetRemaining() : 0;
    if (avail <= 0) return false;
    int take = static_cast<int>(std::min<int64_t>(avail, n));
    if (out && !out->Write(window->GetReadPointer(), take)) return false;
    window->Skip(take);
    n -= take;
  }
  return true;
}

Tag* FLVReader::ReadNextTag() {
  for (;;) {
    if (!HasMoreTags()) return nullptr;
    int64_t position = GetPosition();
    Tag* tag = ReadTagHeader();
    if (!tag) {
      // Moving to the end makes HasMoreTags false for later calls too.
      SeekTo(fileSize);
      return nullptr;
    }
    if (!metaSent && synthesizeMetaData) {
      // The made-up metadata stands in front of the first tag, whole or not.
      delete tag;
      // Set by MakeMetaDataTag, metaSent makes this happen once; the rewind usually stays inside
      // the window.
      SeekTo(position);  // the tag is read again by the next call
      GetKeyFrameMeta();
      return MakeMetaDataTag();
    }
    // A tag at 9 with 100 data bytes ends at 9 + 15 + 100 = 124.
    int64_t bodyEnd = position + kTagHeaderBytes + tag->GetDataSize();
    if (bodyEnd > fileSize) {
      // The tag's data runs past the end: this is the end of the file.
      delete tag;
      SeekTo(fileSize);
      return nullptr;
    }
    // At least 1 byte of capacity, so empty tags still get a buffer.
    IoBuffer* body = new IoBuffer(static_cast<int>(std::max<uint32_t>(tag->GetDataSize(), 1)));
    if (!ReadWindowBytes(body, tag->GetDataSize())) {
      delete body;
      delete tag;
      SeekTo(fileSize);
      return nullptr;
    }
    tag->SetBody(body);
    // When synthesis is off, script tags pass through unless MakeMetaDataTag was called from
    // outside.
    if (tag->GetType() == kFlvScript && metaSent) {
      // The file's own metadata is replaced by the synthesised one.
      delete tag;
      continue;
    }
    return tag;
  }
}

bool FLVReader::PeekTagAt(int64_t position, TagHeader& header, bool& hasFirstByte) {
  hasFirstByte = false;
  if (!IsOpen() || position < kFileHeaderBytes || position + kTagHeaderBytes > fileSize) return false;
  uint8_t b[kTagHeaderBytes + 1];
  // The extra data byte is read only when the file holds one past the header.
  int want = position + kTagHeaderBytes + 1 <= fileSize ? kTagHeaderBytes + 1 : kTagHeaderBytes;
  bool ok = file->Seek(position) && file->Read(b, want) == want;
  // Restoring the file pointer keeps the next Fill reading the bytes that follow the window.
  file->Seek(filePos);  // the window keeps describing the bytes before filePos
  if (!ok) return false;
  header.previousTagSize = GetBE32(b);
  header.type = b[4];
  header.dataSize = GetBE24(b + 5);
  header.timestamp = GetBE24(b + 8) | (static_cast<uint32_t>(b[11]) << 24);
  if (position + kTagHeaderBytes + header.dataSize > fileSize) return false;
  hasFirstByte = header.dataSize >= 1 && want == kTagHeaderBytes + 1;
  header.firstByte = hasFirstByte ? b[kTagHeaderBytes] : 0;
  return true;
}

bool FLVReader::IsConsistent(const KeyFrameMeta& meta) {
  if (meta.duration < 0 || meta.duration > 0xFFFFFFFFLL) return false;
  if (meta.positions.size() != meta.times.size()) return false;
  // An index is audio-only exactly when it records no video tag.
  if (meta.audioOnly != (meta.firstVideoPosition == -1)) return false;
  TagHeader h;
  bool first;
  if (meta.firstAudioPosition != -1 && (!PeekTagAt(meta.firstAudioPosition, h, first) || h.type != kFlvAudio)) return false;
  if (meta.firstVideoPosition != -1 && (!PeekTagAt(meta.firstVideoPosition, h, first) || h.type != kFlvVideo)) return false;
  if (meta.audioOnly && !meta.positions.empty() && meta.firstAudioPosition == -1) return false;
  int64_t previous = -1;
  for (size_t i = 0; i < meta.positions.size(); ++i) {
    int64_t pos = meta.positions[i];
    // Positions must strictly increase; a repeated or backward entry means the index is not this
    // file's.
    if (pos <= previous) return false;
    previous = pos;
    if (!PeekTagAt(pos, h, first)) return false;
    if (meta.times[i] != static_cast<int64_t>(h.timestamp)) return false;
    if (meta.audioOnly) {
      if (h.type != kFlvAudio) return false;
    } else if (h.type != kFlvVideo || !first || (h.firstByte >> 4) != 1) {
      return false;
    }
  }
  return true;
}

// Walks every tag from offset 9 and puts the position back afterwards. Audio tags are indexed
// until the first video tag appears; after that, only video key frames are.
KeyFrameMeta* FLVReader::ScanIndex() {
  int64_t remembered = GetPosition();
  SeekTo(kFileHeaderBytes);
  bool audioOnly = true;
  std::vector<int64_t> keyPositions, keyTimes, audioPositions, audioTimes;
  lastTimestamp = 0;
  while (HasMoreTags()) {
    int64_t position = GetPosition();
    Tag* tag = ReadTagHeader();
    if (!tag) break;
    int type = tag->GetType();
    uint32_t dataSize = tag->GetDataSize();
    uint32_t timestamp = tag->GetTimestamp();
    delete tag;
    int64_t next = position + kTagHeaderBytes + dataSize;
    if (next >= GetTotalBytes()) {
      LogError("FLVReader: New position exceeds limit. newPosition=%lld, GetTotalBytes()=%lld",
               static_cast<long long>(next), static_cast<long long>(GetTotalBytes()));
      // A tag cut off by the end of the file is not part of it; one that
      // ends exactly there is the last one.
      if (next > GetTotalBytes()) break;
    }
    lastTimestamp = timestamp;
    if (type == kFlvVideo) {
      if (audioOnly) {
        audioOnly = false;
        audioPositions.clear();
        audioTimes.clear();
      }
      if (firstVideoPosition == -1) firstVideoPosition = position;
      if (dataSize >= 1) {
        // After the header, the tag's first data byte is next in the window.
        Ensure(1);
        if ((window->PeekAt(0) >> 4) == 1) {
          keyPositions.push_back(position);
          keyTimes.push_back(timestamp);
        }
      }
    } else if (type == kFlvAudio) {
      if (firstAudioPosition == -1) firstAudioPosition = position;
      if (audioOnly) {
        audioPositions.push_back(position);
        audioTimes.push_back(timestamp);
      }
    }
    if (next >= GetTotalBytes()) break;
    // The next header is usually still inside the window, so this costs no read.
    SeekTo(next);
  }
  SeekTo(remembered);
  KeyFrameMeta* meta = new KeyFrameMeta;
  meta->duration = lastTimestamp;
  meta->audioOnly = audioOnly;
  meta->positions = audioOnly ? std::move(audioPositions) : std::move(keyPositions);
  meta->times = audioOnly ? std::move(audioTimes) : std::move(keyTimes);
  meta->firstAudioPosition = firstAudioPosition;
  meta->firstVideoPosition = firstVideoPosition;
  return meta;
}

KeyFrameMeta* FLVReader::GetKeyFrameMeta() {
  if (keyFrameMeta) return keyFrameMeta;
  KeyFrameMeta* loaded = IsOpen() ? cache->Load(path) : nullptr;
  if (loaded && IsConsistent(*loaded)) {
    keyFrameMeta = loaded;
    // Sets the same fields ScanIndex would, so MakeMetaDataTag works the same whichever way the
    // index came.
    lastTimestamp = loaded->duration;
    firstAudioPosition = loaded->firstAudioPosition;
    firstVideoPosition = loaded->firstVideoPosition;
    return keyFrameMeta;
  }
  if (loaded) LogWarn("FLVReader: index %s does not match %s; scanning the file", FileKeyFrameMetaCache::IndexPath(path).c_str(), path.c_str());
  delete loaded;
  keyFrameMeta = ScanIndex();
  return keyFrameMeta;
}

// Picks the last entry whose time is at or before t: with times 0, 4000, 8000 and t = 5000 it
// seeks to entry 1 and returns 4000. A t before the first entry takes entry 0; t at or past the
// duration goes to the end.
int64_t FLVReader::SeekToTime(int64_t t) {
  KeyFrameMeta* meta = GetKeyFrameMeta();
  if (meta->positions.empty()) return t;
  if (t < meta->duration) {
    size_t chosen = 0;
    for (size_t i = 0; i < meta->times.size(); ++i) {
      if (meta->times[i] <= t)
        chosen = i;
      else
        break;
    }
    SeekTo(meta->positions[chosen]);
    return meta->times[chosen];
  }
  SeekTo(fileSize);
  return meta->duration;
}

Tag* FLVReader::MakeMetaDataTag() {
  IoBuffer* bytes = new IoBuffer;
  Output out(bytes);
  out.WriteString("onMetaData");
  AmfValueMap map;
  // Timestamps are milliseconds and the duration is written in whole seconds: 65,500 gives 65.
  map["duration"] = new IntegerObject(static_cast<int>(lastTimestamp / 1000));
  TagHeader h;
  bool hasFirst = false;
  if (firstVideoPosition != -1 && PeekTagAt(firstVideoPosition, h, hasFirst) && hasFirst)
    map["videocodecid"] = new IntegerObject(h.firstByte & 0x0F);
  if (firstAudioPosition != -1 && PeekTagAt(firstAudioPosition, h, hasFirst) && hasFirst)
    map["audiocodecid"] = new IntegerObject((h.firstByte >> 4) & 0x0F);
  map["canSeekToEnd"] = new BooleanObject(true);
  out.WriteMap(map);
  // The map owns its values, so they are deleted once written.
  ClearAmfValueMap(map);
  Tag* tag = new Tag;
  tag->SetType(kFlvScript);
  tag->SetTimestamp(0);
  tag->SetDataSize(static_cast<uint32_t>(bytes->GetSize()));
  tag->SetBody(bytes);
  metaSent = true;
  return tag;
}
