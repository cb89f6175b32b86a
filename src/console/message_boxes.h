// The message boxes of the console's dialogs. Their buttons' texts come from the language file
// through the application's translator of Qt's own texts (console/qt_texts.h).
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// A warning (or, with icon, another kind of notice) with one "OK" button; waits
// until it is closed.
void ShowNotice(QWidget* parent, const QString& title, const QString& text,
                QMessageBox::Icon icon = QMessageBox::Warning);
// A question with "Yes" and "No", "No" preselected; true for Yes.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text, const char* objectName);
