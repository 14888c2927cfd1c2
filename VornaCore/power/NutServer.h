// NutServer: where the upsd that serves this machine's UPS listens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

struct NutServer {
    std::string host = "127.0.0.1";
    int port = 3493;

    /// The server of the first MONITOR line of "upsmon.conf" in NUT's configuration folder ($NUT_CONFPATH,
    /// else /etc/nut), when the file can be read and names one; else this machine's upsd on port 3493.
    static NutServer configured();
    static NutServer configured(const std::filesystem::path& folder);

    /// The server of the first MONITOR line ("MONITOR ups@host:port …") of upsmon.conf's text: a system without
    /// "@host" is this machine, an IPv6 host is written in brackets, the port is 1 to 65535 (3493 when not
    /// given). Absent when no MONITOR line reads so.
    static std::optional<NutServer> fromMonitor(std::string_view upsmonConf);

    bool operator==(const NutServer&) const = default;
};

}  // namespace vorna
