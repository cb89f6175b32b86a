// Qt's own texts (the standard buttons of message boxes and button boxes: "&Yes", "&No", "OK",
// "Cancel", ...) looked up in the console's language file, so that a translated console has no
// English buttons left. Texts the language file does not list stay as Qt has them.
#pragma once

#include <QTranslator>

class QtTextTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};

// Installs the translator in the running application; once per application object.
void InstallQtTextTranslator();
