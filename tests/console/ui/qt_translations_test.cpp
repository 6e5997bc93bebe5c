// Qt's own dialogs in Chinese once the console has loaded Qt's translation:
// the standard buttons of a message box and the folder picker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>

#include "console/ui/QtTranslations.h"
#include "tests/tools/TestUtil.h"

namespace {

// A button's text without its mnemonic: "选择(&C)" and "&Choose" read
// "选择" and "Choose".
QString Plain(QString text) {
  return text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$"))).remove(QLatin1Char('&'));
}

// Every text of a widget's buttons and labels.
QStringList Texts(QWidget* w) {
  QStringList out;
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) out << Plain(b->text());
  for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
  return out;
}

}  // namespace

TEST(QtTranslations, StandardButtonsAndFolderPickerReadChinese) {
  QTranslator* translator = vvconsole::InstallQtTranslations();
  ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
  struct Restore {
    QTranslator* t;
    ~Restore() {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  } restore{translator};

  struct Case {
    QDialogButtonBox::StandardButton button;
    const char* text;
  } cases[] = {{QDialogButtonBox::Ok, "确定"},
               {QDialogButtonBox::Cancel, "取消"},
               {QDialogButtonBox::Yes, "是"},
               {QDialogButtonBox::No, "否"}};
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                       QDialogButtonBox::No);
  for (const Case& c : cases) {
    ASSERT_NE(box.button(c.button), nullptr);
    EXPECT_EQ(Plain(box.button(c.button)->text()), QString::fromUtf8(c.text));
  }

  // The folder picker behind "..." of the record task dialog. It reads the
  // folder on a thread of Qt's own, which the thread checker cannot see into.
  SKIP_UNDER_THREAD_CHECKER();
  QFileDialog picker(nullptr, QStringLiteral("文件夹"));
  picker.setOption(QFileDialog::DontUseNativeDialog);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  const QStringList texts = Texts(&picker);
  EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("选择"))) << texts.join(QLatin1Char('|')).toStdString();
  for (const QString& english : {QStringLiteral("Cancel"), QStringLiteral("Choose"), QStringLiteral("Look in:")}) {
    EXPECT_FALSE(texts.contains(english)) << english.toStdString();
  }
}
