// velmo-brisko-helper: the privileged helper that drives the fans, ranks network interfaces, reads SMART data
// and streams the start of outgoing TCP connections for the engine.
//
//   velmo-brisko-helper                       socket-activated by its systemd units
//   velmo-brisko-helper --socket PATH [--mode OCTAL] [--group NAME] [--root DIR] [--state DIR]
//                       [--lapse SECONDS] [--idle SECONDS] [--stream-span SECONDS] [--fan-config PATH]
//                       [--smartctl PATH] [--network-bus ADDRESS]
#include "VornaCore/base/CaughtSignal.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/helper/FanHelperIDs.h"
#include "Vorna_Helper/FanService.h"
#include "Vorna_Helper/Listener.h"
#include "Vorna_Helper/RankService.h"
#include "Vorna_Helper/Server.h"
#if VORNA_HELPER_CONNECT_TRACE
#include "Vorna_Helper/bpf/ConnectWatch.h"
#endif

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vorna;

/// Each option with its default (empty: none).
using Settings = std::map<std::string, std::string>;

// Reads the arguments as pairs of name and value over the defaults. The map of defaults is also
// the list of accepted names, and an option given twice keeps its last value.
std::optional<Settings> parse(int argc, char** argv) {
    Settings settings{{"--socket", ""},
                      {"--mode", "0660"},
                      {"--group", std::string(FanHelperIDs::group)},
                      {"--root", "/"},
                      {"--state", ""},
                      {"--lapse", std::to_string(FanHelperIDs::heartbeatLapse)},
                      {"--idle", "60"},
                      {"--stream-span", "600"},
                      {"--fan-config", ""},
                      {"--smartctl", DirectSmartAccess::defaultTool},
                      {"--network-bus", ""}};
    for (int i = 1; i < argc; i += 2) {
        const auto found = settings.find(argv[i]);
        // Refuses an unknown name and a name without a value: with `--idle` as the sole argument,
        // argc is 2 and i + 1 is already 2.
        if (found == settings.end() || i + 1 >= argc) return std::nullopt;
        found->second = argv[i + 1];
    }
    return settings;
}

// Seconds as decimal text, turned into milliseconds: "1.5" gives 1500. Nothing comes back for text
// that is not wholly a number or is out of range.
std::optional<std::chrono::milliseconds> duration(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Written as !(seconds > 0) so that NaN is refused too, which `seconds <= 0` would let
    // through. The upper bound of one day also stops infinity before the cast to an integer.
    if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 86400) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Returns the exit status, so that main can report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "velmo-brisko-helper: " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto settings = parse(argc, argv);
    if (!settings) {
        return fail("usage: velmo-brisko-helper [--socket PATH [--mode OCTAL]] [--group NAME] [--root DIR] "
                    "[--state DIR] [--lapse SECONDS] [--idle SECONDS] [--stream-span SECONDS] [--fan-config PATH] "
                    "[--smartctl PATH] [--network-bus ADDRESS]");
    }
    // at() throws on a missing name, so each option asked for below must have an entry in
    // parse()'s defaults, even if an empty one.
    const auto value = [&](const char* name) { return settings->at(name); };
    const auto lapse = duration(value("--lapse"));
    const auto idle = duration(value("--idle"));
    const auto streamSpan = duration(value("--stream-span"));
    if (!lapse || !idle || !streamSpan) return fail("--lapse, --idle and --stream-span take seconds above 0");
    const auto group = helper::Listener::groupNamed(value("--group"));

    // Without `--socket` the listening socket is the one systemd passed in, and `--mode` has no
    // effect.
    auto listening = value("--socket").empty() ? helper::Listener::activated()
                                               : helper::Listener::bind(value("--socket"), value("--mode"), group);
    if (!listening) return fail(listening.error().message);

    // The state folder is `--state` if given, else systemd's RUNTIME_DIRECTORY when that is an
    // absolute path, else the fixed one under /run.
    std::string state = value("--state");
    if (state.empty()) {
        const char* runtime = std::getenv("RUNTIME_DIRECTORY");
        state = runtime && *runtime == '/' ? runtime : "/run/velmo-brisko-helper";
    }
    const std::string root = value("--root");
    helper::FanService fans(helper::FanService::machine(root, value("--fan-config")), state, *lapse);
    // NetworkManager on the system bus; another bus only for tests.
    const std::string networkBus = value("--network-bus");
    helper::RankService ranks(
        helper::RankService::networkManager(networkBus.empty() ? std::nullopt : std::optional(networkBus)), fans,
        state, *lapse);
    // "/" is handled apart because appending to it would give "//dev"; a root of "/tmp/x" gives
    // "/tmp/x/dev".
    const DirectSmartAccess smart(value("--smartctl"), root == "/" ? "/dev" : root + "/dev");
    helper::Services services{fans, ranks, smart, root};
#if VORNA_HELPER_CONNECT_TRACE
    // Declared outside serve() because `services` keeps only its address; it must live as long as
    // connections are served.
    helper::ConnectWatch connections;
    services.connections = &connections;
#endif

    // A stop gives the held fans and rankings back before the helper goes.
    Executor::SerialQueue signals("helper.signals");
    // Keeps the signal sources in scope while serve() runs. The handlers hold `fans` and `ranks`
    // by reference, which main's frame keeps alive for the same time.
    std::vector<CaughtSignal::Source> watches;
    for (const int signal : {SIGTERM, SIGINT}) {
        watches.push_back(CaughtSignal::watch(signal, signals, [&fans, &ranks] {
            fans.giveBack();
            ranks.giveBack();
            // _exit() skips the flushing of stdio and the destructors, which would otherwise run
            // while main is still inside serve(); so the buffers are flushed by hand first. A
            // requested stop exits with 0.
            std::fflush(nullptr);
            ::_exit(0);
        }));
    }

    // Blocks for the life of the helper. A normal stop leaves through the signal handler above, so
    // coming back from here counts as a failure and exits with 1.
    helper::serve({.listening = listening->get(), .group = group, .idle = *idle, .streamSpan = *streamSpan}, services);
    return fail("cannot accept connections any more");
}
