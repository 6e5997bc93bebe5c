#pragma once
// Mode 1 of a stream output, an Ixo pull's relay: one TCP client on the
// pull's port is sent the output's FLV tag bodies as framed records
// (RelayLink). The relay thread waits for the client and feeds it; the
// pull ends when the client goes.
#include <atomic>

#include "media/output/OutputMode.h"
#include "media/output/OutputThread.h"

class StreamOutput;

class RelayMode : public OutputMode {
 public:
  explicit RelayMode(StreamOutput& output);
  // Closes the listening socket no relay thread took over; the thread is
  // joined by then.
  ~RelayMode() override;
  RelayMode(const RelayMode&) = delete;
  RelayMode& operator=(const RelayMode&) = delete;

  void SetPort(int value) { port = value; }
  int GetPort() const { return port; }
  // Listens on the port at once (see StreamOutput::OpenRelayListener).
  bool OpenListener();
  int Kind() const override;
  bool Start() override;
  void JoinThreads() override;
  // A client took the relay and is being fed.
  bool IsConnected() const override { return clientPresent.load(); }
  // Packets are queued while a client is being fed.
  bool TakesPackets() const override { return IsConnected(); }
  void FillStatus(TaskStatus& status, std::string* recordPath) override;

 private:
  static void* RelayEntry(void* self);
  void RelayThread();
  void CloseListener();

  StreamOutput& out;
  OutputThread relay;
  int port = 0;
  // Opened by OpenListener and taken over by the relay thread; closed by
  // the destructor when no relay thread ever took it.
  std::atomic<int> listenSocket{-1};
  std::atomic<bool> bindReported{false};
  std::atomic<int> clientSocket{-1};
  std::atomic<bool> clientPresent{false};
};
