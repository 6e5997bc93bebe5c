#pragma once
// One RTMP client connection over librtmp, set up the way the publishing
// output needs it:
//  - a fresh library session and a private, writable copy of the URL for
//    every connection attempt (the library cuts the URL text and keeps
//    pointers into it, and keeps chunk sizes across RTMP_Close);
//  - the name is resolved and the TCP connection made with a time-out of our
//    own (getaddrinfo, non-blocking connect), then the library's handshake
//    runs on that socket; receive and send time-outs are set on it;
//  - the library's one-time global set-up runs once, before any session is
//    used, and its log lines go into ours;
//  - RTMPS: the TLS connection is ours (TlsPipe, with a TLS context of the
//    session's own); the library speaks plain RTMP through it;
//  - once publishing runs, what the server sends is read here (the library
//    only reads while it connects): pings are answered, the server's chunk
//    size and acknowledgement window are followed, a closing status is
//    reported.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct RTMP;
struct ssl_ctx_st;
class TlsPipe;

class RtmpSession {
 public:
  // Runs the library's global set-up and routes its log; safe to call from
  // any thread, any number of times (the work happens once).
  static void GlobalInit();
  // Connection failures that repeat unchanged are logged by each thread once
  // a minute at most; after a success the calling thread logs the next
  // failure at once again.
  static void ResetLogRepeats();

  RtmpSession();
  ~RtmpSession();  // closes the connection and frees the session
  RtmpSession(const RtmpSession&) = delete;
  RtmpSession& operator=(const RtmpSession&) = delete;

  // Parses the URL (RTMP_SetupURL on a private copy); false when the
  // library refuses it.
  bool SetupURL(const std::string& url);
  // Marks the session for publishing (RTMP_EnableWrite).
  void EnableWrite();
  // TCP connect within timeoutMs, then the RTMP handshake and the connect
  // command. Receive and send time-outs of ioTimeoutMs are set on the socket.
  bool Connect(int timeoutMs, int ioTimeoutMs);
  // Creates the stream (for publishing: until the server says it started),
  // then announces our outgoing chunk size (kOutChunkSize).
  bool ConnectStream();
  // Sends one message with a full chunk header. messageType 8 audio or 9
  // video; timestamp relative, not absolute. On a plain TCP connection the
  // chunks are framed here and written straight from the caller's bytes
  // with one sendmsg; through TLS, HTTP or encryption the library sends it
  // from a scratch copy (it writes chunk headers into the body in place).
  bool SendMessage(int messageType, int chunkStreamId, uint32_t timestamp, const uint8_t* body,
                   uint32_t size);
  // The same message without waiting, on a plain TCP connection only:
  // kWhole when the socket took all of it; kStarted when it took a part and
  // the rest waits here, to go out before anything else (FlushPending or
  // the next SendMessage); kNone when nothing of it was written (a full
  // socket, bytes of an earlier message still waiting, a connection framed
  // by the library, or an error, which the next SendMessage reports).
  enum class Write { kWhole, kStarted, kNone, kFailed };
  Write TrySendMessage(int messageType, int chunkStreamId, uint32_t timestamp, const uint8_t* body,
                       uint32_t size);
  // Writes the bytes that wait, waiting for room (within the send
  // time-out); false, with the library's error line, on failure.
  bool FlushPending();
  bool HasPending() const { return !pendingOut.empty(); }
  // The chunk size in use for what we send (128 until announced).
  int OutChunkSize() const;
  bool IsConnected() const;
  // The server closed the connection or the socket failed (checked without
  // reading, so it is safe beside a sender).
  bool PeerClosed() const;
  void Close();
  // Closes a connection whose peer is gone without the closing messages
  // (they could only fail).
  void CloseLost();
  // Ends a connect or send that is blocked on the socket, from another
  // thread (the call in progress then fails).
  void Abort();
  int StreamId() const;
  RTMP* Raw() { return rtmp; }

  // What the server sends while we publish. The socket to wait on for it
  // (-1 when not connected, or when the connection is one the library has
  // to read itself: HTTP tunnel or encryption).
  int IncomingSocket() const;
  enum class Incoming { kOpen, kPeerClosed, kServerEnded };
  // Reads what has arrived without waiting and handles it: a ping is
  // answered, Set Chunk Size and Window Acknowledgement Size are followed,
  // an acknowledgement goes out once half the server's window has come in.
  // The answers are written without waiting too; what the socket does not
  // take at once goes out before the next message (WantsToWrite). kOpen
  // while the connection lasts; otherwise *why says what ended it (the
  // server's status text, or that it closed the connection). Not to be
  // called beside SendMessage: the caller keeps one writer at a time.
  Incoming ServiceIncoming(std::string* why);
  // Bytes that wait for room in the socket (answers, the rest of a message).
  bool WantsToWrite() const { return !pendingOut.empty(); }
  // What the reader has seen (tests and diagnostics).
  struct ReaderCounts {
    int64_t bytesIn = 0;
    int pingsAnswered = 0;
    int acknowledgements = 0;
    int chunkSize = 0;
    int window = 0;
  };
  ReaderCounts Counts() const { return counts; }

  // Scratch room kept in front of a message body.
  static constexpr int kHeaderRoom = 50;
  // What we announce after the connect: a 3 Mbit/s stream then takes about
  // a hundred writes a second instead of thousands of 128-byte chunks.
  static constexpr int kOutChunkSize = 4096;

 private:
  bool TcpConnect(int timeoutMs, int ioTimeoutMs);
  // The TLS handshake on the connected socket and the pipe the library
  // then speaks through.
  bool StartTls(int ioTimeoutMs);
  void EndTls(bool flush);
  bool AnnounceChunkSize(int chunkSize);
  // A socket we write ourselves: no TLS, HTTP tunnel or encryption.
  bool PlainSocket() const;
  bool SendThroughLibrary(int messageType, int chunkStreamId, uint32_t timestamp, const uint8_t* body,
                          uint32_t size);
  // Messages we frame and write ourselves (SendFramed).
  bool FramesItself(int chunkStreamId, uint32_t size) const;
  Write SendFramed(int messageType, int chunkStreamId, uint32_t timestamp, const uint8_t* body, uint32_t size,
                   bool mayBlock);
  // Keeps the library's record of the last message per chunk stream, which
  // it compresses its own later headers against.
  void NoteSent(int messageType, int chunkStreamId, uint32_t timestamp, uint32_t size, int streamId);
  // Takes over reading from the library once the stream is created: its
  // chunk size, window, byte count, per-chunk-stream headers and what it
  // had read ahead.
  void StartReader();
  // One complete chunk from inBuffer, if there is one; false when more bytes
  // are needed. A finished message goes to HandleMessage.
  bool ReadChunk(Incoming* result, std::string* why);
  Incoming HandleMessage(int type, const std::vector<uint8_t>& body, std::string* why);
  Incoming HandleCommand(const uint8_t* body, size_t size, std::string* why);
  void QueueControl(int type, const uint8_t* body, uint32_t size);
  // Writes what waits in pendingOut without blocking; false on a socket
  // error.
  bool FlushControl();

  RTMP* rtmp = nullptr;
  char* urlCopy = nullptr;  // the library keeps pointers into it
  std::string streamName;   // the stream name the library sends (see SetupURL)
  std::atomic<int> socketFd{-1};
  std::atomic<bool> aborted{false};
  // RTMPS: the session's own TLS context (made at its first TLS connect,
  // freed with the session) and the connection's pipe.
  ssl_ctx_st* tlsContext = nullptr;
  std::unique_ptr<TlsPipe> tls;
  // Abort comes from another thread: it reaches the pipe under tlsLock,
  // and the pipe leaves that pointer before it is ended.
  std::mutex tlsLock;
  TlsPipe* tlsForAbort = nullptr;

  // The reader's state (see ServiceIncoming).
  struct InStream {
    uint32_t length = 0;
    uint8_t type = 0;
    uint32_t timestampDelta = 0;
    bool extended = false;
    bool started = false;       // a header has been seen on this chunk stream
    bool inMessage = false;     // body holds the first part of a message
    std::vector<uint8_t> body;
  };
  bool readerStarted = false;
  std::vector<uint8_t> inBuffer;
  size_t inStart = 0;
  std::map<int, InStream> inStreams;
  uint32_t inChunkSize = 128;
  uint32_t window = 2500000;
  int64_t bytesIn = 0, bytesAcknowledged = 0;
  // Bytes not yet taken by the socket, in the order they must go: the rest
  // of a message begun without waiting, whole control messages. Whatever
  // writes next writes these first.
  std::string pendingOut;
  ReaderCounts counts;
};

// Maps a librtmp log level to ours (exposed for tests).
int RtmpLogLevelToOurs(int rtmpLevel);
