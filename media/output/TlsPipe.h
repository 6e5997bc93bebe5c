#pragma once
// TLS under one RTMP connection. The RTMP library reads and writes a plain
// local socket; a thread of the pipe carries the bytes between that socket
// and the TLS connection to the server, which only it touches. So the TLS
// session never sees two threads at once, and whatever TLS sends besides
// data (session tickets, key updates after the handshake) is handled by
// OpenSSL itself instead of surfacing as a failed read in the library.
#include <openssl/ssl.h>
#include <pthread.h>

#include <atomic>
#include <string>

class TlsPipe {
 public:
  // A client context of our own for one session: any TLS version the
  // server offers, the usual work-arounds, the system's certificate
  // locations. Null on failure.
  static SSL_CTX* NewClientContext();

  // Runs the TLS handshake on fd (a connected TCP socket whose time-outs
  // bound the handshake) with context, naming host to the server when it
  // is a name. On success the pipe owns fd and LocalSocket() is the socket
  // to give the library; on failure fd is left to the caller.
  TlsPipe(SSL_CTX* context, int fd, const std::string& host);
  ~TlsPipe();  // Finish(false) when not finished yet
  TlsPipe(const TlsPipe&) = delete;
  TlsPipe& operator=(const TlsPipe&) = delete;

  bool Ok() const { return started; }
  // The library's end (blocking, owned by whoever closes the library's
  // socket); -1 when the handshake failed.
  int LocalSocket() const { return localSocket; }
  // Ends the pipe. With flush, what the library wrote before it closed its
  // socket still goes to the server (for a second at most), then the TLS
  // session is closed properly.
  void Finish(bool flush);
  // Shuts the server socket down from another thread: a blocked handshake
  // or transfer ends at once.
  void Abort();

 private:
  static void* Entry(void* self);
  void Run();

  SSL* ssl = nullptr;
  int serverSocket = -1;
  int localSocket = -1;
  int pipeSocket = -1;  // the pipe's end of the local pair
  bool started = false;
  bool ownsServer = false;
  pthread_t thread{};
  std::atomic<bool> stop{false};
  std::atomic<bool> flushing{false};
};
