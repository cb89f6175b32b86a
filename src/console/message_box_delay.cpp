// The self-closing notice.
#include "console/message_box_delay.h"

#include <QTimer>

// Shows a notice that counts down in its title, one step a second, and closes itself with the Ok
// result when left_ reaches 0; from 3, Step shows 2, 1, 0 and ends.
MessageBoxDelay::MessageBoxDelay(const QString& caption, const QString& text, QWidget* parent)
    : QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok, parent), caption_(caption) {
    setObjectName("messageBoxDelay");
    setWindowTitle(QString("%1 (%2)").arg(caption_).arg(left_));
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MessageBoxDelay::Step);
    timer_->start(1000);
}

void MessageBoxDelay::Step() {
    --left_;
    setWindowTitle(QString("%1 (%2)").arg(caption_).arg(left_));
    if (left_ <= 0) {
        timer_->stop();
        done(QMessageBox::Ok);
    }
}
