// LinuxLendSources: logind for the lock, idle hint, lid and inhibitors; Mutter's idle monitor; GNOME's and KDE's
// inhibitors; the power supplies; /proc/acpi's lid; the thermal zones. Every bus call has the same short bound.
#include "VornaCore/lending/LinuxLendSources.h"

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/sampling/Battery.h"
#include "VornaCore/sampling/ThermalState.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

namespace vorna {

namespace {

const std::string lendLogind = "org.freedesktop.login1";
const std::string lendLogindPath = "/org/freedesktop/login1";
const std::string lendLogindManager = "org.freedesktop.login1.Manager";

/// The first value of a reply, or null.
nlohmann::json lendFirst(const Result<nlohmann::json>& reply) {
    if (!reply || !reply->is_array() || reply->empty()) return nullptr;
    return reply->front();
}

/// The user's display session: the graphical session logind picks for the user, found for a process outside
/// any session too. Absent without one ("/").
std::optional<std::string> lendDisplaySession(const Bus& bus, uid_t uid, double timeout) {
    const auto user = lendFirst(bus.call({lendLogind, lendLogindPath, lendLogindManager, "GetUser",
                                          {static_cast<std::uint32_t>(uid)}},
                                         timeout));
    if (!user.is_string()) return std::nullopt;
    const auto display =
        bus.property(lendLogind, user.get<std::string>(), "org.freedesktop.login1.User", "Display", timeout);
    if (!display || !display->is_array() || display->size() != 2 || !(*display)[1].is_string()) return std::nullopt;
    auto path = (*display)[1].get<std::string>();
    if (path.empty() || path == "/") return std::nullopt;
    return path;
}

std::optional<bool> lendBoolean(const Result<nlohmann::json>& value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

/// A "what" list of an inhibitor ("sleep:idle") holds `word`.
bool lendInhibits(const std::string& what, std::string_view word) {
    std::size_t start = 0;
    while (start <= what.size()) {
        const auto end = std::min(what.find(':', start), what.size());
        if (std::string_view(what).substr(start, end - start) == word) return true;
        start = end + 1;
    }
    return false;
}

struct LendXcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

/// Milliseconds since the last input the X server saw, through MIT-SCREEN-SAVER; absent without the server, the
/// extension, or a reply within `timeout` seconds once connected.
std::optional<std::uint64_t> lendQueryXIdleMs(const std::string& display, double timeout) {
    const std::unique_ptr<xcb_connection_t, LendXcbDisconnect> connection(xcb_connect(display.c_str(), nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    if (!screen) return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_screensaver_id);
    if (!extension || !extension->present) return std::nullopt;
    const auto cookie = xcb_screensaver_query_info(connection.get(), screen->root);
    if (xcb_flush(connection.get()) <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection.get(), cookie.sequence, &reply, &error) != 0) {
            std::free(error);
            if (!reply) return std::nullopt;
            const std::uint64_t idle = static_cast<xcb_screensaver_query_info_reply_t*>(reply)->ms_since_user_input;
            std::free(reply);
            return idle;
        }
        if (xcb_connection_has_error(connection.get())) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
}

/// `lendQueryXIdleMs` bounded as a whole: xcb waits without limit for the server's greeting and for its list of
/// extensions, so a server that accepts and then hangs would hold the caller, the engine's tick, for good. The
/// query runs on a thread of its own; one that gets no answer in time is left to end alone, and no other starts
/// while it waits, so a hung server costs one waiting thread.
std::optional<std::uint64_t> lendXIdleMs(const std::string& display, double timeout) {
    static std::atomic<bool> querying = false;
    if (querying.exchange(true)) return std::nullopt;
    auto answer = std::make_shared<std::promise<std::optional<std::uint64_t>>>();
    auto idle = answer->get_future();
    std::thread([answer, display, timeout] {
        auto value = lendQueryXIdleMs(display, timeout);
        querying = false;
        answer->set_value(value);
    }).detach();
    // The query's own reply wait is bounded by `timeout` too; the margin is for connecting.
    if (idle.wait_for(std::chrono::duration<double>(2 * timeout)) != std::future_status::ready) return std::nullopt;
    return idle.get();
}

}  // namespace

LinuxLendSources::LinuxLendSources()
    : LinuxLendSources(Options{.display = [] {
          const char* display = std::getenv("DISPLAY");
          return std::string(display ? display : "");
      }()}) {}

LinuxLendSources::LinuxLendSources(Options options) : options_(std::move(options)) {
    if (!options_.systemBus) options_.systemBus = [] { return Bus::system(); };
    if (!options_.sessionBus) options_.sessionBus = [] { return Bus::session(); };
    if (!options_.now) options_.now = [] { return Date::now(); };
}

bool LinuxLendSources::screenLocked() {
    const auto bus = options_.systemBus();
    if (!bus) return false;
    const auto session = lendDisplaySession(*bus, options_.uid, options_.timeout);
    if (!session) return false;
    return lendBoolean(bus->property(lendLogind, *session, "org.freedesktop.login1.Session", "LockedHint",
                                     options_.timeout))
        .value_or(false);
}

double LinuxLendSources::idleSeconds() {
    if (const auto session = options_.sessionBus()) {
        const auto idle = lendFirst(session->call(
            {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
             "GetIdletime", {}},
            options_.timeout));
        // Milliseconds; a value past a century is no idle time.
        if (idle.is_number_unsigned() && idle.get<std::uint64_t>() < 3'153'600'000'000ULL) {
            return static_cast<double>(idle.get<std::uint64_t>()) / 1000.0;
        }
    }
    if (!options_.display.empty()) {
        if (const auto idle = lendXIdleMs(options_.display, options_.timeout)) return static_cast<double>(*idle) / 1000.0;
    }
    const auto bus = options_.systemBus();
    if (!bus) return 0;
    const auto session = lendDisplaySession(*bus, options_.uid, options_.timeout);
    if (!session) return 0;
    const std::string interface = "org.freedesktop.login1.Session";
    if (!lendBoolean(bus->property(lendLogind, *session, interface, "IdleHint", options_.timeout)).value_or(false)) {
        return 0;
    }
    const auto since = bus->property(lendLogind, *session, interface, "IdleSinceHint", options_.timeout);
    if (!since || !since->is_number_unsigned() || since->get<std::uint64_t>() == 0) return 0;
    const double idle = options_.now() - Date::fromSince1970(static_cast<double>(since->get<std::uint64_t>()) / 1e6);
    return std::isfinite(idle) && idle > 0 ? idle : 0;
}

bool LinuxLendSources::onAC() {
    const auto battery = Sensors::battery(options_.root);
    return !battery || battery->onAC;
}

bool LinuxLendSources::lidOpen() {
    if (const auto bus = options_.systemBus()) {
        if (const auto closed = lendBoolean(
                bus->property(lendLogind, lendLogindPath, lendLogindManager, "LidClosed", options_.timeout))) {
            return !*closed;
        }
    }
    std::error_code error;
    for (const auto& lid : std::filesystem::directory_iterator(options_.root + "/proc/acpi/button/lid", error)) {
        const auto state = Files::read(lid.path() / "state", 4096);
        if (state && state->find("closed") != std::string::npos) return false;
    }
    return true;
}

bool LinuxLendSources::displayAssertion(const std::unordered_set<std::int32_t>& excluding) {
    if (const auto bus = options_.systemBus()) {
        const auto inhibitors =
            lendFirst(bus->call({lendLogind, lendLogindPath, lendLogindManager, "ListInhibitors", {}}, options_.timeout));
        if (inhibitors.is_array()) {
            for (const auto& entry : inhibitors) {
                // (what, who, why, mode, uid, pid)
                if (!entry.is_array() || entry.size() != 6 || !entry[0].is_string() || !entry[3].is_string() ||
                    !entry[5].is_number_unsigned()) {
                    continue;
                }
                const auto pid = entry[5].get<std::uint64_t>();
                if (entry[3] == "block" && lendInhibits(entry[0].get<std::string>(), "idle") &&
                    !(pid <= INT32_MAX && excluding.contains(static_cast<std::int32_t>(pid)))) {
                    return true;
                }
            }
        }
    }
    const auto session = options_.sessionBus();
    if (!session) return false;
    // The desktops' inhibitors name no process, so they count whatever is excluded.
    if (lendFirst(session->call({"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                                 "IsInhibited", {std::uint32_t{8}}},
                                options_.timeout)) == true) {
        return true;
    }
    const std::string kde = "org.kde.Solid.PowerManagement.PolicyAgent";
    return lendFirst(session->call({kde, "/org/kde/Solid/PowerManagement/PolicyAgent", kde, "HasInhibition",
                                    {std::uint32_t{4}}},
                                   options_.timeout)) == true;
}

std::optional<std::uint64_t> LinuxLendSources::thermalPressure() {
    const auto word = ThermalState::read(options_.root);
    if (word == "nominal") return 0;
    if (word == "fair") return 1;
    if (word == "serious") return 2;
    if (word == "critical") return 3;
    return std::nullopt;
}

}  // namespace vorna
