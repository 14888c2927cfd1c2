// ComposeWarmUp: a Shift press and release sent to the window over Qt's xcb connection, once.
#include "Velmo_Day/ModuleKit/ComposeWarmUp.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace ComposeWarmUp {

void prepare(const QWidget* window) {
    static bool sent = false;
    if (sent || window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // Qt reads the compose table in its own input context, the one it uses when no other is asked for.
    const QString inputMethod = qEnvironmentVariable("QT_IM_MODULE");
    if (!inputMethod.isEmpty() && inputMethod != QLatin1String("compose")) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    const auto target = static_cast<xcb_window_t>(window->internalWinId());
    if (connection == nullptr || target == XCB_WINDOW_NONE) return;
    sent = true;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* codes = symbols != nullptr ? xcb_key_symbols_get_keycode(symbols, XK_Shift_L) : nullptr;
    const xcb_keycode_t shift = codes != nullptr && codes[0] != XCB_NO_SYMBOL ? codes[0] : 0;
    std::free(codes);
    if (symbols != nullptr) xcb_key_symbols_free(symbols);
    if (shift == 0) return;
    // Sent events leave the server's keyboard state alone: no modifier stays pressed.
    for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = shift;
        event.time = XCB_CURRENT_TIME;
        event.root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        event.event = target;
        event.child = XCB_WINDOW_NONE;
        event.same_screen = 1;
        xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

}  // namespace ComposeWarmUp
