// DesktopSession: whether the app can reach a desktop session before Qt tries, and what to tell a user who has none.
#pragma once

#include <optional>
#include <string>

/// Qt without a display ends the program with its own text about reinstalling platform plugins, which helps no one
/// who merely started the app over SSH or from a console. The app asks first, and says what works instead.
namespace vorna::DesktopSession {

/// The paragraph for standard error when no display can be reached: neither DISPLAY nor WAYLAND_DISPLAY is set, or
/// none of those set can be opened (each named). With the xcb platform chosen (QT_QPA_PLATFORM, or "-platform"
/// among `argv`) only the X display counts. None when one opens, or when the user chose another platform: Qt's
/// own messages then speak to that choice.
std::optional<std::string> unreachable(int argc, char** argv);

}  // namespace vorna::DesktopSession
