// The settings sheet offscreen against a scratch program folder and a
// scratch autostart folder: what it writes, what it leaves alone, how a
// failed write and the connection test reach the operator.
#include <gtest/gtest.h>

#include "tests/console/ui/PumpUntil.h"
#include "tests/console/ui/ShowQuietly.h"
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "console/logic/AutoRun.h"
#include "console/logic/Prompt.h"
#include "console/logic/SetupSettings.h"
#include "console/ui/SetupSheet.h"
#include "core/IniFileEx.h"
#include "core/Paths.h"
#include "tests/tools/TestUtil.h"

using vvconsole::CSetupSheet;

namespace {

// Keeps every message the sheet shows the operator and answers every question with no, so each
// test can check exactly what reached the operator, or that nothing did.
struct RecordingPrompt : IPrompt {
  std::vector<std::string> messages;
  void Message(const std::string& text) override { messages.push_back(text); }
  bool Ask(const std::string&) override { return false; }
};

// A program folder and an autostart folder of the test's own.
class SetupSheetTest : public testing::Test {
 protected:
  // Each test gets its own folder. SetUp makes it the program folder and points XDG_CONFIG_HOME
  // into it, so both the settings file (conf/system.ini) and the autostart entry
  // (xdg/autostart/velvanet.desktop) land inside it.
  vvtest::TempDir dir{"vvsheet"};
  void SetUp() override {
    SetAppDir(dir.path());
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
  }
  // Resetting the program folder to "" sends later tests back to the default folder beside the
  // executable. Removing XDG_CONFIG_HOME keeps autostart entries of later tests out of this test's
  // folder.
  void TearDown() override {
    SetAppDir("");
    unsetenv("XDG_CONFIG_HOME");
  }
  // A new reader over the file the sheet writes, so each check reads what is on disk at that
  // moment.
  CIniFileEx Ini() { return CIniFileEx(dir.file("conf/system.ini")); }
  template <class T>
  static T* Find(QWidget* w, const char* id) {
    // The sheet's widgets are found by object name, and those names are numbers: "1103" holds the
    // host, "1091" the port, "1093" the third server field, "1" is OK, "12321" apply and "1092"
    // the connection test. The result is null when no child has that name.
    return w->findChild<T*>(QString::fromLatin1(id));
  }
};

}  // namespace

TEST_F(SetupSheetTest, OpensWithTheFileAndWritesOnlyOpenedPages) {
  // The conf folder must exist before WriteIxoServer can store the values the sheet is expected to
  // open with.
  vvtest::Run("mkdir -p " + vvtest::ShellQuote(dir.file("conf")));
  CIniFileEx ini = Ini();
  setup::WriteIxoServer(ini, {"10.0.0.5", 7000, "k1"});
  RecordingPrompt prompt;
  CSetupSheet sheet(QStringLiteral("设置"), nullptr, &prompt);
  vvuitest::ShowQuietly(&sheet);
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("设置"));
  EXPECT_EQ(sheet.Tabs()->tabText(0), QStringLiteral("IXO服务器设置"));
  EXPECT_EQ(sheet.Tabs()->tabText(1), QStringLiteral("启动设置"));
  EXPECT_EQ(Find<QLineEdit>(&sheet, "1103")->text(), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(Find<QLineEdit>(&sheet, "1091")->text(), QStringLiteral("7000"));
  EXPECT_EQ(Find<QLineEdit>(&sheet, "1093")->text(), QStringLiteral("k1"));

  Find<QLineEdit>(&sheet, "1103")->setText(QStringLiteral("10.0.0.6"));
  Find<QLineEdit>(&sheet, "1091")->setText(QStringLiteral("7001"));
  // OK takes the edited host and port, stores them and hides the sheet without any message.
  Find<QPushButton>(&sheet, "1")->click();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(ini.GetString("IXO_SETUP", "HOST"), "10.0.0.6");
  EXPECT_EQ(ini.GetString("IXO_SETUP", "PORT"), "7001");
  // The start-up page was never opened: nothing of it was written.
  std::vector<std::string> keys;
  // An empty key list shows that OK left the START_OPTION section out of the file.
  ini.GetKeyNames("START_OPTION", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(vvconsole::IsAutoRunEnabled());
}

TEST_F(SetupSheetTest, StartupPageSetsAutoForwardAndAutorun) {
  RecordingPrompt prompt;
  {
    CSetupSheet sheet(QStringLiteral("设置"), nullptr, &prompt);
    vvuitest::ShowQuietly(&sheet);
    // Opening the start-up page is what lets its check boxes be written when the sheet is applied.
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(Find<QCheckBox>(&sheet, "1076")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(&sheet, "1079")->isChecked());
    Find<QCheckBox>(&sheet, "1076")->setChecked(true);
    Find<QCheckBox>(&sheet, "1079")->setChecked(true);
    // Changing a check box enables apply. Pressing apply stores the change, keeps the sheet open
    // and disables apply again until the next change.
    EXPECT_TRUE(Find<QPushButton>(&sheet, "12321")->isEnabled());
    Find<QPushButton>(&sheet, "12321")->click();  // apply keeps the sheet open
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(Find<QPushButton>(&sheet, "12321")->isEnabled());
  }
  // conf/ was missing: it is made.
  EXPECT_EQ(Ini().GetString("START_OPTION", "AUTO_FORWARD"), "1");
  EXPECT_TRUE(vvconsole::IsAutoRunEnabled());
  // The autostart entry must name the program inside the scratch program folder.
  std::string entry = vvtest::ReadFileText(dir.file("xdg/autostart/velvanet.desktop"));
  EXPECT_NE(entry.find(dir.path() + "/velvanet"), std::string::npos) << entry;
  {
    // A second sheet shows the stored state as checked. Unchecking both boxes and pressing OK
    // turns AUTO_FORWARD back to 0 and removes autorun.
    CSetupSheet sheet(QStringLiteral("设置"), nullptr, &prompt);
    vvuitest::ShowQuietly(&sheet);
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_TRUE(Find<QCheckBox>(&sheet, "1076")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(&sheet, "1079")->isChecked());
    Find<QCheckBox>(&sheet, "1076")->setChecked(false);
    Find<QCheckBox>(&sheet, "1079")->setChecked(false);
    Find<QPushButton>(&sheet, "1")->click();
    EXPECT_FALSE(sheet.isVisible());
  }
  EXPECT_EQ(Ini().GetString("START_OPTION", "AUTO_FORWARD"), "0");
  EXPECT_FALSE(vvconsole::IsAutoRunEnabled());
  EXPECT_TRUE(prompt.messages.empty());
}

// Each case leads to exactly one message and leaves the sheet open. A "conf" that is a plain file
// makes the settings file impossible to write, giving kWriteFailed. An empty port asks for an
// integer. Ports 99999, 65536 and 0 are out of range, and so is "000000000", which reads as 0.
// 99999 is refused even with no host.
TEST_F(SetupSheetTest, FailedWriteOrBadPortKeepsTheSheetOpen) {
  struct Case {
    const char* port;
    bool confIsAFile;
    const char* message;
    const char* host;
  } cases[] = {
      {"8000", true, setup::kWriteFailed, ""},
      {"", false, "请输入一个整数。", ""},
      {"99999", false, setup::kPortOutOfRange, "127.0.0.1"},
      {"65536", false, setup::kPortOutOfRange, "127.0.0.1"},
      {"99999", false, setup::kPortOutOfRange, ""},
      {"0", false, setup::kPortOutOfRange, "127.0.0.1"},
      {"000000000", false, setup::kPortOutOfRange, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // Each case starts with no conf folder, so what an earlier case stored cannot be mistaken for
    // a write.
    vvtest::Run("rm -rf " + vvtest::ShellQuote(dir.file("conf")));
    if (c.confIsAFile) vvtest::Run("touch " + vvtest::ShellQuote(dir.file("conf")));
    RecordingPrompt prompt;
    CSetupSheet sheet(QStringLiteral("设置"), nullptr, &prompt);
    vvuitest::ShowQuietly(&sheet);
    Find<QLineEdit>(&sheet, "1103")->setText(QString::fromLatin1(c.host));
    Find<QLineEdit>(&sheet, "1091")->setText(QString::fromLatin1(c.port));
    Find<QPushButton>(&sheet, "1")->click();
    EXPECT_TRUE(sheet.isVisible()) << c.port;
    ASSERT_EQ(prompt.messages.size(), 1u) << c.port;
    EXPECT_EQ(prompt.messages[0], c.message);
    // Nothing was stored.
    if (!c.confIsAFile) {
      EXPECT_EQ(Ini().GetString("IXO_SETUP", "PORT"), "") << c.port;
    }
  }
  vvtest::Run("rm -rf " + vvtest::ShellQuote(dir.file("conf")));
}

// The edges of the port range are stored, and so is 0 while no server is
// set up at all (the fresh file's values).
TEST_F(SetupSheetTest, PortRangeEdgesAreStored) {
  struct Case {
    const char* host;
    const char* port;
  } cases[] = {{"127.0.0.1", "1"}, {"127.0.0.1", "65535"}, {"", "0"}};
  for (const Case& c : cases) {
    RecordingPrompt prompt;
    CSetupSheet sheet(QStringLiteral("设置"), nullptr, &prompt);
    vvuitest::ShowQuietly(&sheet);
    Find<QLineEdit>(&sheet, "1103")->setText(QString::fromLatin1(c.host));
    Find<QLineEdit>(&sheet, "1091")->setText(QString::fromLatin1(c.port));
    Find<QPushButton>(&sheet, "1")->click();
    EXPECT_FALSE(sheet.isVisible()) << c.port;
    EXPECT_TRUE(prompt.messages.empty()) << c.port;
    // The port is stored as the text typed, for example "65535".
    EXPECT_EQ(Ini().GetString("IXO_SETUP", "PORT"), c.port);
    EXPECT_EQ(Ini().GetString("IXO_SETUP", "HOST"), c.host);
  }
}

TEST_F(SetupSheetTest, ConnectionTestAnswersThroughTheWindowThread) {
  int open = 0;
  // A listening socket on the loopback; its port is written into open. It answers the connected
  // case and is closed at the end.
  int lfd = vvtest::ListenLoopback(&open);
  ASSERT_GE(lfd, 0);
  struct Case {
    const char* host;
    QString port;
    const char* message;
  } cases[] = {
      {"127.0.0.1", QStringLiteral("0"), setup::kFillInParameters},
      {"", QStringLiteral("80"), setup::kFillInParameters},
      {"127.0.0.1", QStringLiteral("70000"), setup::kFillInParameters},
      {"127.0.0.1", QString::number(open), setup::kConnected},
      {"127.0.0.1", QString::number(vvtest::FreePort()), setup::kNotConnected},
      {"localhost", QString::number(open), setup::kNotConnected},
  };
  for (const Case& c : cases) {
    RecordingPrompt prompt;
    CSetupSheet sheet(QStringLiteral("设置"), nullptr, &prompt);  // not shown: nothing is painted
    Find<QLineEdit>(&sheet, "1103")->setText(QString::fromLatin1(c.host));
    Find<QLineEdit>(&sheet, "1091")->setText(c.port);
    Find<QPushButton>(&sheet, "1092")->click();
    // The answer comes back through the event loop, so the loop is pumped until the prompt holds a
    // message. The assertion ends the run if none arrives.
    ASSERT_TRUE(vvuitest::PumpUntil([&] { return !prompt.messages.empty(); })) << c.host << ":" << c.port.toStdString();
    EXPECT_EQ(prompt.messages[0], c.message);
    // Once answered, the test button is usable again and the page reports no test running.
    EXPECT_TRUE(Find<QPushButton>(&sheet, "1092")->isEnabled());
    EXPECT_FALSE(sheet.IxoPage()->TestRunning());
  }
  // A sheet closed while its test still runs goes away cleanly.
  {
    RecordingPrompt prompt;
    auto* sheet = new CSetupSheet(QStringLiteral("设置"), nullptr, &prompt);
    Find<QLineEdit>(sheet, "1103")->setText(QStringLiteral("127.0.0.1"));
    Find<QLineEdit>(sheet, "1091")->setText(QString::number(open));
    Find<QPushButton>(sheet, "1092")->click();
    // The sheet is deleted while its test may still be running. The events processed afterwards
    // must not deliver an answer to the prompt.
    delete sheet;
    QApplication::processEvents();
    EXPECT_TRUE(prompt.messages.empty());
  }
  close(lfd);
}
