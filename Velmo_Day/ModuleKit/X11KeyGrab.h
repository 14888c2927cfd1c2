// X11KeyGrab: one global key combination grabbed on the X server's root window, its presses sent to ModuleHotKeys.
#pragma once

#include <QAbstractNativeEventFilter>
#include <Qt>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct xcb_connection_t;

/// The X11 stand-in for registering a system-wide hot key: a passive key grab on the root window of Qt's own
/// X connection, so the combination reaches this process whichever window has the focus. Each press (not the
/// keyboard's auto-repeat while the key is held) becomes `ModuleHotKeys::dispatch(id)`. The grab ends when
/// the object is destroyed. Main thread only.
class X11KeyGrab : private QAbstractNativeEventFilter {
public:
    enum class Refusal {
        /// Not on X11 (Wayland, offscreen), or the keyboard has no key for the symbol: no global grab is possible.
        unavailable,
        /// The X server refused a grab, in practice because another client holds the combination.
        taken,
    };

    /// Grabs the key that produces `keysym` (an X keysym, such as XK_d) held with `modifiers` (Control, Alt
    /// as X's Mod1, Shift, Meta as Mod4), also with CapsLock and NumLock on, which X counts as modifiers.
    /// On a refusal nothing stays grabbed.
    static std::variant<std::unique_ptr<X11KeyGrab>, Refusal> grab(std::uint32_t keysym, Qt::KeyboardModifiers modifiers,
                                                                   std::uint32_t id);

    ~X11KeyGrab() override;
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

private:
    X11KeyGrab(xcb_connection_t* connection, std::uint32_t root, std::uint8_t keycode, std::uint16_t modifiers,
               std::uint16_t ignoredModifiers, std::vector<std::uint16_t> variants, std::uint32_t id);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    xcb_connection_t* connection_;
    std::uint32_t root_;
    std::uint8_t keycode_;
    std::uint16_t modifiers_;
    std::uint16_t ignoredModifiers_;
    std::vector<std::uint16_t> variants_;
    std::uint32_t id_;
    /// The server time of the grabbed key's last release.
    std::optional<std::uint32_t> releasedAt_;
};
