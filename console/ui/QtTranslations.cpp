/*
 * Loads Qt's Chinese base texts from Qt's translations folder into a translator parented to the
 * application and returns it, or null when either step fails.
 */
#include "console/ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "core/Log.h"

namespace vvconsole {

QTranslator* InstallQtTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(app);
  // On a load or install failure the translator is deleted at once rather than left as an unused
  // child of the application.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
    LogWarn("Qt's Chinese texts not found in %s: its own dialogs stay in English", folder.toUtf8().constData());
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace vvconsole
