// Message boxes whose buttons speak the console's language: a QMessageBox's own button texts
// come from Qt and would stay English in a translated console.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// A warning (or, with icon, another kind of notice) with one translated "OK" button; waits
// until it is closed.
void ShowNotice(QWidget* parent, const QString& title, const QString& text,
                QMessageBox::Icon icon = QMessageBox::Warning);
// A question with translated "Yes" and "No", "No" preselected; true for Yes.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text, const char* objectName);
