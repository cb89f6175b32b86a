// The engine's self-closing notice: an information box whose caption counts down the seconds
// left ("caption (10)" ... ); at 0 it closes itself.
#pragma once

#include <QMessageBox>

class QTimer;

class MessageBoxDelay : public QMessageBox {
    Q_OBJECT
public:
    static constexpr int kSeconds = 10;
    MessageBoxDelay(const QString& caption, const QString& text, QWidget* parent = nullptr);
    int SecondsLeft() const { return left_; }

private:
    void Step();
    QString caption_;
    int left_ = kSeconds;
    QTimer* timer_;
};
