#pragma once
// Qt's own texts (standard buttons, the file and folder pickers, the
// context menus of edit fields) in Chinese, as the rest of the console.
class QTranslator;

namespace vvconsole {

// Loads qtbase_zh_CN from Qt's translations folder and installs it in the
// application; the translator is owned by the application. Null (after a
// warning in the log) when the translation is not installed: Qt's texts
// then stay in English.
QTranslator* InstallQtTranslations();

}  // namespace vvconsole
