#include "media/output/RelayLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/IoBuffer.h"
#include "media/output/PacketUtil.h"

namespace {

pthread_mutex_t addressMutex = PTHREAD_MUTEX_INITIALIZER;
std::string bindAddress;
std::function<void(int)> endedHandler;  // under addressMutex

}  // namespace

void SetRelayBindAddress(const std::string& address) {
  pthread_mutex_lock(&addressMutex);
  bindAddress = address;
  pthread_mutex_unlock(&addressMutex);
}

std::string GetRelayBindAddress() {
  pthread_mutex_lock(&addressMutex);
  std::string a = bindAddress;
  pthread_mutex_unlock(&addressMutex);
  return a;
}

void SetRelayEndedHandler(std::function<void(int taskId)> handler) {
  pthread_mutex_lock(&addressMutex);
  endedHandler = std::move(handler);
  pthread_mutex_unlock(&addressMutex);
}

void NotifyRelayEnded(int taskId) {
  pthread_mutex_lock(&addressMutex);
  std::function<void(int)> handler = endedHandler;
  pthread_mutex_unlock(&addressMutex);
  if (handler) handler(taskId);
}

int RelayListen(int port, bool* listenFailed) {
  if (listenFailed) *listenFailed = false;
  if (port <= 0 || port > 65535) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets a new pull reuse a port whose earlier connection is in TIME_WAIT; a
  // port another socket listens on still refuses the bind.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string a = GetRelayBindAddress();
  if (a.empty() || inet_pton(AF_INET, a.c_str(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  if (listen(fd, 64) != 0) {
    if (listenFailed) *listenFailed = true;
    close(fd);
    return -1;
  }
  return fd;
}

int RelayAccept(int listenSocket, const std::function<bool()>& keepWaiting, bool* failed) {
  if (failed) *failed = false;
  while (keepWaiting()) {
    pollfd p{listenSocket, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (failed) *failed = true;
      return -1;
    }
    if (r == 0) continue;
    int fd = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      if (failed) *failed = true;
      return -1;
    }
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return fd;
  }
  return -1;
}

bool RelaySendAll(int socket, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RelaySendRecord(int socket, uint32_t timestamp, uint8_t kind, const uint8_t* body, uint32_t size) {
  std::vector<uint8_t> record(9 + static_cast<size_t>(size));
  record[0] = static_cast<uint8_t>(timestamp >> 24);
  record[1] = static_cast<uint8_t>(timestamp >> 16);
  record[2] = static_cast<uint8_t>(timestamp >> 8);
  record[3] = static_cast<uint8_t>(timestamp);
  record[4] = kind;
  record[5] = static_cast<uint8_t>(size >> 24);
  record[6] = static_cast<uint8_t>(size >> 16);
  record[7] = static_cast<uint8_t>(size >> 8);
  record[8] = static_cast<uint8_t>(size);
  if (size) memcpy(record.data() + 9, body, size);
  return RelaySendAll(socket, record.data(), record.size());
}

int64_t RelayFeed::RunTime(int64_t timestamp) {
  if (newRun) {
    newRun = false;
    runOrigin = timestamp;
    // The new run starts once the last frame of each kind has had its
    // length: a player, or an encoder at a coarser clock, must not find the
    // new run's first picture on the old run's last.
    runStart = newestSent + 1;
    for (int k = 0; k < 2; ++k) {
      if (kindNewest[k] >= 0) runStart = std::max(runStart, kindNewest[k] + std::max<int64_t>(kindStep[k], 1));
      kindInRun[k] = false;
    }
  }
  return timestamp - runOrigin + runStart;
}

int64_t RelayFeed::FrameTime(uint8_t kind, int64_t timestamp) {
  int64_t t = RunTime(timestamp);
  // Never before the base, and each kind's times keep rising: a frame of
  // the new run that comes before its first packet (the other kind's
  // encoder was quicker) still goes after the old run's last frame of its
  // kind, a frame's length on.
  int64_t floor = 0;
  if (kindNewest[kind] >= 0)
    floor = kindNewest[kind] + (kindInRun[kind] ? 1 : std::max<int64_t>(kindStep[kind], 1));
  return std::max(t, floor);
}

void RelayFeed::NoteFrame(uint8_t kind, int64_t time) {
  const int64_t step = kindNewest[kind] >= 0 ? time - kindNewest[kind] : 0;
  // A frame's length, as the steps between frames of its kind show it; a
  // jump (a gap in the input) is not one.
  if (step > 0 && step <= kMaxFrameStepMs) kindStep[kind] = step;
  kindNewest[kind] = time;
  kindInRun[kind] = true;
  newestSent = std::max(newestSent, time);
}

bool RelayFeed::Send(int socket, const IoBuffer& packet, const IoBuffer* audioHeader, const IoBuffer* videoHeader) {
  // The first packet taken on the connection sets the time base, whatever
  // its type.
  if (baseTimestamp == -1) {
    baseTimestamp = packet.GetTimestamp();
    runOrigin = baseTimestamp;
  }
  int type = packet.GetType();
  if (type == kEndOfStream) {
    // Times start afresh with the next run of the input; nothing sent yet
    // means nothing to carry on from. The next run brings its own sequence
    // headers (another picture size, another sample rate): each goes out
    // before the first packet of its kind, unless it is the one sent last.
    if (newestSent >= 0) newRun = true;
    audioHeaderSent = false;
    videoHeaderSent = false;
    return true;
  }
  if (type != kFlvAudio && type != kFlvVideo) return true;
  uint8_t kind = type == kFlvAudio ? 0 : 1;
  bool& headerSent = type == kFlvAudio ? audioHeaderSent : videoHeaderSent;
  if (pkt::IsSequenceHeader(&packet)) {
    // The stream's codec configuration changes here: the new header goes
    // out in line, at the time of what follows it, and stands for the
    // stored one.
    // Only a stream longer than 2^32 ms wraps.
    const uint32_t ts = static_cast<uint32_t>(FrameTime(kind, packet.GetTimestamp()));
    if (!RelaySendRecord(socket, ts, kind, packet.GetData(), static_cast<uint32_t>(packet.GetSize()))) return false;
    headerSent = true;
    (type == kFlvAudio ? audioHeaderLast : videoHeaderLast).assign(packet.GetData(), packet.GetData() + packet.GetSize());
    return true;
  }
  if (type == kFlvVideo && !videoStarted) {
    if (!pkt::IsVideoKeyFrame(&packet)) return true;
    videoStarted = true;
  }
  const int64_t time = FrameTime(kind, packet.GetTimestamp());
  const IoBuffer* header = type == kFlvAudio ? audioHeader : videoHeader;
  std::vector<uint8_t>& last = type == kFlvAudio ? audioHeaderLast : videoHeaderLast;
  if (header && !headerSent && header->GetSize() > 0) {
    const uint8_t* bytes = header->GetData();
    const size_t size = static_cast<size_t>(header->GetSize());
    if (last.size() == size && std::equal(last.begin(), last.end(), bytes)) {
      // The client has this very header already.
      headerSent = true;
    } else {
      // The connection's first header of a kind goes at 0; a later one (a
      // new run, a dropped header) at the time of the packet it precedes,
      // so record times never go back.
      uint32_t headerTs = last.empty() ? 0 : static_cast<uint32_t>(time);
      if (!RelaySendRecord(socket, headerTs, kind, bytes, static_cast<uint32_t>(size))) return false;
      headerSent = true;
      last.assign(bytes, bytes + size);
    }
  }
  NoteFrame(kind, time);
  return RelaySendRecord(socket, static_cast<uint32_t>(time), kind, packet.GetData(), static_cast<uint32_t>(packet.GetSize()));
}
