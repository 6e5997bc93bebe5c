#include "media/output/TlsPipe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "core/ThreadEntry.h"
#include "core/WakeEvent.h"

namespace {

// How long the pipe waits before it looks for a stop again.
constexpr int kStepMs = 200;
// What the library wrote before it closed is sent within this, or dropped.
constexpr int64_t kFlushMs = 1000;

bool IsAddress(const std::string& host) {
  unsigned char scratch[16];
  return inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

}  // namespace

SSL_CTX* TlsPipe::NewClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  SSL_CTX_set_options(context, SSL_OP_ALL);
  SSL_CTX_set_default_verify_paths(context);
  return context;
}

TlsPipe::TlsPipe(SSL_CTX* context, int fd, const std::string& host) {
  if (!context || fd < 0) return;
  ssl = SSL_new(context);
  if (!ssl) return;
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!host.empty() && !IsAddress(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
  serverSocket = fd;
  if (SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    ssl = nullptr;
    serverSocket = -1;
    return;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    SSL_free(ssl);
    ssl = nullptr;
    serverSocket = -1;
    return;
  }
  localSocket = pair[0];
  pipeSocket = pair[1];
  fcntl(pipeSocket, F_SETFL, fcntl(pipeSocket, F_GETFL, 0) | O_NONBLOCK);
  fcntl(serverSocket, F_SETFL, fcntl(serverSocket, F_GETFL, 0) | O_NONBLOCK);
  if (pthread_create(&thread, nullptr, Entry, this) != 0) {
    close(localSocket);
    close(pipeSocket);
    localSocket = pipeSocket = -1;
    SSL_free(ssl);
    ssl = nullptr;
    serverSocket = -1;
    return;
  }
  pthread_setname_np(thread, "rtmps-pipe");
  started = true;
  ownsServer = true;
}

TlsPipe::~TlsPipe() {
  Finish(false);
  if (ssl) SSL_free(ssl);
  if (ownsServer) close(serverSocket);
  if (pipeSocket >= 0) close(pipeSocket);
}

void* TlsPipe::Entry(void* self) { return ThreadEntry<TlsPipe, &TlsPipe::Run>(self); }

void TlsPipe::Finish(bool flush) {
  if (!started) return;
  if (flush) {
    flushing = true;
  } else {
    stop = true;
  }
  pthread_join(thread, nullptr);
  started = false;
}

void TlsPipe::Abort() {
  stop = true;
  if (serverSocket >= 0) shutdown(serverSocket, SHUT_RDWR);
}

void TlsPipe::Run() {
  std::vector<char> up, down;  // library to server, server to library
  size_t upAt = 0, downAt = 0;
  bool libraryClosed = false;
  int writeWaits = 0;  // POLLIN or POLLOUT: SSL_write is repeated once the socket allows
  int64_t flushEnd = 0;
  char buffer[16384];
  while (!stop.load()) {
    bool moved = false;
    // Ending with a flush: the library has closed its end, so what it wrote
    // is read up to the end of its socket, within the flush time.
    if (flushing.load() && flushEnd == 0) flushEnd = wake::MonotonicMs() + kFlushMs;
    // From the library: only when the last piece has gone out.
    if (!libraryClosed && upAt == up.size()) {
      ssize_t n = recv(pipeSocket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        up.assign(buffer, buffer + n);
        upAt = 0;
        moved = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        libraryClosed = true;
      }
    }
    if (libraryClosed && flushEnd == 0) flushEnd = wake::MonotonicMs() + kFlushMs;
    writeWaits = 0;
    if (upAt < up.size()) {
      int n = SSL_write(ssl, up.data() + upAt, static_cast<int>(up.size() - upAt));
      if (n > 0) {
        upAt += static_cast<size_t>(n);
        moved = true;
      } else {
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
          writeWaits = e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        } else {
          break;  // the server is gone
        }
      }
    }
    if (libraryClosed && upAt == up.size()) {
      SSL_shutdown(ssl);
      break;
    }
    if (flushEnd != 0 && wake::MonotonicMs() > flushEnd) break;
    // From the server: read on only when the library took the last piece.
    int readWaits = 0;
    if (!libraryClosed && downAt == down.size()) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        down.assign(buffer, buffer + n);
        downAt = 0;
        moved = true;
      } else {
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_WRITE) {
          readWaits = POLLOUT;
        } else if (e == SSL_ERROR_WANT_READ) {
          readWaits = POLLIN;
        } else {
          break;  // closed or failed
        }
      }
    }
    if (downAt < down.size()) {
      ssize_t n = send(pipeSocket, down.data() + downAt, down.size() - downAt, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        downAt += static_cast<size_t>(n);
        moved = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        libraryClosed = true;
      }
    }
    if (moved) continue;
    if (!libraryClosed && downAt == down.size() && SSL_pending(ssl) > 0) continue;
    pollfd p[2];
    p[0] = pollfd{serverSocket, static_cast<short>(writeWaits | readWaits), 0};
    p[1] = pollfd{pipeSocket, 0, 0};
    if (!libraryClosed && upAt == up.size()) p[1].events |= POLLIN;
    if (downAt < down.size()) p[1].events |= POLLOUT;
    poll(p, 2, kStepMs);
  }
  ERR_clear_error();
  // The library sees the end on its socket.
  shutdown(pipeSocket, SHUT_RDWR);
}
