/*
 * Builds the settings dialog's two pages and writes their fields to the configuration file. Each
 * page fills its controls from the file the first time it is shown and marks itself visited.
 * CSetupSheet::Apply writes only the visited pages, the Ixo page first, and stops at the first
 * failure with that page's tab brought forward. User edits emit Changed, which enables the Apply
 * button, and OK runs the same Apply and closes only when it succeeds. The Ixo page's connection
 * test runs on its own thread and posts its outcome back to the window's thread.
 */
#include "console/ui/SetupSheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/logic/AutoRun.h"
#include "console/logic/SetupSettings.h"
#include "console/ui/ConsoleWindows.h"
#include "console/ui/MainThreadCall.h"
#include "console/ui/MessageBox.h"
#include "core/IniFileEx.h"
#include "core/Log.h"
#include "core/Paths.h"

namespace vvconsole {

namespace {
// Longest wait of the connection test.
constexpr int kTestTimeoutMs = 5000;
// Shown when the port field does not parse as a number.
const char* const kNotAnInteger = "请输入一个整数。";
}  // namespace

// ---------------------------------------------------------------- Ixo page

CIxoPullStreamSetupPage::CIxoPullStreamSetupPage(IPrompt* prompt, QWidget* parent)
    : QWidget(parent), prompt_(prompt) {
  setObjectName(QStringLiteral("192"));
  host_ = new QLineEdit(this);
  host_->setObjectName(QStringLiteral("1103"));
  port_ = new QLineEdit(this);
  port_->setObjectName(QStringLiteral("1091"));
  // The pattern allows an empty field and up to nine digits, so values such as 99999 get past
  // typing; OnApply does the range check.
  port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), port_));
  key_ = new QLineEdit(this);
  key_->setObjectName(QStringLiteral("1093"));
  test_ = new QPushButton(QStringLiteral("测试连接"), this);
  test_->setObjectName(QStringLiteral("1092"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("IXO服务器地址："), host_);
  form->addRow(QStringLiteral("IXO服务器端口："), port_);
  form->addRow(QStringLiteral("IXO密钥："), key_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(new QLabel(QStringLiteral("修改后需要重启生效"), this));
  buttons->addStretch(1);
  buttons->addWidget(test_);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(buttons);
  top->addStretch(1);

  // textEdited fires only on the operator's typing, not on the setText calls in Load, so filling
  // the page does not enable Apply.
  for (QLineEdit* e : {host_, port_, key_}) connect(e, &QLineEdit::textEdited, this, &CIxoPullStreamSetupPage::Changed);
  connect(test_, &QPushButton::clicked, this, &CIxoPullStreamSetupPage::OnTestConnect);
}

CIxoPullStreamSetupPage::~CIxoPullStreamSetupPage() {
  // The test ends within its time-out; its answer then finds no page.
  if (tester_.joinable()) tester_.join();
}

// Opening the tab is what makes OnApply count for this page; a page never shown leaves its
// settings in the file untouched.
void CIxoPullStreamSetupPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  visited_ = true;
  Load();
}

void CIxoPullStreamSetupPage::Load() {
  // The guard keeps a second visit to the tab from overwriting edits that have not been applied
  // yet.
  if (loaded_) return;
  loaded_ = true;
  CIniFileEx ini(GetConfigPath());
  setup::IxoServer s = setup::ReadIxoServer(ini);
  host_->setText(QString::fromStdString(s.host));
  port_->setText(QString::number(s.port));
  key_->setText(QString::fromStdString(s.key));
}

bool CIxoPullStreamSetupPage::OnApply() {
  setup::IxoServer s;
  // The port is parsed before anything else, so a non-numeric port fails here before the range
  // check runs.
  if (!setup::ParsePortField(port_->text().toStdString(), s.port)) {
    prompt_->Message(kNotAnInteger);
    port_->setFocus();
    return false;
  }
  // Host and key are filled in before IxoPortStorable because its verdict depends on the host: per
  // the header, port 0 is accepted only when the host is empty.
  s.host = host_->text().toStdString();
  s.key = key_->text().toStdString();
  if (!setup::IxoPortStorable(s)) {
    prompt_->Message(setup::kPortOutOfRange);
    port_->setFocus();
    port_->selectAll();
    return false;
  }
  CIniFileEx ini(GetConfigPath());
  // A write failure is logged with the file's path and also reported to the operator.
  if (!setup::WriteIxoServer(ini, s)) {
    LogError("cannot write the Ixo settings to %s", ini.GetPath().c_str());
    prompt_->Message(setup::kWriteFailed);
    return false;
  }
  return true;
}

void CIxoPullStreamSetupPage::OnTestConnect() {
  // Ignores clicks while a test is still running, since testing_ is only cleared once the result
  // arrives on the window's thread.
  if (testing_) return;
  std::string host = host_->text().toStdString();
  int port = 0;
  // A port that does not parse becomes 0; for example "abc" becomes 0 and falls into the fill-in
  // message below.
  if (!setup::ParsePortField(port_->text().toStdString(), port)) port = 0;
  if (host.empty() || port <= 0 || port > 65535) {
    prompt_->Message(setup::kFillInParameters);
    // TestFinished is emitted for this rejection too, so a listener receives an outcome for every
    // click.
    emit TestFinished(QString::fromUtf8(setup::kFillInParameters));
    return;
  }
  // A std::thread must be joined before it is assigned again, because assigning over a joinable
  // thread terminates the program.
  if (tester_.joinable()) tester_.join();  // the previous test has reported: it is over
  testing_ = true;
  test_->setEnabled(false);
  // host and port are copied into the thread, so the worker never reads the line edits off the
  // window's thread.
  tester_ = std::thread([this, host, port] {
    std::string text = setup::TestConnection(host, port, kTestTimeoutMs);
    // The page outlives this thread (its destructor joins it), so the
    // queued call always has its receiver.
    PostToMainThread(this, [this, text] {
      // Runs on the window's thread: clears the running flag, enables the button again and reports
      // the text.
      testing_ = false;
      test_->setEnabled(true);
      prompt_->Message(text);
      emit TestFinished(QString::fromStdString(text));
    });
  });
}

// ---------------------------------------------------------------- start-up page

CStartupOptionPage::CStartupOptionPage(IPrompt* prompt, QWidget* parent) : QWidget(parent), prompt_(prompt) {
  setObjectName(QStringLiteral("170"));
  autoRun_ = new QCheckBox(QStringLiteral("程序随系统启动而自动运行"), this);
  autoRun_->setObjectName(QStringLiteral("1076"));
  autoForward_ = new QCheckBox(QStringLiteral("启动后自动启动所有转发流"), this);
  autoForward_->setObjectName(QStringLiteral("1079"));
  auto* top = new QVBoxLayout(this);
  top->addWidget(autoRun_);
  top->addWidget(autoForward_);
  top->addStretch(1);
  connect(autoRun_, &QCheckBox::toggled, this, &CStartupOptionPage::Changed);
  connect(autoForward_, &QCheckBox::toggled, this, &CStartupOptionPage::Changed);
}

void CStartupOptionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  visited_ = true;
  Load();
}

void CStartupOptionPage::Load() {
  if (loaded_) return;
  loaded_ = true;
  CIniFileEx ini(GetConfigPath());
  // The blockers stop setChecked from emitting toggled, so loading the saved state does not
  // trigger Changed or enable Apply.
  QSignalBlocker a(autoRun_), b(autoForward_);
  // The autorun box reflects the system's current autorun state; only the auto-forward box comes
  // from the configuration file.
  autoRun_->setChecked(IsAutoRunEnabled());
  autoForward_->setChecked(setup::ReadAutoForward(ini));
}

bool CStartupOptionPage::OnApply() {
  bool on = autoRun_->isChecked();
  // Unticking with nothing set up leaves things as they are.
  if (on || IsAutoRunEnabled()) {
    // A failure to set up or remove autorun is only logged and does not make Apply fail.
    if (!SetAutoRun(on, ProgramExecutablePath())) LogWarn("cannot %s autorun", on ? "set up" : "remove");
  }
  CIniFileEx ini(GetConfigPath());
  if (!setup::WriteAutoForward(ini, autoForward_->isChecked())) {
    LogError("cannot write AUTO_FORWARD to %s", ini.GetPath().c_str());
    prompt_->Message(setup::kWriteFailed);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the sheet

CSetupSheet::CSetupSheet(const QString& caption, QWidget* parent, IPrompt* prompt) : QDialog(parent) {
  // When no prompt is given, the sheet creates a message-box prompt of its own and deletes it in
  // the destructor.
  if (!prompt) prompt = ownPrompt_ = new MessageBoxPrompt(this);
  prompt_ = prompt;
  setWindowTitle(caption);
  tabs_ = new QTabWidget(this);
  // The start-up page is created first but added second, so the Ixo page is tab 0 and becomes
  // current.
  startup_ = new CStartupOptionPage(prompt_, tabs_);
  ixo_ = new CIxoPullStreamSetupPage(prompt_, tabs_);
  tabs_->addTab(ixo_, QStringLiteral("IXO服务器设置"));
  tabs_->addTab(startup_, QStringLiteral("启动设置"));
  tabs_->setCurrentIndex(0);

  auto* box = new QDialogButtonBox(this);
  QPushButton* ok = box->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  apply_ = box->addButton(QStringLiteral("应用(&A)"), QDialogButtonBox::ApplyRole);
  apply_->setObjectName(QStringLiteral("12321"));
  // Apply starts disabled and is enabled by a Changed signal from either page.
  apply_->setEnabled(false);
  // OK goes through the overridden accept, which applies before closing; Cancel goes to reject and
  // writes nothing.
  connect(box, &QDialogButtonBox::accepted, this, &CSetupSheet::accept);
  connect(box, &QDialogButtonBox::rejected, this, &CSetupSheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    // After a failed Apply the button stays enabled so the operator can correct the field and try
    // again.
    if (Apply()) apply_->setEnabled(false);
  });
  connect(ixo_, &CIxoPullStreamSetupPage::Changed, this, [this] { apply_->setEnabled(true); });
  connect(startup_, &CStartupOptionPage::Changed, this, [this] { apply_->setEnabled(true); });

  auto* top = new QVBoxLayout(this);
  top->addWidget(tabs_);
  top->addWidget(box);
  resize(420, 300);
}

CSetupSheet::~CSetupSheet() { delete ownPrompt_; }

bool CSetupSheet::Apply() {
  // Example: both pages visited and the Ixo port set to 70000; the Ixo page reports the problem,
  // its tab comes forward, and the start-up page is not written.
  if (ixo_->Visited() && !ixo_->OnApply()) {
    tabs_->setCurrentWidget(ixo_);
    return false;
  }
  if (startup_->Visited() && !startup_->OnApply()) {
    tabs_->setCurrentWidget(startup_);
    return false;
  }
  return true;
}

void CSetupSheet::accept() {
  // The sheet stays open when Apply fails, with the failing page already in front.
  if (Apply()) QDialog::accept();
}

void RunSetupSheet(QWidget* parent) {
  // Shown modally with the default message-box prompt; the result of exec is not used.
  CSetupSheet sheet(QStringLiteral("设置"), parent);
  sheet.exec();
}

}  // namespace vvconsole
