/*
 * Maps a stream output's mode number to the object that does its work. Publish gets the url and
 * the forward row, relay only the output, and record the record row. Any other number gets an
 * inert mode, so Make never returns null.
 */
#include "media/output/OutputMode.h"

#include "media/output/PublishMode.h"
#include "media/output/RecordMode.h"
#include "media/output/RelayMode.h"
#include "media/output/StreamOutput.h"

namespace {

// An output made with a mode number it does not know: it starts nothing,
// takes nothing and reports itself idle.
class InertMode : public OutputMode {
 public:
  explicit InertMode(int kind_) : kind(kind_) {}
  int Kind() const override { return kind; }
  // Start succeeds so that an unknown mode does not fail the output's start. FillStatus always
  // reports rate 0 and the idle state.
  bool Start() override { return true; }
  void JoinThreads() override {}
  bool IsConnected() const override { return false; }
  bool TakesPackets() const override { return false; }
  void FillStatus(TaskStatus& status, std::string* /*recordPath*/) override {
    status.rate = 0;
    status.state = kTaskIdle;
  }

 private:
  const int kind;
};

}  // namespace

std::unique_ptr<OutputMode> OutputMode::Make(StreamOutput& output, int mode, const std::string& url,
                                             const ForwardTaskInfo* forward, const RecordTaskInfo* record) {
  switch (mode) {
    case StreamOutput::kPublish:
      return std::make_unique<PublishMode>(output, url, forward);
    case StreamOutput::kRelay:
      return std::make_unique<RelayMode>(output);
    case StreamOutput::kRecord:
      return std::make_unique<RecordMode>(output, record);
    default:
      return std::make_unique<InertMode>(mode);
  }
}
