/*
 * Plays a PlayItem's file as timed messages. MessageInput forwards to a VodFileProvider, which
 * opens on the first read or seek and turns each FLV audio, video or script tag into an IoBuffer
 * carrying that tag's type and timestamp.
 */
#include "media/flv/SlicePlayback.h"

#include <strings.h>

#include "media/flv/FLVReader.h"

PlayItem::~PlayItem() = default;

VodFileProvider::VodFileProvider(PlayItem* playItem)
    : item(playItem), synthesizeMetaData(playItem ? playItem->GetSynthesizeMetaData() : true) {}

VodFileProvider::~VodFileProvider() { delete reader; }

void VodFileProvider::Open() {
  // Set before the checks, so a missing item or a non-FLV name is not tried again on later calls.
  opened = true;
  if (!item) return;
  const std::string& name = item->GetName();
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".flv") == 0)
    reader = new FLVReader(name, synthesizeMetaData);
}

IoBuffer* VodFileProvider::GetNextMessage() {
  if (!opened) Open();
  if (!reader) return nullptr;
  Tag* tag = reader->ReadNextTag();
  if (!tag) return nullptr;
  IoBuffer* message = nullptr;
  int type = tag->GetType();
  if (tag->GetBody() && (type == kFlvAudio || type == kFlvVideo || type == kFlvScript)) {
    message = tag->TakeBody();
    message->SetType(type);
    message->SetTimestamp(tag->GetTimestamp());
  }
  delete tag;
  return message;
}

int64_t VodFileProvider::Seek(int64_t ms) {
  if (!opened) Open();
  // Without a reader the requested time comes back unchanged.
  return reader ? reader->SeekToTime(ms) : ms;
}

MessageInput::MessageInput(PlayItem* playItem) : item(playItem), provider(new VodFileProvider(playItem)) {}

MessageInput::~MessageInput() { delete provider; }

// After Stop nothing more is read, but Seek still reaches the provider.
IoBuffer* MessageInput::GetNextMessage() { return active ? provider->GetNextMessage() : nullptr; }

int64_t MessageInput::Seek(int64_t ms) { return provider->Seek(ms); }
