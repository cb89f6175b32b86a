// The console's global hot key (Ctrl+Alt+letter), grabbed on the X11 root window. Desktops
// without X11 (a Wayland session, the offscreen platform) do not offer one: Register reports it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // Grabs Ctrl+Alt+key for this program; false with the reason ("not available" where the
    // desktop has no global keys) when it cannot.
    bool Register(char key, QString* reason);
    void Unregister();
    bool Registered() const { return keycode_ != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated();

private:
    unsigned keycode_ = 0;
};
