#pragma once
// What belongs to one RTMP publishing connection of an output: the session
// and the lock that keeps one writer at a time on it, whether it is up, the
// timestamp its stream starts from and whether its video waits for a key
// frame. The publisher makes and serves the connection; the senders (the
// fan-out while the forward keeps up, the pump, the slice player) send
// media on it.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/IoBuffer.h"
#include "media/output/RtmpSession.h"

class PublishConnection {
 public:
  PublishConnection();
  ~PublishConnection();
  PublishConnection(const PublishConnection&) = delete;
  PublishConnection& operator=(const PublishConnection&) = delete;

  // ---- the publisher's side
  // A fresh session in place of the previous one (closed by now), for the
  // next attempt. Only the publisher replaces the session, and only while
  // not connected, so it may use the session without the lock until
  // Opened (no sender touches it then).
  RtmpSession* Renew();
  // The connection is up: its stream starts afresh, at a key frame.
  void Opened();
  // Closes the session (lost: without the closing messages, which could
  // only fail) and forgets the connection's state.
  void End(bool lost);
  // Ends a connect or a send blocked on the socket, from another thread.
  void Abort();
  // The socket to wait on for what the server sends (-1 when there is none
  // to wait on), and whether bytes wait for room in it.
  int IncomingSocket(bool* wantsToWrite);
  bool PeerClosed();
  // Reads and answers what the server sent, when fd is still the
  // connection's socket.
  RtmpSession::Incoming ServiceIncoming(int fd, std::string* why);

  // ---- the senders' side
  bool IsConnected() const { return connected.load(); }
  // The connection takes sends that do not wait: up, and a plain TCP
  // socket that we write ourselves (not RTMPS or a tunnel).
  bool SendsWithoutWaiting() const { return connected.load() && plainSocket.load(); }
  enum class Sent {
    kWhole,         // the message went out whole
    kStarted,       // (without waiting) a part went out, the connection keeps the rest
    kNotSent,       // (without waiting) nothing went out: a writer holds the lock,
                    // bytes of an earlier message wait, the socket is full or failed
    kFailed,        // (waiting) the send failed; the connection is to be dropped
    kNotConnected,  // no connection: nothing sent, nothing to drop
  };
  // Sends one FLV audio or video tag body at its timestamp relative to the
  // connection's first packet. mayBlock: takes the lock and waits for room
  // in the socket up to the send time-out, writing first what waits of an
  // earlier message; otherwise tries the lock and never waits, and leaves
  // failures to the sender that waits. Any other packet type fails.
  Sent SendMedia(const IoBuffer* packet, bool mayBlock);
  // Writes the rest of a message begun without waiting (waits for room up
  // to the send time-out); false when the send failed.
  bool FinishPending();
  bool HasPending();

  // Timestamp of the connection's first packet, sent at 0; -1 before it.
  std::atomic<int64_t> baseTimestamp{-1};
  // Set when packets were dropped (backlog, new connection): video is held
  // back until the next key frame so no receiver starts mid-picture.
  std::atomic<bool> waitKeyFrame{true};

 private:
  RtmpSession* rtmp = nullptr;
  pthread_mutex_t lock;
  std::atomic<bool> connected{false};
  std::atomic<bool> plainSocket{false};
};
