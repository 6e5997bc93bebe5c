#pragma once
// One thread of a stream output: started once per run, joined by the
// output's teardown. A thread never joins itself (a relay that ends its own
// task leads to the teardown from its own thread): it is detached instead.
#include <pthread.h>

#include "media/output/OutputLog.h"
#include "platform/ThreadName.h"

class OutputThread {
 public:
  // True when the thread runs (already, or started now); false, logged,
  // when it cannot be started. The thread is named "out<id>-<role>".
  bool Start(int outputId, const char* role, void* (*entry)(void*), void* arg) {
    if (started) return true;
    if (pthread_create(&handle, nullptr, entry, arg) != 0) {
      LogOutput(LOG_ERROR, outputId, "cannot start a thread");
      return false;
    }
    vvplatform::NameThread(handle, "out", outputId, role);
    started = true;
    return true;
  }

  void Join() {
    if (!started) return;
    if (pthread_equal(handle, pthread_self())) {
      pthread_detach(handle);
    } else {
      pthread_join(handle, nullptr);
    }
    started = false;
  }

 private:
  pthread_t handle{};
  bool started = false;
};
