// Qt's standard-button texts through the language file.
#include "console/qt_texts.h"

#include <QCoreApplication>
#include <cstring>

#include "config/text_lookup.h"

QString QtTextTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
    // Only the contexts whose texts are the standard buttons: other Qt texts are not in the
    // language file, and an untranslated text must come back empty so that Qt keeps its own.
    if (context == nullptr || sourceText == nullptr) return {};
    if (std::strcmp(context, "QPlatformTheme") != 0 && std::strcmp(context, "QDialogButtonBox") != 0 &&
        std::strcmp(context, "QMessageBox") != 0)
        return {};
    const std::string translated = TranslateText(sourceText);
    if (translated == sourceText) return {};
    return QString::fromStdString(translated);
}

void InstallQtTextTranslator() {
    // One translator for the process; an application object made later gets it installed too.
    static QtTextTranslator translator;
    static QCoreApplication* installedFor = nullptr;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || application == installedFor) return;
    QCoreApplication::installTranslator(&translator);
    installedFor = application;
}
