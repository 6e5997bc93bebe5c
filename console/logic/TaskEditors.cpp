/*
 * Form logic behind the forward-task and record-task dialogs, kept apart from any window. Load
 * fills the public fields, from a stored task row when editing or from defaults for a new task.
 * The dialog then edits those fields directly. Submit checks them, reports the first problem
 * through IPrompt, turns them into a row with BuildRow, and updates or inserts it through the
 * database manager, keeping a new id in taskId. Load must run before Submit, because the values it
 * remembers decide the duplicate check and, for records, whether the engine must be told that a
 * schedule was dropped.
 */
#include "console/logic/TaskEditors.h"

#include <algorithm>
#include <cstdio>

#include "console/logic/SourceEditors.h"
#include "core/DatabaseManager.h"
#include "core/IniFileEx.h"
#include "core/Paths.h"
#include "media/manager/LiveChannelManager.h"

using vvforms::CheckRange;
using vvforms::kDatabaseWriteFailed;

// ---------------------------------------------------------------- forward

void ForwardTaskEditor::Load(bool edit, int live, int task) {
  editMode = edit;
  liveId = live;
  taskId = task;
  if (!editMode) return;
  ForwardTaskInfo row;
  if (!CDatabaseManager::Instance().GetForwardTask(row, task)) return;
  forwardUrl = row.forward_url;
  // loadedUrl keeps the stored address so that an edit which keeps its own URL is not taken for a
  // duplicate of itself.
  loadedUrl = row.forward_url;
  delayEnabled = row.buffer_enabled == 1;
  delaySeconds = row.buffer_time;
  sliceSeconds = row.slice_seconds;
  // Any stored buffer type other than 1 is shown as the memory buffer, 0.
  bufferType = row.buffer_type == 1 ? 1 : 0;
  // The task's own live item replaces the one passed in.
  liveId = row.live_id;
}

ForwardTaskInfo ForwardTaskEditor::BuildRow() const {
  ForwardTaskInfo row;
  row.id = taskId;
  row.live_id = liveId;
  row.forward_url = forwardUrl;
  row.buffer_enabled = delayEnabled ? 1 : 0;
  row.buffer_time = static_cast<int>(delaySeconds);
  row.buffer_type = bufferType;
  row.slice_seconds = static_cast<int>(sliceSeconds);
  // A saved row is always written as not running; starting is a separate step.
  row.status = 0;
  return row;
}

bool ForwardTaskEditor::Submit(IPrompt& prompt) {
  // Both ranges are checked before any other rule; a failed check returns false here without a
  // message of its own.
  if (!CheckRange(prompt, delaySeconds, 0, vvforms::kMaxDelaySeconds) ||
      !CheckRange(prompt, sliceSeconds, 0, vvforms::kMaxInt))
    return false;
  if (forwardUrl.empty()) {
    prompt.Message("参数没有填写完整");
    return false;
  }
  // These rules apply only when the delay is on. For example, delay 40 with the memory buffer is
  // refused. With the file buffer, delay 40 and slice 10 passes, slice 5 is under the minimum, and
  // slice 40 is refused because it is not less than the delay.
  if (delayEnabled) {
    if (delaySeconds == 0) {
      prompt.Message("延时时间不正确");
      return false;
    }
    if (delaySeconds > 30 && bufferType == 0) {
      prompt.Message("超过30秒不能使用内存缓存");
      return false;
    }
    if (bufferType == 1 && sliceSeconds < 10) {
      prompt.Message("文件切片时间不能少于10秒");
      return false;
    }
    if (bufferType == 1 && sliceSeconds >= delaySeconds) {
      prompt.Message("文件切片时间必须小于延时时间");
      return false;
    }
  }
  ForwardTaskInfo row = BuildRow();
  CDatabaseManager& db = CDatabaseManager::Instance();
  bool found = false;
  // A match blocks the save only when the URL differs from the loaded one; for a new task
  // loadedUrl is empty, so any match blocks it. If the lookup itself fails, the save goes ahead.
  if (db.FindForwardTask(row, found) && found && forwardUrl != loadedUrl) {
    prompt.Message("该地址已经存在");
    return false;
  }
  bool stored;
  if (editMode) {
    stored = db.UpdateForwardTask(row, taskId);
  } else {
    int newId = 0;
    stored = db.InsertForwardTask(row, newId, db.GetLiveType(liveId));
    // taskId changes only on a successful insert.
    if (stored) taskId = newId;
  }
  if (!stored) {
    prompt.Message(kDatabaseWriteFailed);
    return false;
  }
  return true;
}

// ----------------------------------------------------------------- record

std::string RecordTaskEditor::Clock::Text() const {
  char text[32];
  // Each field is padded to two digits, so 7, 5, 0 gives "07:05:00". The fixed width lets Submit
  // compare times as plain strings.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

namespace {

// All three fields must be read and lie in range; otherwise the caller's fallback is kept. For
// example, "24:00:00" keeps the fallback and "8:30:00" gives 8, 30, 0.
RecordTaskEditor::Clock ParseClock(const std::string& text, RecordTaskEditor::Clock fallback) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 ||
      s > 59)
    return fallback;
  return {h, m, s};
}

}  // namespace

void RecordTaskEditor::Load(bool edit, int live, int task, const std::string& settingsPath) {
  editMode = edit;
  liveId = live;
  taskId = task;
  if (!editMode) {
    // A new task takes its folder and file type from the RECORD section of the settings file; a
    // file type outside 0..2 falls back to 1.
    CIniFileEx ini(settingsPath);
    path = ini.GetString("RECORD", "DEFAULT_PATH", "");
    fileType = ini.GetInt("RECORD", "DEFAULT_FILE_TYPE", 1);
    if (fileType < 0 || fileType > 2) fileType = 1;
    return;
  }
  RecordTaskInfo row;
  if (!CDatabaseManager::Instance().GetRecordTask(row, task)) return;
  // These stored values are kept for the duplicate check and for spotting a scheduled task made
  // manual.
  loadedFileType = row.fileType;
  loadedFolder = row.saveFolder;
  loadedRecordType = row.recordType;
  fileModes.selected = std::clamp(row.fileMod, 0, 1);
  folderModes.selected = std::clamp(row.direMod, 0, 1);
  path = row.saveFolder;
  mark = row.name;
  fileType = std::clamp(row.fileType, 0, 2);
  // Any nonzero stored type is shown as 1, the manual start.
  startType = row.recordType == 0 ? 0 : 1;
  // Day d is ticked when the digit d+1 appears anywhere in the text, so "1;3;7" ticks days 0, 2
  // and 6.
  for (int d = 0; d < 7; ++d) days[d] = row.days_of_week.find(std::to_string(d + 1)) != std::string::npos;
  start = ParseClock(row.startTime, start);
  end = ParseClock(row.endTime, end);
  liveId = row.live_id;
}

// Builds the reverse of what Load reads: days 0 and 2 give "1;3", and no days give "".
std::string RecordTaskEditor::DaysOfWeek() const {
  std::string text;
  for (int d = 0; d < 7; ++d) {
    if (!days[d]) continue;
    if (!text.empty()) text += ";";
    text += std::to_string(d + 1);
  }
  return text;
}

RecordTaskInfo RecordTaskEditor::BuildRow() const {
  RecordTaskInfo row;
  row.id = taskId;
  row.live_id = liveId;
  row.status = 0;
  row.fileType = fileType;
  row.recordType = startType;
  row.saveFolder = path;
  row.name = mark;
  // A negative selection, meaning nothing chosen, is stored as 0.
  row.fileMod = std::max(fileModes.selected, 0);
  row.direMod = std::max(folderModes.selected, 0);
  row.startTime = start.Text();
  row.endTime = end.Text();
  row.days_of_week = DaysOfWeek();
  return row;
}

bool RecordTaskEditor::Submit(IPrompt& prompt) {
  if (path.empty()) {
    prompt.Message("参数没有填写完整");
    return false;
  }
  // The mark is put in front of file names inside the record folder.
  if (mark.find('/') != std::string::npos || mark.find("..") != std::string::npos) {
    prompt.Message("文件标识不能包含\"/\"或\"..\"");
    return false;
  }
  // A relative folder lies in the program folder, with the rest of what the
  // program keeps; the row holds the folder the files are written to.
  path = InProgramFolder(path);
  RecordTaskInfo row = BuildRow();
  // For a scheduled start the window must not cross midnight: 08:00:00 to 17:30:00 passes, while
  // 22:00:00 to 02:00:00 or equal times are refused.
  if (startType == 0 && !(row.startTime < row.endTime)) {
    prompt.Message("时间设置不正确");
    return false;
  }
  CDatabaseManager& db = CDatabaseManager::Instance();
  bool found = false;
  // A match is allowed only when both the file type and the folder are the ones loaded.
  if (db.FindRecordTask(row, found) && found && !(loadedFileType == fileType && loadedFolder == path)) {
    prompt.Message("该地址已经存在");
    return false;
  }
  bool stored;
  if (editMode) {
    stored = db.UpdateRecordTask(row, taskId);
  } else {
    int newId = 0;
    stored = db.InsertRecordTask(row, newId, db.GetLiveType(liveId));
    if (stored) taskId = newId;
  }
  if (!stored) {
    prompt.Message(kDatabaseWriteFailed);
    return false;
  }
  // Only a change from scheduled to manual is reported here, with the row's id set to the saved
  // task. The hook, when set, replaces the call to the live-channel manager.
  if (editMode && loadedRecordType == 0 && row.recordType != 0) {
    row.id = taskId;
    if (scheduleTypeChanged)
      scheduleTypeChanged(taskId, row);
    else
      CLiveChannelManager::Instance()->SetScheduleType(static_cast<uint32_t>(taskId), &row);
  }
  return true;
}
