// OverloadGuard's process trees: AI and own processes, trees under roots, guest owners, simulator devices.
#include "VornaCore/guard/OverloadGuard.h"

#include "VornaCore/base/InfoPlist.h"

#include <algorithm>
#include <system_error>

namespace vorna {
namespace {

// Works out from a flat list of samples which processes belong together: what lies under given
// roots, which guest a process falls under, and which simulator devices are in use. Walks down the
// tree use Children, built once per call, with an explicit stack; rootPid climbs through the pid
// index instead. Both hold pointers into the caller's samples, so those must outlive them. Parent
// ids may form a loop, so each walk remembers the pids it has met. devicesInUse joins the
// launchd_sim processes with the users' command lines and with device names of the kind
// simulatorNames reads from disk.
constexpr std::string_view simulatorRootName = "launchd_sim";
constexpr std::string_view devicesMarker = "/Devices/";
constexpr std::size_t udidLength = 36;

/// Each sample's children in list order: the samples sorted by parent pid (stably), looked up by binary search,
/// which costs one allocation where a map of lists would cost one per parent.
class Children {
public:
    explicit Children(std::span<const ProcessSample> samples) {
        byParent_.reserve(samples.size());
        for (const auto& sample : samples) byParent_.push_back(&sample);
        std::stable_sort(byParent_.begin(), byParent_.end(),
                         [](const ProcessSample* a, const ProcessSample* b) { return a->ppid < b->ppid; });
    }
    // With parent pids sorted as 1, 1, 5, 5, 9, asking for 5 gives the two middle samples, and
    // asking for 7 gives an empty span, as both ends stay at the 9. The span points into
    // byParent_, so it must not outlive this object.
    std::span<const ProcessSample* const> of(std::int32_t pid) const {
        const auto before = [](const ProcessSample* sample, std::int32_t parent) { return sample->ppid < parent; };
        const auto first = std::lower_bound(byParent_.begin(), byParent_.end(), pid, before);
        auto last = first;
        while (last != byParent_.end() && (*last)->ppid == pid) ++last;
        return {first, last};
    }

private:
    std::vector<const ProcessSample*> byParent_;
};

/// Whether `text` holds "name=" + `name` followed by its end, ",", a double quote, "'" or " -": the literal
/// form of the pattern "name=<name>($|,|\"|'| -)", so no character of the name can act as a pattern.
bool namesDevice(std::string_view text, std::string_view name) {
    const std::string needle = "name=" + std::string(name);
    // The search goes on after a failed match, because a longer name may come first: for "iPhone
    // 15", the text "name=iPhone 15 Pro,name=iPhone 15" fails at " Pro" and matches at the end.
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        const auto rest = text.substr(at + needle.size());
        if (rest.empty() || rest[0] == ',' || rest[0] == '"' || rest[0] == '\'' || rest.starts_with(" -")) return true;
    }
    return false;
}

/// Identifier to the pid of its launchd_sim process; a later process of one identifier replaces an earlier.
std::map<std::string, std::int32_t> bootedDevices(std::span<const ProcessSample> samples) {
    std::map<std::string, std::int32_t> booted;
    for (const auto& sample : samples) {
        if (auto udid = OverloadGuard::simulatorUDID(sample)) booted[std::move(*udid)] = sample.pid;
    }
    return booted;
}

}  // namespace

std::vector<ProcessSample> OverloadGuard::aiTasks(std::span<const ProcessSample> samples) {
    std::vector<ProcessSample> ai;
    std::unordered_set<std::int32_t> seen;
    for (const auto& sample : samples) {
        // The category is tested before the insert, so a sample of another category does not use
        // up its pid; of several AI samples with one pid, the first is kept.
        if (sample.category == ProcessCategory::aiTask && seen.insert(sample.pid).second) ai.push_back(sample);
    }
    return ai;
}

std::vector<ProcessSample> OverloadGuard::withoutOwnProcesses(std::span<const ProcessSample> samples) {
    std::vector<ProcessSample> kept;
    for (const auto& sample : samples) {
        // The name must match exactly, while the bundle folders match anywhere in the path; the
        // slashes on both sides make it a whole path component.
        const bool own = sample.name == "rureredo" || sample.path.find("/Velmo Brisko.app/") != std::string::npos ||
                         sample.path.find("/Velmo Vorna.app/") != std::string::npos;
        if (!own) kept.push_back(sample);
    }
    return kept;
}

OverloadGuard::SampleIndex OverloadGuard::index(std::span<const ProcessSample> samples) {
    SampleIndex map;
    map.reserve(samples.size());
    // emplace leaves an existing entry alone, so the first sample of a repeated pid wins.
    for (const auto& sample : samples) map.emplace(sample.pid, &sample);
    return map;
}

// Gives the roots themselves and everything below them. With roots 10 and 99 and the samples 10,
// 11 (parent 10), 12 (parent 11) and 20 (parent 99), the result is 10, 11 and 12: 99 has no
// sample, so it is not a starting point and 20 is not reached.
std::unordered_set<std::int32_t> OverloadGuard::treePids(const std::unordered_set<std::int32_t>& roots,
                                                         std::span<const ProcessSample> samples) {
    std::unordered_set<std::int32_t> tree;
    if (roots.empty()) return tree;
    const Children children(samples);
    std::vector<std::int32_t> stack;
    std::unordered_set<std::int32_t> sampled;
    for (const auto& sample : samples) {
        if (roots.contains(sample.pid) && sampled.insert(sample.pid).second) stack.push_back(sample.pid);
    }
    while (!stack.empty()) {
        const std::int32_t pid = stack.back();
        stack.pop_back();
        // A pid already in the tree has had its children pushed. Skipping it ends loops and saves
        // walking a root that lies below another root twice.
        if (!tree.insert(pid).second) continue;
        for (const auto* child : children.of(pid)) stack.push_back(child->pid);
    }
    return tree;
}

// Climbs while the parent is in the index too, so the answer depends on which samples were
// indexed. For 9 (parent 8), 8 (parent 5) and 5 (parent 1) it gives 5 if 1 is not indexed. A pid
// that is not indexed itself comes back unchanged.
std::int32_t OverloadGuard::rootPid(std::int32_t pid, const SampleIndex& index) {
    std::unordered_set<std::int32_t> met = {pid};
    std::int32_t current = pid;
    for (auto found = index.find(current); found != index.end(); found = index.find(current)) {
        const std::int32_t parent = found->second->ppid;
        // In a loop the climb stops before the first pid it would meet again, so the result then
        // depends on where it started.
        if (!index.contains(parent) || !met.insert(parent).second) break;
        current = parent;
    }
    return current;
}

std::unordered_map<std::int32_t, std::int32_t> OverloadGuard::guestOwners(const std::unordered_set<std::int32_t>& guests,
                                                                          std::span<const ProcessSample> samples) {
    std::unordered_map<std::int32_t, std::int32_t> owners;
    if (guests.empty()) return owners;
    const Children children(samples);
    // An ordered set, so that guests claim their trees by ascending pid and nested guests get the
    // same owner on every run, whatever the hash order.
    std::set<std::int32_t> sampledGuests;
    for (const auto& sample : samples) {
        if (guests.contains(sample.pid)) sampledGuests.insert(sample.pid);
    }
    for (const std::int32_t guest : sampledGuests) {
        std::vector<std::int32_t> stack = {guest};
        while (!stack.empty()) {
            const std::int32_t pid = stack.back();
            stack.pop_back();
            // The first claim stands. If guest 20 is a child of guest 10, then 10 owns both trees;
            // if guest 20 is a child of guest 30, then 20 keeps its own tree and 30 gets the rest.
            if (!owners.emplace(pid, guest).second) continue;
            for (const auto* child : children.of(pid)) stack.push_back(child->pid);
        }
    }
    return owners;
}

std::optional<std::string> OverloadGuard::simulatorUDID(const ProcessSample& sample) {
    if (sample.name != simulatorRootName) return std::nullopt;
    const auto at = sample.arguments.find(devicesMarker);
    if (at == std::string::npos) return std::nullopt;
    const auto rest = std::string_view(sample.arguments).substr(at + devicesMarker.size());
    if (rest.size() < udidLength) return std::nullopt;
    const auto udid = rest.substr(0, udidLength);
    // Length and hyphen count are the whole test of the form; the other characters are not checked
    // to be hexadecimal.
    if (std::count(udid.begin(), udid.end(), '-') != 4) return std::nullopt;
    return std::string(udid);
}

OverloadGuard::DevicesInUse OverloadGuard::devicesInUse(std::span<const ProcessSample> tasks,
                                                        std::span<const ProcessSample> users,
                                                        const std::set<std::string>& known,
                                                        const std::map<std::string, std::string>& deviceNames) {
    DevicesInUse found;
    const auto booted = bootedDevices(tasks);
    if (booted.empty()) return found;
    for (const auto& udid : known) {
        // Devices already known stay in use without a user naming them, but only while booted.
        // Both inserts into the set take booted identifiers only, which is what lets booted.at
        // below succeed.
        if (booted.contains(udid)) found.devices.insert(udid);
    }
    std::map<std::string_view, int> nameCounts;
    // Names are counted over all named devices, booted or not. If two devices are called "iPhone
    // 15" and one is booted, that name selects neither, and only the identifier does.
    for (const auto& [udid, name] : deviceNames) ++nameCounts[name];
    const auto nameOf = [&deviceNames](const std::string& udid) -> std::string_view {
        const auto named = deviceNames.find(udid);
        return named == deviceNames.end() ? std::string_view() : std::string_view(named->second);
    };
    for (const auto& user : users) {
        if (user.arguments.empty()) continue;
        const std::string_view line = user.arguments;
        for (const auto& [udid, pid] : booted) {
            if (found.devices.contains(udid)) continue;
            const auto name = nameOf(udid);
            const auto count = nameCounts.find(name);
            const bool unique = count != nameCounts.end() && count->second == 1;
            // The identifier counts anywhere in the line, but a name only after "name=" or in
            // double quotes, since a bare name could be ordinary text.
            if (line.find(udid) != std::string_view::npos ||
                (unique && (namesDevice(line, name) ||
                            line.find("\"" + std::string(name) + "\"") != std::string_view::npos))) {
                found.devices.insert(udid);
            }
        }
    }
    const Children children(tasks);
    const auto byPid = index(tasks);
    std::unordered_set<std::int32_t> collected;
    for (const auto& udid : found.devices) {
        const auto root = byPid.find(booted.at(udid));
        if (root == byPid.end()) continue;
        const auto name = deviceNames.find(udid);
        // Keyed by the pid of the device's launchd_sim process, not by its identifier.
        found.names[root->first] = name == deviceNames.end() ? "Simulator" : name->second;
        std::vector<const ProcessSample*> stack = {root->second};
        while (!stack.empty()) {
            const ProcessSample* sample = stack.back();
            stack.pop_back();
            // A loop in the parent ids, or one device's tree inside another's, must not list a process twice.
            if (!collected.insert(sample->pid).second) continue;
            // A sample is added when it is taken off the stack, so a device's root comes before
            // its descendants.
            found.samples.push_back(*sample);
            const auto below = children.of(sample->pid);
            stack.insert(stack.end(), below.begin(), below.end());
        }
    }
    return found;
}

std::map<std::string, std::string> OverloadGuard::simulatorNames(const std::filesystem::path& folder) {
    std::map<std::string, std::string> names;
    std::error_code error;
    const auto resolved = std::filesystem::canonical(folder, error);
    if (error) return names;
    std::filesystem::directory_iterator entries(resolved, error);
    if (error) return names;
    for (const auto& entry : entries) {
        // Only XML property lists are read: a binary one fails to parse and its device is left out.
        const auto plist = InfoPlist::read(entry.path() / "device.plist");
        if (!plist) continue;
        // The folder name becomes the key, and devicesInUse looks names up by the identifier from
        // the command line, so the two must be spelled alike.
        if (auto name = InfoPlist::string(*plist, "name")) names[entry.path().filename().string()] = std::move(*name);
    }
    return names;
}

}  // namespace vorna
