// A label that reports double-clicks with the keys held at the time.
#pragma once

#include <QLabel>
#include <QMouseEvent>

class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void doubleClicked(Qt::KeyboardModifiers keys);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override { emit doubleClicked(event->modifiers()); }
};
