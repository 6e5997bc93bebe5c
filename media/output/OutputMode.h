#pragma once
// What a stream output asks of its mode: publishing to an RTMP URL, serving
// one relay client, or writing record files. The output keeps the queue,
// the headers, the meter and the status; the mode keeps its connection,
// client or file and the threads that serve it. One factory makes the mode
// an output was created for.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/RowRecords.h"
#include "media/output/TaskStatus.h"

class StreamOutput;

class OutputMode {
 public:
  virtual ~OutputMode() = default;

  // mode: StreamOutput::kPublish, kRelay or kRecord (any other value makes
  // a mode that starts nothing and takes nothing). forward: the task row of
  // a publish with a delay, else null; record: the record-task row of a
  // record output, else null.
  static std::unique_ptr<OutputMode> Make(StreamOutput& output, int mode, const std::string& url,
                                          const ForwardTaskInfo* forward, const RecordTaskInfo* record);

  // The mode's number, as the output was created with it.
  virtual int Kind() const = 0;
  virtual bool Start() = 0;
  // The output has stopped running; joins the mode's threads.
  virtual void JoinThreads() = 0;
  // Publish: the RTMP connection is made; relay: the client is there;
  // record: the record file is open.
  virtual bool IsConnected() const = 0;
  // Whether pushed packets are queued (the mode's sender is there to take
  // them).
  virtual bool TakesPackets() const = 0;
  // The mode's part of the status (rate, state, message, file size), under
  // the output's status lock. recordPath: see StreamOutput::CheckStatus.
  virtual void FillStatus(TaskStatus& status, std::string* recordPath) = 0;

  // What only a publish output has; the others hold nothing back, stamp
  // nothing and send nothing themselves.
  // What the output holds back on purpose (its delay or slice length), ms.
  virtual int64_t HeldMs() const { return 0; }
  // Whether pushed packets carry their arrival time (a delayed output).
  virtual bool StampsArrival() const { return false; }
  virtual void NoteArrival(int /*type*/, int64_t /*timestamp*/, int64_t /*now*/) {}
  virtual void NoteFront(int /*type*/, int64_t /*timestamp*/, int64_t /*arrival*/) {}
  virtual void AfterPush() {}
  virtual int64_t InlineSends() const { return 0; }
  virtual std::list<std::string> SlicePaths() { return {}; }
};
