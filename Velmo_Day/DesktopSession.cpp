// DesktopSession: whether the app can reach a desktop session before Qt tries, and what to tell a user who has none.
#include "Velmo_Day/DesktopSession.h"

#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace vorna::DesktopSession {
namespace {

std::string_view sessionVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

/// The platform the user chose for Qt: QT_QPA_PLATFORM, else the word after "-platform" (empty when none
/// follows); none when no choice was made.
std::optional<std::string_view> chosenPlatform(int argc, char** argv) {
    if (const auto variable = sessionVariable("QT_QPA_PLATFORM"); !variable.empty()) return variable;
    for (int index = 1; index < argc; ++index) {
        // Qt takes its options with one dash or two.
        if (std::strcmp(argv[index], "-platform") == 0 || std::strcmp(argv[index], "--platform") == 0) {
            return index + 1 < argc ? std::string_view(argv[index + 1]) : std::string_view();
        }
    }
    return std::nullopt;
}

bool x11Opens() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

/// The compositor's socket: WAYLAND_DISPLAY itself when it is a path, else that name in XDG_RUNTIME_DIR.
bool waylandOpens(std::string_view display) {
    std::string path(display);
    if (!display.starts_with('/')) {
        const auto runtime = sessionVariable("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd compositor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return compositor &&
           ::connect(compositor.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

constexpr std::string_view whatWorks =
    "Velmo Day shows its date in the tray of an X11 or Wayland desktop session, so start it from within one.\n"
    "Without a display, `velmo-day --render FOLDER` draws the panel's pictures into FOLDER, and the engine's\n"
    "command line `rureredo` needs no display at all.\n";

}  // namespace

std::optional<std::string> unreachable(int argc, char** argv) {
    const auto platform = chosenPlatform(argc, argv);
    // X11 chosen, with or without options ("xcb:..."), needs the display Qt would otherwise abort without.
    const bool x11Only = platform && (*platform == "xcb" || platform->starts_with("xcb:"));
    if (platform && !x11Only) return std::nullopt;
    const auto x11 = sessionVariable("DISPLAY");
    const auto wayland = x11Only ? std::string_view() : sessionVariable("WAYLAND_DISPLAY");
    if (x11.empty() && wayland.empty()) {
        return std::string(x11Only ? "velmo-day: the xcb platform was chosen, and there is no X display here: "
                                     "DISPLAY is not set.\n"
                                   : "velmo-day: there is no desktop session here: neither DISPLAY nor "
                                     "WAYLAND_DISPLAY is set.\n") +
               std::string(whatWorks);
    }
    std::vector<std::string> closed;
    if (!x11.empty()) {
        if (x11Opens()) return std::nullopt;
        closed.push_back("\"" + Text::oneLine(x11) + "\" (DISPLAY)");
    }
    if (!wayland.empty()) {
        if (waylandOpens(wayland)) return std::nullopt;
        closed.push_back("\"" + Text::oneLine(wayland) + "\" (WAYLAND_DISPLAY)");
    }
    std::string message = "velmo-day: cannot open the display " + closed.front();
    if (closed.size() > 1) message += " or the display " + closed.back();
    return message + ".\n" + std::string(whatWorks);
}

}  // namespace vorna::DesktopSession
