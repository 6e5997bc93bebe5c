#pragma once
// Packets for the engine made from the tags of an FLV file (tests/media/FlvTags.h).
#include <cstdint>
#include <memory>

#include "core/IoBuffer.h"
#include "tests/media/FlvTags.h"

namespace vvtest {

// A packet of the tag's kind and body, stamped ts.
inline std::unique_ptr<IoBuffer> FromTag(const FlvTag& t, int64_t ts) {
  auto p = std::make_unique<IoBuffer>(static_cast<int>(t.body.size()) + 1);
  p->Write(t.body.data(), static_cast<int>(t.body.size()));
  p->SetType(t.type);
  p->SetTimestamp(ts);
  return p;
}

// The same, stamped with the tag's own timestamp.
inline std::unique_ptr<IoBuffer> FromTag(const FlvTag& t) { return FromTag(t, t.timestamp); }

}  // namespace vvtest
