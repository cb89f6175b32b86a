// Every text the console shows passes through the language file; these turn the lookup's
// UTF-8 results into Qt strings.
#pragma once

#include <QString>
#include <QStringList>

#include "config/text_lookup.h"

inline QString Tr(const char* english) { return QString::fromStdString(TranslateText(english)); }
inline QString TrResource(int number) { return QString::fromStdString(TranslateResource(number)); }
// The entries of a "|"-separated resource text such as the toolbar labels, each followed by "|".
inline QStringList TrResourceList(int number) {
    QStringList parts = TrResource(number).split('|');
    if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    return parts;
}
