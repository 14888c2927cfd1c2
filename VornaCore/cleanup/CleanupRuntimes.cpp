// Old simulator runtimes, read from the simulator tool's JSON lists.
#include "VornaCore/cleanup/CleanupRuntimes.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupTool.h"
#include "VornaCore/cleanup/CleanupVersions.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace vorna::Cleanup {

namespace {

// Finds simulator runtimes that can go and deletes them, both by running the simulator tool.
// oldRuntimes reads the runtime list, then the device list, and hands both to pickOldRuntimes,
// which judges each runtime only against others of its own platform and device family. What it
// offers carries a label ending in the runtime's id. deleteRuntimes later gets nothing but such
// labels and cuts the id out again, so the separator and the id's place at the end must stay the
// same on both sides.
constexpr double runtimeIdleSeconds = 2'592'000;
constexpr std::string_view runtimeSeparator = " \u00B7 ";

// Compiled once, on the first call. An identifier ending in "-iPhone15-2" matches; one ending in
// "-iOS-17-0" does not, as one of the listed names must stand right before the digits.
const Regex& runtimeFamilyPattern() {
    static const Regex pattern = Regex::compile("-(iPhone|iPad|Watch|AppleTV|RealityDevice|Vision)[0-9]+-[0-9]+$").value();
    return pattern;
}

std::int64_t runtimeBytes(const nlohmann::json& value) {
    // The unsigned test has to come first: the library's is_number_integer is true for unsigned
    // numbers too, and reading one above the signed maximum that way would wrap it instead of
    // giving 0.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // Converting a double outside the 64-bit range is undefined, so the limits sit just inside
        // it (about 9.22e18); NaN and infinities give 0 as well. 1536.9 becomes 1536.
        return std::isfinite(number) && number >= -9.2e18 && number <= 9.2e18 ? static_cast<std::int64_t>(number) : 0;
    }
    return 0;
}

std::string runtimeReplaced(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text. Without that, "watch" would be found again
    // inside its own replacement "watchOS" and the loop would not end. `from` must not be empty,
    // as an empty text is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string runtimePlatformName(const std::string& platform) {
    // "iphonesimulator" becomes "iphone" and then "iOS"; "xrsimulator" becomes "visionOS". A
    // platform that contains none of these words keeps its own text as the name.
    std::string name = runtimeReplaced(platform, "simulator", "");
    name = runtimeReplaced(name, "iphone", "iOS");
    name = runtimeReplaced(name, "watch", "watchOS");
    name = runtimeReplaced(name, "appletv", "tvOS");
    return runtimeReplaced(name, "xr", "visionOS");
}

}  // namespace

std::optional<RuntimeInfo> RuntimeInfo::fromJson(const std::string& key, const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto version = Json::get<std::string>(entry, "version");
    if (!version) return std::nullopt;
    RuntimeInfo info;
    info.id = Json::get<std::string>(entry, "identifier").value_or(key);
    info.runtime = Json::get<std::string>(entry, "runtimeIdentifier").value_or("");
    const std::string platform = Json::get<std::string>(entry, "platformIdentifier").value_or("");
    // "com.example.watchsimulator" gives "watchsimulator"; a text without a dot is taken whole.
    info.platform = platform.substr(platform.rfind('.') == std::string::npos ? 0 : platform.rfind('.') + 1);
    info.version = std::move(*version);
    if (const auto size = entry.find("sizeBytes"); size != entry.end()) info.bytes = runtimeBytes(*size);
    if (const auto used = Json::get<std::string>(entry, "lastUsedAt")) {
        info.used = Json::decodeDateStrict(*used, Json::Fraction::forbidden);
    }
    // Without a clear true the runtime counts as not deletable, and pickOldRuntimes then never
    // offers it.
    info.deletable = Json::get<bool>(entry, "deletable").value_or(false);
    return info;
}

std::vector<RuntimeInfo> readRuntimeList(std::string_view text) {
    std::vector<RuntimeInfo> runtimes;
    const auto json = Json::parse(text);
    if (!json || !json->is_object()) return runtimes;
    for (const auto& [key, entry] : json->items()) {
        // Checked for all members before any is read: one member of another kind voids the whole
        // list, whereas an object that merely lacks a version is left out alone in the next loop.
        if (!entry.is_object()) return {};
    }
    for (const auto& [key, entry] : json->items()) {
        if (auto info = RuntimeInfo::fromJson(key, entry)) runtimes.push_back(std::move(*info));
    }
    return runtimes;
}

std::set<std::string> runtimesInUse(std::string_view text) {
    std::set<std::string> inUse;
    const auto json = Json::parse(text);
    if (!json || !json->is_object()) return inUse;
    const auto devices = json->find("devices");
    if (devices == json->end() || !devices->is_object()) return inUse;
    for (const auto& [runtime, list] : devices->items()) {
        // A runtime can be listed with an empty device array; that does not count as in use.
        if (list.is_array() && !list.empty()) inUse.insert(runtime);
    }
    return inUse;
}

std::map<std::string, std::vector<RuntimeInfo>> runtimeGroups(const std::vector<RuntimeInfo>& runtimes) {
    std::map<std::string, std::vector<RuntimeInfo>> groups;
    for (const auto& info : runtimes) {
        const auto family = runtimeFamilyPattern().firstGroups(info.runtime);
        const std::string suffix = family && !family->empty() && (*family)[0] ? *(*family)[0] : std::string();
        // Every runtime lands in exactly one group. The suffix keeps a runtime made for one device
        // family from competing with the general ones of its platform, so each group later keeps
        // its own newest.
        groups[info.platform + suffix].push_back(info);
    }
    return groups;
}

std::vector<Runtime> pickOldRuntimes(const std::vector<RuntimeInfo>& runtimes, const std::set<std::string>& inUse,
                                     Date now) {
    std::vector<Runtime> offered;
    for (const auto& [key, group] : runtimeGroups(runtimes)) {
        // A lone runtime is its group's newest, so it stays.
        if (group.size() < 2) continue;
        const RuntimeInfo* newest = &group.front();
        const RuntimeInfo* recent = nullptr;
        for (const auto& info : group) {
            if (isNewer(dottedNumbers(info.version), dottedNumbers(newest->version))) newest = &info;
            // Runtimes without a date are passed over here, so `recent` stays null when the group
            // has none. Of equal dates the first one listed wins.
            if (info.used && (!recent || *info.used > *recent->used)) recent = &info;
        }
        for (const auto& info : group) {
            // Compared by id, not by address, so a second entry with the id of a kept runtime is
            // kept too.
            if (info.id == newest->id || (recent && info.id == recent->id) || !info.deletable ||
                inUse.contains(info.runtime)) {
                continue;
            }
            // The limit is 30 days of 86,400 s, 2,592,000 s. A runtime used 31 days ago goes on,
            // one used 29 or exactly 30 days ago stays. One without a date is not held back by
            // age.
            if (info.used && !(*info.used < now - runtimeIdleSeconds)) continue;
            offered.push_back({info.id,
                               runtimePlatformName(info.platform) + " " + info.version + std::string(runtimeSeparator) +
                                   info.id,
                               info.bytes});
        }
    }
    // Labels compare as text, so "iOS 16.0" comes before "iOS 9.0"; equal labels keep the order in
    // which they were found.
    std::stable_sort(offered.begin(), offered.end(),
                     [](const Runtime& left, const Runtime& right) { return left.label < right.label; });
    return offered;
}

std::vector<Runtime> oldRuntimes(Date now, const Context& context) {
    const std::string& xcrun = context.tools.xcrun;
    struct stat status {};
    if (xcrun.empty() || ::stat(xcrun.c_str(), &status) != 0) return {};
    std::string list;
    // runTool gives a text when it fails and nothing when it succeeds, so a true result here means
    // failure.
    if (runTool(xcrun, {"simctl", "runtime", "list", "-j"}, &list, {})) return {};
    const auto runtimes = readRuntimeList(list);
    if (runtimes.empty()) return {};
    std::string devices;
    const bool devicesRead = !runTool(xcrun, {"simctl", "list", "devices", "-j"}, &devices, {});
    return pickOldRuntimes(runtimes, devicesRead ? runtimesInUse(devices) : std::set<std::string>{}, now);
}

std::vector<std::string> deleteRuntimes(const std::vector<std::string>& labels, const Context& context) {
    std::vector<std::string> errors;
    for (const std::string& label : labels) {
        // The last separator counts, so one inside the platform or version text does no harm. A
        // label without any is taken as the id itself.
        const auto separator = label.rfind(runtimeSeparator);
        const std::string id = separator == std::string::npos ? label : label.substr(separator + runtimeSeparator.size());
        if (auto failure = runTool(context.tools.xcrun, {"simctl", "runtime", "delete", id}, nullptr, {})) {
            // A failure is noted and the loop goes on, so one runtime that cannot be deleted does
            // not keep the others; errors come in the order of the labels.
            errors.push_back(std::move(*failure));
        }
    }
    return errors;
}

}  // namespace vorna::Cleanup
