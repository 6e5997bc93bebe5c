#include "media/output/RtmpSession.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <librtmp/amf.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include "core/Log.h"
#include "core/LogRepeat.h"
#include "media/output/TlsPipe.h"

namespace {

// The library's lines and our own connection warnings are written by the
// thread that connects (an output's publisher): each such thread holds back
// the lines that repeat at every attempt on its own, so a failing output
// never hides another's.
LogRepeatGate& ThreadLogGate() {
  static thread_local LogRepeatGate gate;
  return gate;
}

void RouteLibraryLog(int level, const char* format, va_list args) {
  int ours = RtmpLogLevelToOurs(level);
  if (ours > GetLogLevel()) return;
  char line[2048];
  vsnprintf(line, sizeof line, format, args);
  // The library ends some lines with a newline; ours adds its own.
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  // Its lines quote what the URL and the server gave: cut like peer text.
  LogRepeated(ThreadLogGate(), ours, "librtmp: " + LogSafeText(std::string(line, n)));
}

void SetTimeout(int fd, int option, int ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

int RtmpLogLevelToOurs(int rtmpLevel) {
  switch (rtmpLevel) {
    case RTMP_LOGCRIT: return LOG_CRIT;
    case RTMP_LOGERROR: return LOG_ERROR;
    case RTMP_LOGWARNING: return LOG_WARN;
    case RTMP_LOGINFO: return LOG_INFO;
    case RTMP_LOGDEBUG: return LOG_DEBUG;
    default: return LOG_ALL;
  }
}

void RtmpSession::GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library writes with plain send(): a peer that went away must not
    // end the process.
    signal(SIGPIPE, SIG_IGN);
    RTMP_LogSetCallback(RouteLibraryLog);
    RTMP_LogSetLevel(RTMP_LOGINFO);
    // The first RTMP_Init builds the library's shared TLS state without a
    // lock; doing it here, once, keeps later sessions on worker threads
    // from racing over it.
    RTMP* r = RTMP_Alloc();
    if (r) {
      RTMP_Init(r);
      RTMP_Free(r);
    }
  });
}

void RtmpSession::ResetLogRepeats() { ThreadLogGate().Reset(); }

RtmpSession::RtmpSession() {
  GlobalInit();
  while ((rtmp = RTMP_Alloc()) == nullptr) usleep(1000);
  RTMP_Init(rtmp);
}

RtmpSession::~RtmpSession() {
  Close();
  RTMP_Free(rtmp);
  free(urlCopy);
  if (tlsContext) SSL_CTX_free(tlsContext);
}

bool RtmpSession::SetupURL(const std::string& url) {
  // The library would drop what it parsed from the previous URL without
  // freeing it; closing releases it.
  if (urlCopy) Close();
  free(urlCopy);
  urlCopy = strdup(url.c_str());
  if (!urlCopy) return false;
  if (!RTMP_SetupURL(rtmp, urlCopy)) return false;
  // The library frees the stream name it parsed when a failed write closes
  // the session, yet goes on to send that name in the rest of its answer
  // to the server's connect reply. It sends our own copy instead, which
  // lives as long as the session.
  AVal& name = rtmp->Link.playpath;
  if (name.av_val && name.av_len > 0) {
    streamName.assign(name.av_val, static_cast<size_t>(name.av_len));
    name.av_val = &streamName[0];
  }
  return true;
}

void RtmpSession::EnableWrite() { RTMP_EnableWrite(rtmp); }

bool RtmpSession::TcpConnect(int timeoutMs, int ioTimeoutMs) {
  std::string host(rtmp->Link.hostname.av_val ? rtmp->Link.hostname.av_val : "",
                   rtmp->Link.hostname.av_len > 0 ? rtmp->Link.hostname.av_len : 0);
  if (host.empty()) return false;
  int port = rtmp->Link.port ? rtmp->Link.port : 1935;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;  // the library's own connect is IPv4 only too
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0 || !list) {
    LogRepeated(ThreadLogGate(), LOG_WARN,
                "RTMP: cannot resolve " + LogSafeText(host) + ": " + gai_strerror(rc));
    return false;
  }
  int fd = -1;
  for (addrinfo* ai = list; ai && fd < 0 && !aborted.load(); ai = ai->ai_next) {
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int c = connect(s, ai->ai_addr, ai->ai_addrlen);
    bool ok = c == 0;
    if (!ok && errno == EINPROGRESS) {
      socketFd = s;
      // Poll in short steps so Abort() is noticed.
      for (int waited = 0; waited < timeoutMs && !aborted.load(); waited += 50) {
        pollfd p{s, POLLOUT, 0};
        int r = poll(&p, 1, 50);
        if (r > 0) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
          ok = err == 0;
          if (!ok) errno = err;
          break;
        }
        if (r < 0 && errno != EINTR) break;
      }
      socketFd = -1;
    }
    if (!ok) {
      LogRepeated(ThreadLogGate(), LOG_WARN,
                  "RTMP: cannot connect to " + LogSafeText(host) + ":" + std::to_string(port) + ": " +
                      strerror(errno));
      close(s);
      continue;
    }
    fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    fd = s;
  }
  freeaddrinfo(list);
  if (fd < 0) return false;
  SetTimeout(fd, SO_RCVTIMEO, ioTimeoutMs);
  SetTimeout(fd, SO_SNDTIMEO, ioTimeoutMs);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // What the library's own TCP step would have left behind.
  rtmp->m_sb.sb_socket = fd;
  rtmp->m_sb.sb_timedout = 0;
  rtmp->m_pausing = 0;
  rtmp->m_fDuration = 0.0;
  rtmp->m_bSendCounter = 1;
  socketFd = fd;
  return true;
}

bool RtmpSession::Connect(int timeoutMs, int ioTimeoutMs) {
  if (aborted.load()) return false;
  if (rtmp->Link.socksport) {
    // Through a SOCKS proxy the library negotiates itself.
    bool ok = RTMP_Connect(rtmp, nullptr) != 0;
    if (ok) socketFd = RTMP_Socket(rtmp);
    return ok;
  }
  // TLS is done below the library: it gets a plain socket.
  const bool secure = (rtmp->Link.protocol & RTMP_FEATURE_SSL) != 0;
  rtmp->Link.protocol &= ~RTMP_FEATURE_SSL;
  if (!TcpConnect(timeoutMs, ioTimeoutMs)) return false;
  if (aborted.load()) return false;
  if (secure && !StartTls(ioTimeoutMs)) return false;
  if (RTMP_Connect1(rtmp, nullptr) != 0) return true;
  EndTls(false);
  // The library may have closed the socket already.
  socketFd = -1;
  return false;
}

bool RtmpSession::StartTls(int ioTimeoutMs) {
  const int fd = rtmp->m_sb.sb_socket;
  if (!tlsContext) tlsContext = TlsPipe::NewClientContext();
  std::string host(rtmp->Link.hostname.av_val ? rtmp->Link.hostname.av_val : "",
                   rtmp->Link.hostname.av_len > 0 ? rtmp->Link.hostname.av_len : 0);
  std::unique_ptr<TlsPipe> pipe(new TlsPipe(tlsContext, fd, host));
  if (!pipe->Ok() || aborted.load()) {
    // Said the way the library says it.
    RTMP_Log(RTMP_LOGERROR, "%s, TLS_Connect failed", "RTMP_Connect1");
    pipe.reset();
    socketFd = -1;
    close(fd);
    rtmp->m_sb.sb_socket = -1;
    return false;
  }
  const int local = pipe->LocalSocket();
  SetTimeout(local, SO_RCVTIMEO, ioTimeoutMs);
  SetTimeout(local, SO_SNDTIMEO, ioTimeoutMs);
  rtmp->m_sb.sb_socket = local;
  socketFd = local;
  tls = std::move(pipe);
  std::lock_guard<std::mutex> lock(tlsLock);
  tlsForAbort = tls.get();
  // An abort that came while the pipe was being made.
  if (aborted.load()) tls->Abort();
  return true;
}

void RtmpSession::EndTls(bool flush) {
  if (!tls) return;
  {
    std::lock_guard<std::mutex> lock(tlsLock);
    tlsForAbort = nullptr;
  }
  tls->Finish(flush);
  tls.reset();
}

bool RtmpSession::ConnectStream() {
  if (aborted.load() || !RTMP_IsConnected(rtmp)) return false;
  if (RTMP_ConnectStream(rtmp, 0) == 0) return false;
  if (!AnnounceChunkSize(kOutChunkSize)) return false;
  StartReader();
  return true;
}

bool RtmpSession::AnnounceChunkSize(int chunkSize) {
  // Set Chunk Size: a protocol control message on chunk stream 2, message
  // stream 0. Everything sent after it uses the new size.
  char buffer[RTMP_MAX_HEADER_SIZE + 4];
  RTMPPacket packet;
  memset(&packet, 0, sizeof packet);
  packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
  packet.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
  packet.m_nChannel = 0x02;
  packet.m_body = buffer + RTMP_MAX_HEADER_SIZE;
  packet.m_nBodySize = 4;
  AMF_EncodeInt32(packet.m_body, packet.m_body + 4, chunkSize);
  if (RTMP_SendPacket(rtmp, &packet, 0) == 0 || !RTMP_IsConnected(rtmp)) return false;
  rtmp->m_outChunkSize = chunkSize;
  return true;
}

int RtmpSession::OutChunkSize() const { return rtmp->m_outChunkSize; }

bool RtmpSession::PlainSocket() const {
  return (rtmp->Link.protocol & (RTMP_FEATURE_HTTP | RTMP_FEATURE_ENC | RTMP_FEATURE_SSL)) == 0 &&
         rtmp->m_sb.sb_ssl == nullptr && rtmp->Link.rc4keyOut == nullptr;
}

bool RtmpSession::SendMessage(int messageType, int chunkStreamId, uint32_t timestamp, const uint8_t* body,
                              uint32_t size) {
  if (!RTMP_IsConnected(rtmp)) return false;
  if (FramesItself(chunkStreamId, size))
    return SendFramed(messageType, chunkStreamId, timestamp, body, size, true) == Write::kWhole;
  return SendThroughLibrary(messageType, chunkStreamId, timestamp, body, size);
}

bool RtmpSession::FramesItself(int chunkStreamId, uint32_t size) const {
  // Chunk stream ids 2 to 63 fit the one-byte basic header framed here.
  return PlainSocket() && chunkStreamId >= 2 && chunkStreamId <= 63 && size <= 0xFFFFFF;
}

RtmpSession::Write RtmpSession::TrySendMessage(int messageType, int chunkStreamId, uint32_t timestamp,
                                               const uint8_t* body, uint32_t size) {
  // Bytes of an earlier message still wait: they go first, and only a
  // sender that may wait writes them.
  if (!RTMP_IsConnected(rtmp) || !FramesItself(chunkStreamId, size) || !pendingOut.empty()) return Write::kNone;
  return SendFramed(messageType, chunkStreamId, timestamp, body, size, false);
}

bool RtmpSession::FlushPending() {
  if (pendingOut.empty()) return true;
  const int fd = rtmp->m_sb.sb_socket;
  if (fd < 0 || !RTMP_IsConnected(rtmp)) {
    pendingOut.clear();
    return false;
  }
  while (!pendingOut.empty()) {
    ssize_t n = send(fd, pendingOut.data(), pendingOut.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR && !aborted.load()) continue;
      RTMP_Log(RTMP_LOGERROR, "%s, RTMP send error %d (%d bytes)", "WriteN", errno, static_cast<int>(pendingOut.size()));
      pendingOut.clear();
      return false;
    }
    pendingOut.erase(0, static_cast<size_t>(n));
  }
  return true;
}

bool RtmpSession::SendThroughLibrary(int messageType, int chunkStreamId, uint32_t timestamp,
                                     const uint8_t* body, uint32_t size) {
  char* scratch = static_cast<char*>(malloc(kHeaderRoom + static_cast<size_t>(size)));
  if (!scratch) return false;
  if (size) memcpy(scratch + kHeaderRoom, body, size);
  RTMPPacket packet;
  memset(&packet, 0, sizeof packet);
  packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
  packet.m_packetType = static_cast<uint8_t>(messageType);
  packet.m_hasAbsTimestamp = 0;
  packet.m_nChannel = chunkStreamId;
  packet.m_nTimeStamp = timestamp;
  packet.m_nInfoField2 = rtmp->m_stream_id;
  packet.m_nBodySize = size;
  packet.m_body = scratch + kHeaderRoom;
  // The library closes the session itself when a send fails; the caller
  // closes it again, which is harmless.
  bool ok = RTMP_SendPacket(rtmp, &packet, 0) != 0 && RTMP_IsConnected(rtmp);
  free(scratch);
  return ok;
}

namespace {

void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  Put24(p + 1, v);
}

}  // namespace

RtmpSession::Write RtmpSession::SendFramed(int messageType, int chunkStreamId, uint32_t timestamp,
                                           const uint8_t* body, uint32_t size, bool mayBlock) {
  const int fd = rtmp->m_sb.sb_socket;
  if (fd < 0) return mayBlock ? Write::kFailed : Write::kNone;
  const uint32_t chunk = rtmp->m_outChunkSize > 0 ? static_cast<uint32_t>(rtmp->m_outChunkSize) : 128;
  const bool extended = timestamp >= 0xFFFFFF;
  // Type 0 header: basic header, timestamp, length, type, message stream id
  // (little-endian), then the extended timestamp when it does not fit.
  uint8_t head[16];
  int headSize = 0;
  head[headSize++] = static_cast<uint8_t>(chunkStreamId);
  Put24(head + headSize, extended ? 0xFFFFFF : timestamp);
  headSize += 3;
  Put24(head + headSize, size);
  headSize += 3;
  head[headSize++] = static_cast<uint8_t>(messageType);
  const uint32_t streamId = static_cast<uint32_t>(rtmp->m_stream_id);
  for (int i = 0; i < 4; ++i) head[headSize++] = static_cast<uint8_t>(streamId >> (8 * i));
  if (extended) {
    Put32(head + headSize, timestamp);
    headSize += 4;
  }
  // Every further chunk: a type 3 basic header (and the extended timestamp
  // again, as the library and the servers we feed expect).
  uint8_t cont[5];
  const int contSize = extended ? 5 : 1;
  cont[0] = static_cast<uint8_t>(0xC0 | chunkStreamId);
  if (extended) Put32(cont + 1, timestamp);

  const uint32_t chunks = size == 0 ? 1 : (size + chunk - 1) / chunk;
  std::vector<iovec> iov;
  iov.reserve(2 * chunks + 1);
  iov.push_back(iovec{head, static_cast<size_t>(headSize)});
  for (uint32_t k = 0, at = 0; k < chunks && at < size; ++k) {
    if (k > 0) iov.push_back(iovec{cont, static_cast<size_t>(contSize)});
    uint32_t n = size - at < chunk ? size - at : chunk;
    iov.push_back(iovec{const_cast<uint8_t*>(body + at), n});
    at += n;
  }

  // What did not fit into the socket before (answers to the server, the
  // rest of a message) goes first, so that no chunk of ours ever splits it.
  const size_t before = pendingOut.size();
  if (before > 0) iov.insert(iov.begin(), iovec{&pendingOut[0], before});

  // One sendmsg for the whole message; a partial write (a full send
  // buffer, a signal) carries on where it stopped. Without waiting, a full
  // socket ends the attempt: the rest is kept, whole, for the next writer.
  size_t first = 0;
  size_t written = 0;
  const size_t maxIov = static_cast<size_t>(IOV_MAX);
  const int flags = MSG_NOSIGNAL | (mayBlock ? 0 : MSG_DONTWAIT);
  while (first < iov.size()) {
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov[first];
    msg.msg_iovlen = std::min(iov.size() - first, maxIov);
    ssize_t sent = sendmsg(fd, &msg, flags);
    if (sent < 0) {
      if (errno == EINTR && !aborted.load()) continue;
      if (!mayBlock) {
        // The sender that waits takes over: it finishes what is begun, and
        // a failure is its to report.
        if (written <= before) {
          pendingOut.erase(0, written);
          return Write::kNone;
        }
        std::string rest;
        for (size_t i = first; i < iov.size(); ++i)
          rest.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
        pendingOut.swap(rest);
        NoteSent(messageType, chunkStreamId, timestamp, size, rtmp->m_stream_id);
        return Write::kStarted;
      }
      size_t left = 0;
      for (size_t i = first; i < iov.size(); ++i) left += iov[i].iov_len;
      // Said the way the library's own writer says it.
      RTMP_Log(RTMP_LOGERROR, "%s, RTMP send error %d (%d bytes)", "WriteN", errno, static_cast<int>(left));
      pendingOut.clear();
      return Write::kFailed;
    }
    size_t done = static_cast<size_t>(sent);
    written += done;
    while (first < iov.size() && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (done > 0) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  pendingOut.clear();
  NoteSent(messageType, chunkStreamId, timestamp, size, rtmp->m_stream_id);
  return Write::kWhole;
}

void RtmpSession::NoteSent(int messageType, int chunkStreamId, uint32_t timestamp, uint32_t size, int streamId) {
  if (chunkStreamId >= rtmp->m_channelsAllocatedOut) {
    int n = chunkStreamId + 10;
    void* grown = realloc(rtmp->m_vecChannelsOut, sizeof(RTMPPacket*) * n);
    if (!grown) return;
    rtmp->m_vecChannelsOut = static_cast<RTMPPacket**>(grown);
    memset(rtmp->m_vecChannelsOut + rtmp->m_channelsAllocatedOut, 0,
           sizeof(RTMPPacket*) * (n - rtmp->m_channelsAllocatedOut));
    rtmp->m_channelsAllocatedOut = n;
  }
  RTMPPacket*& last = rtmp->m_vecChannelsOut[chunkStreamId];
  if (!last) last = static_cast<RTMPPacket*>(malloc(sizeof(RTMPPacket)));
  if (!last) return;
  memset(last, 0, sizeof(RTMPPacket));
  last->m_headerType = RTMP_PACKET_SIZE_LARGE;
  last->m_packetType = static_cast<uint8_t>(messageType);
  last->m_nChannel = chunkStreamId;
  last->m_nTimeStamp = timestamp;
  last->m_nInfoField2 = streamId;
  last->m_nBodySize = size;
}

bool RtmpSession::IsConnected() const { return RTMP_IsConnected(rtmp) != 0; }

bool RtmpSession::PeerClosed() const {
  if (!RTMP_IsConnected(rtmp)) return true;
  pollfd p{RTMP_Socket(rtmp), POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int RtmpSession::StreamId() const { return rtmp->m_stream_id; }

void RtmpSession::Close() {
  // The closing messages may only follow whole messages: when the rest of
  // one cannot go out now, the connection ends without them.
  if (!pendingOut.empty() && RTMP_IsConnected(rtmp) && PlainSocket() && (!FlushControl() || !pendingOut.empty())) {
    CloseLost();
    return;
  }
  socketFd = -1;
  pendingOut.clear();
  if (rtmp) RTMP_Close(rtmp);
  // The closing messages the library wrote still go out through TLS.
  EndTls(true);
}

void RtmpSession::CloseLost() {
  socketFd = -1;
  pendingOut.clear();
  if (!rtmp) return;
  if (rtmp->m_sb.sb_socket >= 0) {
    close(rtmp->m_sb.sb_socket);
    rtmp->m_sb.sb_socket = -1;
  }
  RTMP_Close(rtmp);
  EndTls(false);
}

void RtmpSession::Abort() {
  aborted = true;
  int fd = socketFd.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(tlsLock);
  if (tlsForAbort) tlsForAbort->Abort();
}

// ---------------------------------------------------------------- reading while publishing

namespace {

uint32_t Get24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t Get32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | Get24(p + 1); }

// Message types and User Control events the reader acts on.
constexpr int kSetChunkSize = 1, kAbort = 2, kUserControl = 4, kWindowAckSize = 5, kAcknowledgement = 3;
constexpr int kCommandAmf3 = 17, kCommandAmf0 = 20;
constexpr int kPingRequest = 6, kPingResponse = 7;
// A chunk size or message no server sends: the stream is not RTMP any more.
constexpr uint32_t kLargestChunk = 0x7FFFFFFF;

std::string PropText(AMFObject* obj, const char* name) {
  AVal key;
  key.av_val = const_cast<char*>(name);
  key.av_len = static_cast<int>(strlen(name));
  AMFObjectProperty* prop = AMF_GetProp(obj, &key, -1);
  if (!prop) return "";
  AVal v;
  AMFProp_GetString(prop, &v);
  return v.av_val && v.av_len > 0 ? std::string(v.av_val, static_cast<size_t>(v.av_len)) : "";
}

}  // namespace

void RtmpSession::StartReader() {
  readerStarted = true;
  inChunkSize = rtmp->m_inChunkSize > 0 ? static_cast<uint32_t>(rtmp->m_inChunkSize) : 128;
  window = rtmp->m_nServerBW > 0 ? static_cast<uint32_t>(rtmp->m_nServerBW) : 2500000;
  bytesIn = static_cast<uint32_t>(rtmp->m_nBytesIn);
  bytesAcknowledged = static_cast<uint32_t>(rtmp->m_nBytesInSent);
  inStreams.clear();
  // The server may go on with short headers that refer to what the
  // library read last on each chunk stream, or with the rest of a message
  // the library had begun.
  for (int id = 0; id < rtmp->m_channelsAllocatedIn; ++id) {
    const RTMPPacket* last = rtmp->m_vecChannelsIn[id];
    if (!last) continue;
    InStream& in = inStreams[id];
    in.started = true;
    in.length = last->m_nBodySize;
    in.type = last->m_packetType;
    in.extended = last->m_nTimeStamp >= 0xFFFFFF;
    if (last->m_body && last->m_nBytesRead > 0 && last->m_nBytesRead < last->m_nBodySize) {
      in.inMessage = true;
      in.body.assign(last->m_body, last->m_body + last->m_nBytesRead);
    }
  }
  // What the library read ahead of its last message is ours to read now.
  inBuffer.clear();
  inStart = 0;
  if (rtmp->m_sb.sb_size > 0) {
    inBuffer.assign(rtmp->m_sb.sb_start, rtmp->m_sb.sb_start + rtmp->m_sb.sb_size);
    rtmp->m_sb.sb_size = 0;
  }
  counts = ReaderCounts();
  counts.chunkSize = static_cast<int>(inChunkSize);
  counts.window = static_cast<int>(window);
  counts.bytesIn = bytesIn;
}

int RtmpSession::IncomingSocket() const {
  if (!readerStarted || !RTMP_IsConnected(rtmp) || !PlainSocket()) return -1;
  return rtmp->m_sb.sb_socket;
}

void RtmpSession::QueueControl(int type, const uint8_t* body, uint32_t size) {
  // Protocol control messages: chunk stream 2, message stream 0, a full
  // header, one chunk (they are a few bytes).
  uint8_t head[12] = {2};
  Put24(head + 4, size);
  head[7] = static_cast<uint8_t>(type);
  pendingOut.append(reinterpret_cast<const char*>(head), sizeof head);
  pendingOut.append(reinterpret_cast<const char*>(body), size);
  NoteSent(type, 2, 0, size, 0);
}

bool RtmpSession::FlushControl() {
  while (!pendingOut.empty()) {
    ssize_t n = send(rtmp->m_sb.sb_socket, pendingOut.data(), pendingOut.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    pendingOut.erase(0, static_cast<size_t>(n));
  }
  return true;
}

RtmpSession::Incoming RtmpSession::ServiceIncoming(std::string* why) {
  const int fd = IncomingSocket();
  if (fd < 0) {
    if (why) *why = "the connection is closed";
    return Incoming::kPeerClosed;
  }
  bool peerGone = false;
  int lastError = 0;
  uint8_t scratch[16384];
  for (;;) {
    ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      if (inStart > 0 && inStart == inBuffer.size()) {
        inBuffer.clear();
        inStart = 0;
      }
      inBuffer.insert(inBuffer.end(), scratch, scratch + n);
      bytesIn += n;
      counts.bytesIn = bytesIn;
      continue;
    }
    if (n == 0) {
      peerGone = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      peerGone = true;
      lastError = errno;
    }
    break;
  }
  // Everything that came before the end still counts (a closing status
  // arrives just before the server closes).
  Incoming result = Incoming::kOpen;
  while (result == Incoming::kOpen && ReadChunk(&result, why)) {
  }
  if (inStart > 0 && inStart == inBuffer.size()) {
    inBuffer.clear();
    inStart = 0;
  } else if (inStart > 65536) {
    inBuffer.erase(inBuffer.begin(), inBuffer.begin() + static_cast<std::ptrdiff_t>(inStart));
    inStart = 0;
  }
  if (result != Incoming::kOpen) return result;
  // Acknowledge by half windows: the server hears from us well before its
  // window runs out, whatever it counts from.
  if (window > 0 && bytesIn - bytesAcknowledged >= static_cast<int64_t>(window / 2)) {
    uint8_t body[4];
    Put32(body, static_cast<uint32_t>(bytesIn));
    QueueControl(kAcknowledgement, body, sizeof body);
    bytesAcknowledged = bytesIn;
    ++counts.acknowledgements;
  }
  if (peerGone) {
    if (why) *why = lastError ? std::string("the connection failed: ") + strerror(lastError) : "the server closed the connection";
    return Incoming::kPeerClosed;
  }
  if (!FlushControl()) {
    if (why) *why = std::string("the connection failed: ") + strerror(errno);
    return Incoming::kPeerClosed;
  }
  return Incoming::kOpen;
}

bool RtmpSession::ReadChunk(Incoming* result, std::string* why) {
  const uint8_t* p = inBuffer.data() + inStart;
  const size_t have = inBuffer.size() - inStart;
  if (have < 1) return false;
  const int format = p[0] >> 6;
  int id = p[0] & 0x3F;
  size_t at = 1;
  if (id == 0) {
    if (have < 2) return false;
    id = 64 + p[1];
    at = 2;
  } else if (id == 1) {
    if (have < 3) return false;
    id = 64 + p[1] + 256 * p[2];
    at = 3;
  }
  static const size_t kHeaderSize[4] = {11, 7, 3, 0};
  const size_t headerSize = kHeaderSize[format];
  if (have < at + headerSize) return false;
  const uint8_t* h = p + at;
  at += headerSize;
  InStream& in = inStreams[id];
  if (format != 0 && !in.started) {
    if (why) *why = "the server sent a chunk that refers to no earlier header (chunk stream " + std::to_string(id) + ")";
    *result = Incoming::kServerEnded;
    return false;
  }
  uint32_t length = in.length;
  uint8_t type = in.type;
  bool extended = in.extended;
  uint32_t timestampField = 0;
  if (format <= 2) {
    timestampField = Get24(h);
    extended = timestampField == 0xFFFFFF;
  }
  if (format <= 1) {
    length = Get24(h + 3);
    type = h[6];
  }
  if (extended) {
    if (have < at + 4) return false;
    at += 4;
  }
  const size_t already = in.inMessage ? in.body.size() : 0;
  if (format != 3 && in.inMessage) {
    // A new header while a message was unfinished: the server gave it up.
    in.inMessage = false;
    in.body.clear();
  }
  const size_t done = format == 3 ? already : 0;
  if (length < done) length = static_cast<uint32_t>(done);
  const size_t piece = std::min<size_t>(inChunkSize, length - done);
  if (have < at + piece) return false;

  // The chunk is complete: take its header.
  in.started = true;
  if (format <= 1) {
    in.length = length;
    in.type = type;
  }
  if (format <= 2) in.extended = extended;
  if (!in.inMessage) {
    in.inMessage = true;
    // Grown by what arrives, never by what a header claims.
    in.body.clear();
  }
  in.body.insert(in.body.end(), p + at, p + at + piece);
  inStart += at + piece;
  if (in.body.size() < in.length) return true;
  in.inMessage = false;
  std::vector<uint8_t> body;
  body.swap(in.body);
  *result = HandleMessage(in.type, body, why);
  return true;
}

RtmpSession::Incoming RtmpSession::HandleMessage(int type, const std::vector<uint8_t>& body, std::string* why) {
  switch (type) {
    case kSetChunkSize:
      if (body.size() >= 4) {
        uint32_t size = Get32(body.data()) & kLargestChunk;
        if (size > 0) inChunkSize = size;
        counts.chunkSize = static_cast<int>(inChunkSize);
      }
      break;
    case kAbort:
      if (body.size() >= 4) {
        auto it = inStreams.find(static_cast<int>(Get32(body.data())));
        if (it != inStreams.end()) {
          it->second.inMessage = false;
          it->second.body.clear();
        }
      }
      break;
    case kWindowAckSize:
      if (body.size() >= 4) {
        window = Get32(body.data());
        counts.window = static_cast<int>(window);
      }
      break;
    case kUserControl:
      if (body.size() >= 6 && ((body[0] << 8) | body[1]) == kPingRequest) {
        uint8_t answer[6] = {0, kPingResponse, body[2], body[3], body[4], body[5]};
        QueueControl(kUserControl, answer, sizeof answer);
        ++counts.pingsAnswered;
      }
      break;
    case kCommandAmf0:
      return HandleCommand(body.data(), body.size(), why);
    case kCommandAmf3:
      // An AMF3 command message starts with a format byte; its values are AMF0.
      if (!body.empty()) return HandleCommand(body.data() + 1, body.size() - 1, why);
      break;
    default:
      // Acknowledgements, peer bandwidth, data and media messages: nothing
      // a publisher has to do.
      break;
  }
  return Incoming::kOpen;
}

RtmpSession::Incoming RtmpSession::HandleCommand(const uint8_t* body, size_t size, std::string* why) {
  AMFObject obj;
  if (AMF_Decode(&obj, reinterpret_cast<const char*>(body), static_cast<int>(size), FALSE) < 0) return Incoming::kOpen;
  Incoming result = Incoming::kOpen;
  AVal name{nullptr, 0};
  AMFProp_GetString(AMF_GetProp(&obj, nullptr, 0), &name);
  std::string command = name.av_val && name.av_len > 0 ? std::string(name.av_val, static_cast<size_t>(name.av_len)) : "";
  if (command == "onStatus" || command == "_error") {
    AMFObject info;
    AMFProp_GetObject(AMF_GetProp(&obj, nullptr, 3), &info);
    std::string level = PropText(&info, "level");
    std::string code = PropText(&info, "code");
    std::string description = PropText(&info, "description");
    std::string text = code + (description.empty() ? "" : " (" + description + ")");
    if (command == "onStatus" && level == "error") {
      if (why) *why = "the server ended publishing: " + LogSafeText(text);
      result = Incoming::kServerEnded;
    } else if (command == "_error") {
      // A late answer to one of the library's calls: publishing goes on.
      LogWarn("RTMP: the server refused a call: %s", LogSafeText(text).c_str());
    } else {
      LogInfo("RTMP: the server says %s", LogSafeText(text).c_str());
    }
  } else if (command == "close") {
    if (why) *why = "the server closed the session";
    result = Incoming::kServerEnded;
  }
  AMF_Reset(&obj);
  return result;
}
