// Writes a PNG of every registered console window: console_screens OUTDIR [NAME...]
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <memory>

#include "console/ui/QtTranslations.h"
#include "core/DatabaseManager.h"
#include "core/Paths.h"
#include "tests/console/screens/Screens.h"
#include "tests/tools/TestUtil.h"

namespace vvscreens {

// A function-local static exists on first call, whatever order the files' static initialisers run
// in.
std::vector<Shot>& Shots() {
  static std::vector<Shot> shots;
  return shots;
}

// main sets this before any shot is built; before that ProgramFolder returns an empty string.
static std::string g_folder;
const std::string& ProgramFolder() { return g_folder; }

}  // namespace vvscreens

// Runs ms/10 rounds of event processing with a 10 ms sleep each. Settle(400) gives 40 rounds, and
// any ms under 10 does nothing.
static void Settle(int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_screens OUTDIR [NAME...]\n");
    return 2;
  }
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(console);
  // As the console does at start-up: Qt's own dialogs in Chinese.
  vvconsole::InstallQtTranslations();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  // A program folder of its own with conf/ and an empty embedded database.
  vvtest::TempDir dir("vvscreens");
  vvscreens::g_folder = dir.path();
  // The schema is loaded by shelling out to the sqlite3 command-line tool, so it must be on the
  // PATH.
  vvtest::Run("mkdir -p " + vvtest::ShellQuote(dir.file("conf")) + " && sqlite3 " +
              vvtest::ShellQuote(dir.file("velvanet.db")) + " < " +
              vvtest::ShellQuote(std::string(VV_SOURCE_DIR) + "/resources/schema_sqlite.sql"));
  SetAppDir(dir.path());
  CADODataBase db;
  if (!db.OpenAccess(dir.file("velvanet.db"))) {
    std::fprintf(stderr, "console_screens: cannot open the scratch database\n");
    return 1;
  }
  // The manager holds a pointer to the local db. It is reset to nullptr before main returns and db
  // is destroyed.
  CDatabaseManager::Instance().SetDatabase(&db);

  int failures = 0;
  for (const auto& shot : vvscreens::Shots()) {
    // Extra arguments act as a name filter: "console_screens out log_dialog" builds only the
    // log_dialog shot.
    if (argc > 2) {
      bool wanted = false;
      for (int i = 2; i < argc; ++i) wanted = wanted || shot.name == argv[i];
      if (!wanted) continue;
    }
    // The widget is owned here and deleted at the end of each iteration, which emits its destroyed
    // signal before the next shot is built.
    std::unique_ptr<QWidget> w(shot.make());
    if (!w) {
      std::fprintf(stderr, "console_screens: %s built nothing\n", shot.name.c_str());
      ++failures;
      continue;
    }
    w->show();
    w->raise();
    Settle(400);
    const QString file = out + "/" + QString::fromStdString(shot.name) + ".png";
    if (!w->grab().save(file)) {
      std::fprintf(stderr, "console_screens: cannot write %s\n", qPrintable(file));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(file));
    }
    w->close();
  }
  CDatabaseManager::Instance().SetDatabase(nullptr);
  return failures ? 1 : 0;
}
