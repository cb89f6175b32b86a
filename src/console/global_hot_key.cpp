// The hot key through the X server's key grabs.
#include "console/global_hot_key.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cctype>
#include <cstdlib>

// Xlib defines macros (Status, None, KeyPress) that Qt's headers must not see: it comes last.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

// Grabs Ctrl+Alt plus one key on the X11 root window and turns its presses into the activated
// signal. Register drops an earlier grab, finds the keycode, grabs it once for each lock-key state
// and installs the object as a native event filter; Unregister undoes this. A keycode_ other than
// 0 means there is something to release, and the filter ignores events while it is 0.
constexpr uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// The grab is made for every state of the lock keys, which the X server counts as modifiers.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

struct X11 {
    xcb_connection_t* connection = nullptr;
    Display* display = nullptr;
    xcb_window_t root = 0;
};

// Fails when Qt does not run on X11, where nativeInterface gives null. The root window is that of
// the first screen.
bool CurrentX11(X11& x) {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!app || !app->connection() || !app->display()) return false;
    x.connection = app->connection();
    x.display = app->display();
    x.root = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data->root;
    return true;
}

}  // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey() { Unregister(); }

bool GlobalHotKey::Register(char key, QString* reason) {
    Unregister();
    X11 x;
    if (!CurrentX11(x)) {
        if (reason) *reason = "not available";
        return false;
    }
    // Lower-casing makes 'Q' and 'q' name the same key.
    const char name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(key))), '\0'};
    const KeySym symbol = XStringToKeysym(name);
    const unsigned code = symbol == NoSymbol ? 0 : XKeysymToKeycode(x.display, symbol);
    if (code == 0) {
        if (reason) *reason = QString("no key for \"%1\"").arg(QChar(key));
        return false;
    }
    bool failed = false;
    for (uint16_t lock : kLockVariants) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(x.connection, 1, x.root, kCtrlAlt | lock,
                                                        static_cast<xcb_keycode_t>(code), XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC);
        // The checked request lets a refusal be read here; the error object belongs to the caller
        // and has to be freed.
        if (xcb_generic_error_t* error = xcb_request_check(x.connection, cookie)) {
            failed = true;
            free(error);
        }
    }
    // Set before the failure test, because Unregister returns at once while keycode_ is 0 and
    // would leave the variants that did succeed grabbed.
    keycode_ = code;
    if (failed) {
        // Another program holds the combination.
        Unregister();
        if (reason) *reason = "taken by another program";
        return false;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

void GlobalHotKey::Unregister() {
    if (keycode_ == 0) return;
    X11 x;
    if (CurrentX11(x)) {
        for (uint16_t lock : kLockVariants)
            xcb_ungrab_key(x.connection, static_cast<xcb_keycode_t>(keycode_), x.root, kCtrlAlt | lock);
        // xcb buffers requests, so without the flush the key could stay grabbed for a while.
        xcb_flush(x.connection);
    }
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    keycode_ = 0;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (keycode_ == 0 || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client; the rest is the event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* press = static_cast<xcb_key_press_event_t*>(message);
    // Compares just the Ctrl and Alt bits, since Caps Lock or Num Lock may be set in the state as
    // well.
    if (press->detail != keycode_ || (press->state & kCtrlAlt) != kCtrlAlt) return false;
    emit activated();
    return true;
}
