// The network guard's commands: the services it sees, probing one link through its interface; the keys of where the probes go; the
// VPN reading.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/queue/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

struct ProbeOptions {
    std::string interface;
    bool portal = false;
    double timeout = 3;
};

int probeLink(const ProbeOptions& options, const Call& call) {
    const Defaults suite(std::string(QueueGuardSettings::suite));
    const auto targets = NetGuardProbe::Targets::fromSettings(&suite);
    const std::string result(caseName(NetGuardProbe::check(options.interface, options.portal, options.timeout, targets)));
    return call.json ? Output::json(result) : Output::line(result);
}

int services(const Call& call) {
    const auto services = NetGuardSystem::services();
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& service : services) list.push_back(service.toJson());
        return Output::json(list);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& service : services) {
        rows.emplace_back(service.name, service.present ? "present" : "absent");
    }
    return Output::lines(rows.empty() ? std::vector<std::string>{"No network service."} : Output::columns(rows));
}

int vpn(const Call& call) {
    const auto reading = VPNDetect::read();
    if (call.json) return Output::json(VPNDetect::toJson(reading));
    std::vector<std::string> texts;
    for (const auto& tunnel : reading.tunnels) {
        texts.push_back(tunnel.name + " on " + tunnel.bsdName + ": " + std::to_string(tunnel.inBytes) +
                        " bytes in, " + std::to_string(tunnel.outBytes) + " bytes out");
    }
    if (texts.empty()) texts.emplace_back("No VPN tunnel is up.");
    for (const auto& entry : reading.underlay) texts.push_back("Beneath: " + entry);
    return Output::lines(texts);
}

}  // namespace

void Areas::registerNetGuard(CommandTable& table) {
    table.add(group("netguard", "The network guard's links."));
    table.add({.path = {"netguard", "services"},
               .kind = Kind::read,
               .summary = "The network services the guard chooses among, in the routing table's order (its own "
                          "ranking left aside), each present when a default route with a gateway leaves through it.",
               .synopsis = "netguard services [--json]",
               .setup = [](CLI::App&) -> Handler { return services; }});
    table.add({.path = {"netguard", "probe"},
               .kind = Kind::read,
               .summary = "Probes one link through its own interface, as the network guard does: ok, failed, or "
                          "portal when a captive portal answers.",
               .synopsis = "netguard probe IFACE [--portal] [--timeout SECONDS] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<ProbeOptions>();
                   app.add_option("IFACE", options->interface, "the interface to probe through")->required();
                   app.add_flag("--portal", options->portal, "look for a captive portal even when the link works");
                   app.add_option("--timeout", options->timeout, "How long each step may take (3).")
                       ->type_name("SECONDS")
                       ->check(Checks::seconds());
                   return [options](const Call& call) { return probeLink(*options, call); };
               }});
    table.add({.path = {"vpn"},
               .kind = Kind::read,
               .summary = "The VPN tunnels that are up with an IPv4 address, under the names their connections give "
                          "them, with the bytes each has moved, and the routers of the links beneath them.",
               .synopsis = "vpn [--json]",
               .setup = [](CLI::App&) -> Handler { return vpn; }});
    table.addSetting(SettingKey::text(
        std::string(NetGuardProbe::portalHostKey),
        "The host of the captive-portal test page the network guard asks over each link.", "a host name or address",
        [](std::string_view text) { return !text.empty(); },
        [](const Defaults& suite) { return NetGuardProbe::Targets::fromSettings(&suite).portalHost; }));
    table.addSetting(SettingKey::integer(
        std::string(NetGuardProbe::portalPortKey), "The port of the captive-portal test page.", 1, 65535,
        [](const Defaults& suite) { return std::int64_t{NetGuardProbe::Targets::fromSettings(&suite).portalPort}; }));
    table.addSetting(SettingKey::integer(
        std::string(NetGuardProbe::probePortKey),
        "The port the network guard connects to on the latency probe's addresses to tell that a link works.", 1,
        65535,
        [](const Defaults& suite) { return std::int64_t{NetGuardProbe::Targets::fromSettings(&suite).probePort}; }));
}

}  // namespace vorna::cli
