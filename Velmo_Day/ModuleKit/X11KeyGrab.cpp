// X11KeyGrab: the root-window key grabs over Qt's xcb connection and the filter that turns their presses into ids.
#include "Velmo_Day/ModuleKit/X11KeyGrab.h"

#include "Velmo_Day/ModuleKit/ModuleHotKeys.h"

#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>

namespace {

/// The root window of the screen Qt uses: the one $DISPLAY names.
xcb_window_t rootWindow(xcb_connection_t* connection) {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; roots.rem > 0; ++index, xcb_screen_next(&roots)) {
        if (index == screen) return roots.data->root;
    }
    return XCB_WINDOW_NONE;
}

/// The first key that produces `keysym` in the current keymap; 0 when none does.
xcb_keycode_t keycodeOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes) return 0;
    const xcb_keycode_t first = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
    std::free(codes);
    return first;
}

/// The modifier bit NumLock sets: where the server's modifier map puts the NumLock key (Mod2 on common
/// layouts, but the map decides); 0 when it is on no modifier.
std::uint16_t numLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
    const xcb_keycode_t numLock = keycodeOf(symbols, XK_Num_Lock);
    if (numLock == 0) return 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    std::uint16_t mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int slot = 0; slot < perModifier; ++slot) {
            if (codes[modifier * perModifier + slot] == numLock) {
                mask = static_cast<std::uint16_t>(1U << modifier);
                break;
            }
        }
    }
    std::free(reply);
    return mask;
}

std::uint16_t x11Modifiers(Qt::KeyboardModifiers modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
    return mask;
}

void ungrab(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t keycode,
            const std::vector<std::uint16_t>& variants) {
    for (const std::uint16_t variant : variants) xcb_ungrab_key(connection, keycode, root, variant);
    xcb_flush(connection);
}

}  // namespace

std::variant<std::unique_ptr<X11KeyGrab>, X11KeyGrab::Refusal> X11KeyGrab::grab(std::uint32_t keysym,
                                                                               Qt::KeyboardModifiers modifiers,
                                                                               std::uint32_t id) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return Refusal::unavailable;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return Refusal::unavailable;
    const xcb_window_t root = rootWindow(connection);
    if (root == XCB_WINDOW_NONE) return Refusal::unavailable;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols) return Refusal::unavailable;
    const xcb_keycode_t keycode = keycodeOf(symbols, keysym);
    const std::uint16_t numLock = numLockMask(connection, symbols);
    xcb_key_symbols_free(symbols);
    if (keycode == 0) return Refusal::unavailable;

    // X matches a passive grab only on the exact modifier state, and CapsLock and NumLock are modifiers to it:
    // without these variants the combination would stop working whenever either lock is on.
    const std::uint16_t base = x11Modifiers(modifiers);
    std::vector<std::uint16_t> variants;
    for (const std::uint16_t locks : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, numLock,
                                      static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)}) {
        const auto variant = static_cast<std::uint16_t>(base | locks);
        if (std::find(variants.begin(), variants.end(), variant) == variants.end()) variants.push_back(variant);
    }

    // Every request goes out before any answer is awaited; each refused one comes back as an error (BadAccess
    // when another client holds that combination), and a partial grab is undone.
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t variant : variants) {
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, variant, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    std::vector<std::uint16_t> granted;
    for (std::size_t index = 0; index < cookies.size(); ++index) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookies[index])) {
            std::free(error);
        } else {
            granted.push_back(variants[index]);
        }
    }
    if (granted.size() != variants.size()) {
        ungrab(connection, root, keycode, granted);
        return Refusal::taken;
    }
    const auto ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock);
    return std::unique_ptr<X11KeyGrab>(new X11KeyGrab(connection, root, keycode, base, ignored, std::move(variants), id));
}

X11KeyGrab::X11KeyGrab(xcb_connection_t* connection, std::uint32_t root, std::uint8_t keycode,
                       std::uint16_t modifiers, std::uint16_t ignoredModifiers, std::vector<std::uint16_t> variants,
                       std::uint32_t id)
    : connection_(connection),
      root_(root),
      keycode_(keycode),
      modifiers_(modifiers),
      ignoredModifiers_(ignoredModifiers),
      variants_(std::move(variants)),
      id_(id) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrab::~X11KeyGrab() {
    // Qt closes its connection when the application object goes; a grab outliving it has nothing to undo.
    if (QGuiApplication::instance()) ungrab(connection_, root_, keycode_, variants_);
}

bool X11KeyGrab::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Press and release share one layout; only events of the grabbed key delivered to the root window are
    // the grab's (Qt's own windows get their keys on their own windows).
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (key->event != root_ || key->detail != keycode_) return false;

    if (type == XCB_KEY_RELEASE) {
        releasedAt_ = key->time;
        return true;
    }
    // Only the modifier bits proper, without the locks, the pointer buttons and the keyboard group.
    const auto state = static_cast<std::uint16_t>(key->state & 0xff & ~ignoredModifiers_);
    if (state != modifiers_) return false;
    // The server repeats a held key as release-press pairs sharing one time stamp; such a press is not a
    // new press of the hot key.
    if (!releasedAt_ || key->time != *releasedAt_) ModuleHotKeys::dispatch(id_);
    return true;
}
