/*
 * Runs the console's start-up and its engines' start and stop, with no windows of its own.
 * BeginProgram sets up the log file, the FFmpeg log hook and the crash dumps first.
 * ConsoleStartup::Run then takes the single-instance lock, reads the DBCONF choice from the config
 * file and opens the connection into its own db_, which it hands to the database manager. After
 * that it applies AUTO_FORWARD, clears stale slice folders, and only then has the host build, show
 * and start. At shutdown, StopIxoLink runs before StopEngines.
 */
#include "console/logic/Startup.h"

#include "console/logic/FrameModel.h"
#include "core/DatabaseManager.h"
#include "core/IniFileEx.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "ixolink/IxoLink.h"
#include "media/codec/FfmpegLog.h"
#include "media/manager/LiveChannelManager.h"
#include "media/output/StreamOutput.h"
#include "platform/CrashHandler.h"

namespace vvconsole {

// Both paths are joined to ProgramDirectory() with no separator, so they rely on it ending in one.
std::string LogFilePath() { return ProgramDirectory() + "Velvanet.log"; }
std::string DumpFolderPath() { return ProgramDirectory() + "dump/"; }

void BeginProgram() {
  SetLogFileName(LogFilePath());
  LogDebug("Velvanet start");
  InstallFfmpegLog();
  InstallCrashHandler(DumpFolderPath());
}

// A missing key takes the same default as the DatabaseChoice field, so a file with no DBCONF
// section gives option 0, the embedded database file.
DatabaseChoice ReadDatabaseChoice(const CIniFileEx& ini) {
  DatabaseChoice c;
  c.option = ini.GetInt("DBCONF", "DB_OPTION", 0);
  c.server = ini.GetString("DBCONF", "DB_IP", "127.0.0.1");
  c.name = ini.GetString("DBCONF", "DB_NAME", "velvanet");
  c.user = ini.GetString("DBCONF", "DB_USERNAME", "");
  c.password = ini.GetString("DBCONF", "DB_PASSWORD", "");
  return c;
}

std::string EmbeddedDatabasePath() { return ProgramDirectory() + "velvanet.db"; }

bool OpenDatabase(const DatabaseChoice& choice, CADODataBase& db) {
  // Only option 0 selects the embedded file; any other value, negative ones included, goes to the
  // server with the configured credentials.
  if (choice.option == 0) return db.OpenAccess(EmbeddedDatabasePath());
  return db.OpenMySql(choice.server, choice.name, choice.user, choice.password);
}

bool ApplyAutoForward(const CIniFileEx& ini) {
  // Returns false without touching any task when the key is missing or false.
  if (!ini.GetBool("START_OPTION", "AUTO_FORWARD", false)) return false;
  CDatabaseManager::Instance().SetAllForwardTasksStatus();
  return true;
}

StartupResult ConsoleStartup::Run(IPrompt& prompt, IStartupHost& host, const std::string& lockPath) {
  // A lock that cannot be used at all is logged, and start-up goes on as if it had been acquired.
  switch (lock_.Acquire(lockPath)) {
    case SingleInstanceLock::kAcquired:
      break;
    case SingleInstanceLock::kHeld:
      prompt.Message(kAlreadyRunning);
      return StartupResult::kAlreadyRunning;
    case SingleInstanceLock::kFailed:
      // No way to tell: this copy runs rather than none.
      LogWarn("cannot use the instance lock %s", lockPath.c_str());
      break;
  }
  CIniFileEx ini(GetConfigPath());
  DatabaseChoice choice = ReadDatabaseChoice(ini);
  // On failure db_ is never handed to the manager and nothing of the frame or engines is created.
  if (!OpenDatabase(choice, db_)) {
    LogError("cannot open the database (DB_OPTION %d): %s", choice.option, db_.GetLastError().c_str());
    prompt.Message(kDatabaseFailed);
    return StartupResult::kDatabaseFailed;
  }
  CDatabaseManager::Instance().SetDatabase(&db_);
  // This comes only after SetDatabase, so the status update goes through the connection just
  // opened.
  if (ApplyAutoForward(ini)) LogInfo("AUTO_FORWARD: every forward task marked running");
  // Nothing runs yet: slices left by tasks of an earlier run are stale.
  StreamOutput::RemoveIdleSliceFolders();
  // A frame failure returns without a message from here, and the engines are not started.
  if (!host.CreateFrame()) return StartupResult::kFrameFailed;
  host.ShowFrame();
  host.StartEngines();
  return StartupResult::kStarted;
}

void StartEngines() {
  // The result is discarded; the call is made so the manager exists before the link starts.
  CLiveChannelManager::Instance();
  IxoLink::Instance().Start();
}

void StopIxoLink() { IxoLink::Instance().Stop(); }

void StopEngines() { CLiveChannelManager::Instance()->Shutdown(); }

}  // namespace vvconsole
