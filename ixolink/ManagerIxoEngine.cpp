/*
 * Adapts the IxoEngine interface to the program's singletons. Pull rows are stored, deleted and
 * typed through CDatabaseManager. Pull tasks are started, stopped and looked up in
 * CLiveChannelManager under TASK_IXO_PULL, keyed by the pull id converted to uint32_t.
 */
#include "ixolink/ManagerIxoEngine.h"

#include <cstdint>

#include "core/DatabaseManager.h"
#include "media/manager/LiveChannelManager.h"
#include "media/output/TaskStatus.h"

bool ManagerIxoEngine::InsertPull(const IxoPullInfo& row, int& newId) {
  return CDatabaseManager::Instance().InsertIxoPull(row, newId);
}

bool ManagerIxoEngine::DeletePull(int pullId) { return CDatabaseManager::Instance().DeleteIxoPull(pullId); }

void ManagerIxoEngine::DeleteAllPulls() { CDatabaseManager::Instance().DeleteAllIxoPull(); }

int ManagerIxoEngine::GetLiveType(int id) { return CDatabaseManager::Instance().GetLiveType(id); }

void ManagerIxoEngine::StartPull(int liveType, const std::string& url, int pullId, IxoPullInfo& row,
                                 SubStreamInfo& transcode) {
  // The pull id fills both id arguments of StartTask, and row and transcode are passed by address.
  CLiveChannelManager::Instance()->StartTask(TASK_IXO_PULL, liveType, url, static_cast<uint32_t>(pullId),
                                             static_cast<uint32_t>(pullId), &row, &transcode);
}

void ManagerIxoEngine::StopPull(int pullId) {
  CLiveChannelManager::Instance()->StopTask(static_cast<uint32_t>(pullId), TASK_IXO_PULL, 0);
}

IxoPullState ManagerIxoEngine::FindPull(int pullId) {
  // Only state and message are carried over; IxoLink reads state 0 as no relay running for the
  // pull.
  TaskStatus s = CLiveChannelManager::Instance()->FindItem(static_cast<uint32_t>(pullId), TASK_IXO_PULL);
  IxoPullState out;
  out.state = s.state;
  out.message = s.message;
  return out;
}

void ManagerIxoEngine::AddTranscodeSession(int socket) { CLiveChannelManager::Instance()->AddTranscodeSession(socket); }

IxoEngine* DefaultIxoEngine() {
  // A function-local static, built on the first call and shared for the rest of the process.
  static ManagerIxoEngine engine;
  return &engine;
}
