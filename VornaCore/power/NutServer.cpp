// NutServer: the monitored system of upsmon.conf, or this machine's upsd.
#include "VornaCore/power/NutServer.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/power/NutProtocol.h"

#include <charconv>
#include <cstdlib>

namespace vorna {

namespace {

/// upsmon.conf holds a few dozen lines; anything far larger is not one.
constexpr std::size_t upsmonLimit = 1 << 20;

// Splits at the first '@': "ups@nas:3500" gives host "nas" and port 3500, a plain "ups" keeps the
// defaults. An absent result means an unusable address, and `fromMonitor` then goes on to the next
// line.
std::optional<NutServer> monitoredServer(std::string_view system) {
    NutServer server;
    const std::size_t at = system.find('@');
    if (at == std::string_view::npos) return server;
    std::string_view address = system.substr(at + 1);
    std::string_view port;
    // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:3500" gives "::1" and
    // "3500". Without brackets the first colon splits, so "fe80::1" leaves ":1" as the port and is
    // refused.
    if (address.starts_with('[')) {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = address.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        port = after.empty() ? after : after.substr(1);
        address = address.substr(1, close - 1);
    } else if (const std::size_t colon = address.find(':'); colon != std::string_view::npos) {
        port = address.substr(colon + 1);
        address = address.substr(0, colon);
    }
    if (address.empty()) return std::nullopt;
    server.host = std::string(address);
    if (!port.empty()) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars stops at the first character that is no digit without reporting an error, so
        // the end check is what refuses "3493x".
        if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
            return std::nullopt;
        }
        server.port = number;
    }
    return server;
}

}  // namespace

std::optional<NutServer> NutServer::fromMonitor(std::string_view upsmonConf) {
    while (!upsmonConf.empty()) {
        const std::size_t end = std::min(upsmonConf.find('\n'), upsmonConf.size());
        std::string_view line = upsmonConf.substr(0, end);
        // The last line may lack a newline; `end` is then the size, and the clamp keeps
        // remove_prefix within the text.
        upsmonConf.remove_prefix(std::min(end + 1, upsmonConf.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto parts = NutProtocol::words(line);
        // A line with bad quoting is skipped like any other directive and does not end the search.
        if (!parts || parts->size() < 2 || (*parts)[0] != "MONITOR") continue;
        if (auto server = monitoredServer((*parts)[1])) return server;
    }
    return std::nullopt;
}

NutServer NutServer::configured(const std::filesystem::path& folder) {
    const auto text = Files::read(folder / "upsmon.conf", upsmonLimit);
    if (!text) return {};
    return fromMonitor(*text).value_or(NutServer{});
}

NutServer NutServer::configured() {
    // An empty NUT_CONFPATH counts as unset.
    const char* folder = std::getenv("NUT_CONFPATH");
    return configured(folder && *folder ? folder : "/etc/nut");
}

}  // namespace vorna
