// Requests: the checks of each call's fields and the call itself.
#include "Vorna_Helper/Requests.h"

#include "VornaCore/base/Base64.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/helper/FanHelperProtocol.h"
#include "Vorna_Helper/FanService.h"
#include "Vorna_Helper/RankService.h"
#include "Vorna_Helper/SmartDevices.h"

#include <net/if.h>

#include <cmath>

namespace vorna::helper {

namespace {

using nlohmann::json;

// The one shape of a failed check: the calls return it before they reach a service, so a refused
// request has changed nothing.
json refusal(std::string message) { return {{"ok", false}, {"message", std::move(message)}}; }

/// An integer member that is a JSON integer (not a Boolean, text or fraction).
std::optional<std::int64_t> integerMember(const json& request, const char* key) {
    const auto found = request.find(key);
    // A missing key and a value of the wrong kind look the same to callers, which answer both with
    // one message. 3.0 is refused, since JSON holds it as a fraction.
    if (found == request.end() || !found->is_number_integer()) return std::nullopt;
    return Json::as<std::int64_t>(*found);
}

json setFan(const json& request, Services& services, uid_t caller) {
    const auto fan = integerMember(request, "fan");
    // The range is settled before the number is narrowed to int for the fan service: 255 passes,
    // 256 and -1 do not.
    if (!fan || *fan < 0 || *fan > 255) return refusal("\"fan\" must be a fan number");
    const auto mode = Json::get<std::string>(request, "mode");
    // An absent mode differs from both texts and so is refused here too; past this line the
    // optional holds a value.
    if (mode != "manual" && mode != "auto") return refusal("\"mode\" must be \"manual\" or \"auto\"");
    double rpm = 0;
    if (*mode == "manual") {
        const auto found = request.find("rpm");
        // Whole numbers and fractions both pass. In auto mode this block is skipped, so an "rpm"
        // sent along is ignored and 0 is handed on.
        if (found == request.end() || !found->is_number() || !std::isfinite(found->get<double>())) {
            return refusal("\"rpm\" must be a finite number");
        }
        rpm = found->get<double>();
    }
    const auto [ok, message] = services.fans.setFan(caller, static_cast<int>(*fan), *mode == "manual", rpm);
    return {{"ok", ok}, {"message", message}};
}

/// Interface names as the kernel takes them: 1 to 15 characters, none of them "/", ":" or white space.
bool interfaceName(const std::string& name) {
    // IF_NAMESIZE is 16 and counts the closing NUL, so 15 characters pass and 16 do not. The two
    // dot names need their own test because the character list below admits dots.
    if (name.empty() || name.size() >= IF_NAMESIZE || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_' || c == '.' || c == '@';
        if (!allowed) return false;
    }
    // The kernel gives 0 for a name no interface has, so an interface that has just gone away is
    // refused as well.
    return ::if_nametoindex(name.c_str()) != 0;
}

json setLastRank(const json& request, Services& services, uid_t caller) {
    const auto names = Json::get<std::vector<std::string>>(request, "interfaces");
    // An empty list passes on purpose: RankService::set takes it as the caller giving up the names
    // it held.
    if (!names || names->size() > 16) return refusal("\"interfaces\" must list at most 16 interface names");
    // Each name is checked before the ranking is touched, so one bad name among several leaves the
    // caller's earlier ranking as it was.
    for (const auto& name : *names) {
        if (!interfaceName(name)) return refusal("no interface named \"" + name + "\"");
    }
    auto outcome = services.ranks.set(caller, *names);
    // A call can fail in part: if eth0 was ranked and wlan0 was not, "ok" is false while "held"
    // still lists eth0.
    return {{"ok", !outcome.failure}, {"message", outcome.failure.value_or("")}, {"held", std::move(outcome.held)}};
}

json smartJSON(const json& request, Services& services) {
    const auto device = Json::get<std::string>(request, "device");
    if (!device || !SmartDevices::reportable(*device, services.root)) {
        return refusal("\"device\" must name an NVMe controller or a whole disk");
    }
    const auto report = services.smart.report(*device);
    if (!report) return refusal("no SMART data from " + *device);
    return {{"ok", true}, {"json", *report}};
}

json scsiDiagnostic(const json& request, Services& services) {
    const auto device = Json::get<std::string>(request, "device");
    if (!device || !SmartDevices::enclosure(*device, services.root)) {
        return refusal("\"device\" must name a SCSI enclosure (sgN)");
    }
    const auto page = integerMember(request, "page");
    // The page must match a table entry, and the length read comes from that entry, not from the
    // caller. A missing page equals no entry and falls through to the refusal.
    for (const auto& served : FanHelperProtocol::diagnosticPages) {
        if (page != served.page) continue;
        const auto bytes = services.smart.diagnosticPage(*device, served.page, served.length);
        if (!bytes) return refusal("no diagnostic page from " + *device);
        // The page is raw binary, which a JSON string cannot carry unless it is valid UTF-8, hence
        // Base64.
        return {{"ok", true}, {"bytes", Base64::encode(std::string(bytes->begin(), bytes->end()))}};
    }
    return refusal("\"page\" must be 132 (84h) or 133 (85h)");
}

}  // namespace

// Picks the handler by the call's name. The caller's uid goes only to the calls that set, reset or
// keep alive what a user holds; the reading calls do without it. An empty result tells the server
// to write nothing and leave the connection's deadline where it was.
std::optional<json> answer(const json& request, Services& services, uid_t caller) {
    const auto call = Json::get<std::string>(request, "call");
    if (!call) return refusal("a request names its \"call\"");
    if (*call == "status") return services.fans.status();
    if (*call == "setFan") return setFan(request, services, caller);
    if (*call == "resetAll") return json{{"ok", services.fans.resetAll(caller)}};
    if (*call == "heartbeat") {
        // One heartbeat renews both the fans and the rankings, which are held by separate
        // services.
        services.fans.heartbeat(caller);
        services.ranks.heartbeat(caller);
        return std::nullopt;
    }
    if (*call == "setMemoryLimit") return refusal("memory ceilings are set through the user's service manager");
    if (*call == "setLastRank") return setLastRank(request, services, caller);
    if (*call == "smartJSON") return smartJSON(request, services);
    if (*call == "scsiDiagnostic") return scsiDiagnostic(request, services);
    // "watchConnections" is taken by the server's read loop before it gets here, so it has no
    // branch above.
    return refusal("unknown call \"" + *call + "\"");
}

}  // namespace vorna::helper
