/*
 * Keeps the manager's recording schedule: a map from task id to an owned RecordTaskInfo, guarded
 * by the schedule mutex. The console fills it through AddSchedule, SetScheduleType and
 * RemoveSchedule, and the schedule thread first seeds it from the database rows of each source
 * type. Once a second, each pass drops the entries whose recordType is no longer 0. It compares
 * every other entry's window with the state of its output, starting idle tasks through a posted
 * request and stopping running ones directly.
 */
#include "media/manager/RecordSchedule.h"

#include <deque>
#include <vector>

#include "core/DatabaseManager.h"
#include "media/manager/LiveChannelManager.h"

bool InRecordWindow(const std::string& startTime, const std::string& endTime, const std::string& daysOfWeek,
                    const LocalTime& now) {
  // Both bounds and the clock are compared as plain strings, so all three must share one
  // fixed-width format. The day check is a substring search: weekday 3 gives "3", which is found
  // in "1,3,5".
  std::string clock = FormatClockText(now);
  std::string day = std::to_string(now.weekday);
  return startTime <= clock && clock <= endTime && daysOfWeek.find(day) != std::string::npos;
}

// ------------------------------------------------- the manager's schedule

void CLiveChannelManager::AddSchedule(uint32_t id, RecordTaskInfo* record) {
  // The map owns what it stores. For a new id the record itself is kept; for a known id its fields
  // are copied into the stored record, which the pass may be reading.
  if (!record) return;
  RecordTaskInfo* surplus = nullptr;
  pthread_mutex_lock(&scheduleMutex);
  auto it = schedule.find(id);
  if (it == schedule.end()) {
    schedule[id] = record;
  } else {
    RecordTaskInfo* stored = it->second;
    stored->url = record->url;
    stored->days_of_week = record->days_of_week;
    stored->endTime = record->endTime;
    stored->startTime = record->startTime;
    stored->fileType = record->fileType;
    stored->recordType = record->recordType;
    stored->saveFolder = record->saveFolder;
    stored->status = record->status;
    surplus = record;
  }
  pthread_mutex_unlock(&scheduleMutex);
  // The passed record is deleted only after the unlock. Deleting null is a no-op when the record
  // was stored.
  delete surplus;
}

// Only recordType is copied and the record is not taken. A non-zero type makes the next pass
// delete the entry.
void CLiveChannelManager::SetScheduleType(uint32_t id, const RecordTaskInfo* record) {
  if (!record) return;
  pthread_mutex_lock(&scheduleMutex);
  auto it = schedule.find(id);
  if (it != schedule.end()) it->second->recordType = record->recordType;
  pthread_mutex_unlock(&scheduleMutex);
}

void CLiveChannelManager::RemoveSchedule(uint32_t id) {
  RecordTaskInfo* gone = nullptr;
  pthread_mutex_lock(&scheduleMutex);
  auto it = schedule.find(id);
  if (it != schedule.end()) {
    gone = it->second;
    schedule.erase(it);
  }
  pthread_mutex_unlock(&scheduleMutex);
  // The record is deleted outside the mutex; an unknown id deletes nothing.
  delete gone;
}

void* CLiveChannelManager::ScheduleThreadStart(void* self) {
  static_cast<CLiveChannelManager*>(self)->ScheduleThread();
  return nullptr;
}

void CLiveChannelManager::ScheduleThread() {
  CDatabaseManager& db = CDatabaseManager::Instance();
  for (LiveSourceType type : {LIVE_TYPE_DEVICE, LIVE_TYPE_NET, LIVE_TYPE_FILE, LIVE_TYPE_SUBSTREAM}) {
    std::deque<RecordTaskInfo*> tasks;
    db.GetScheduledRecordTasks(tasks, type);
    // An entry the console added or changed since this thread started is
    // newer than the rows just read: a task stopped by hand meanwhile would
    // otherwise become scheduled again.
    for (RecordTaskInfo* task : tasks) {
      pthread_mutex_lock(&scheduleMutex);
      // emplace keeps an entry that is already present, so the row just read is the one discarded.
      bool known = !schedule.emplace(static_cast<uint32_t>(task->id), task).second;
      pthread_mutex_unlock(&scheduleMutex);
      if (known) delete task;
    }
  }
  while (!stopFlag) {
    RunSchedulePass(RecordClock::Now());
    SleepWhileRunning(1000);
  }
}

void CLiveChannelManager::RunSchedulePass(const LocalTime& now) {
  CDatabaseManager& db = CDatabaseManager::Instance();
  std::vector<uint32_t> toStop;
  pthread_mutex_lock(&scheduleMutex);
  for (auto it = schedule.begin(); it != schedule.end();) {
    RecordTaskInfo* task = it->second;
    // An entry whose recordType is no longer 0 leaves the schedule here, which is how
    // SetScheduleType ends scheduling.
    if (task->recordType != 0) {
      delete task;
      it = schedule.erase(it);
      continue;
    }
    uint32_t id = it->first;
    bool inside = InRecordWindow(task->startTime, task->endTime, task->days_of_week, now);
    // State 0 is FindItem's default when no record output runs for the id.
    int state = FindItem(id, TASK_RECORD).state;
    if (inside && state == 0) {
      // The request is posted only when the status row was written. A failed write leaves the
      // state unchanged, so the next pass tries again.
      if (db.UpdateTaskStatus(id, TASK_RECORD, 1)) {
        PostRequest(new TaskRequest(id, TASK_RECORD, 1));
        db.SetLiveObject(id, 1);
      }
    } else if (!inside && state != 0) {
      if (db.UpdateTaskStatus(id, TASK_RECORD, 0)) {
        toStop.push_back(id);
        db.SetLiveObject(id, 0);
      }
    }
    ++it;
  }
  pthread_mutex_unlock(&scheduleMutex);
  // Stopping a recording writes its trailer; the console's AddSchedule and
  // RemoveSchedule need not wait for that.
  for (uint32_t id : toStop) StopTask(id, TASK_RECORD, 0);
}
