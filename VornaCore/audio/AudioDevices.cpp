// AudioDevices: pactl runs and what the listings say about each operation's devices.
#include "VornaCore/audio/AudioDevices.h"

#include "VornaCore/audio/PactlListing.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorna::AudioDevices {
namespace {

using PactlListing::Endpoint;

// Answers questions about sound devices by running pactl and reading its listings, and finds
// camera use by scanning open descriptors under /proc. No listing is kept between calls, so two
// calls in a row may see different devices. Sinks and sources are filtered before they are used,
// and ids carry the direction in their top bit. Changing the default or the mute first looks the
// id up in a new listing, since pactl is given the device's name. The combined overview draws all
// its answers from one set of four runs.
constexpr double pactlTimeout = 5.0;
// 16 times 2 to the 20th, or 16777216; a run whose output was cut at this limit counts as failed.
constexpr std::size_t listingLimit = 16u << 20;

// The C locale keeps pactl's texts untranslated. The time limit holds for each run, so an
// operation with four runs can take about four times as long. A cut listing is refused because
// incomplete JSON cannot be relied on.
std::optional<std::string> runPactl(const std::string& pactl, std::vector<std::string> arguments) {
    ChildProcess::Command command{.program = pactl, .arguments = std::move(arguments), .environment = {{"LC_ALL", "C"}}};
    auto outcome = ChildProcess::run(command, {.timeout = pactlTimeout,
                                               .standardError = ChildProcess::ErrorStream::discarded,
                                               .outputLimit = listingLimit});
    if (!outcome.succeeded() || outcome.outputCut) return std::nullopt;
    return std::move(outcome.standardOutput);
}

// Source 3 becomes 0x80000003 while sink 3 stays 3.
std::uint32_t idOf(const Endpoint& endpoint, Direction direction) {
    return direction == Direction::input ? endpoint.index | AudioDevice::inputBit : endpoint.index;
}

/// The sinks or sources that count as devices: no monitors, no entries without channels, and no index that
/// would read as the other direction's id.
std::vector<Endpoint> usable(std::string_view listing) {
    auto endpoints = PactlListing::endpoints(listing);
    std::erase_if(endpoints, [](const Endpoint& endpoint) {
        return endpoint.monitor || endpoint.channels <= 0 || (endpoint.index & AudioDevice::inputBit) != 0;
    });
    return endpoints;
}

// Absent means that pactl failed; an empty list means that it ran and no usable device was found.
// Callers depend on this difference.
std::optional<std::vector<Endpoint>> listed(const std::string& pactl, Direction direction) {
    const auto listing = runPactl(pactl, {"-f", "json", "list", direction == Direction::output ? "sinks" : "sources"});
    if (!listing) return std::nullopt;
    return usable(*listing);
}

// Sinks come first, then sources. Every entry has exactly one direction, so a headset listed as a
// sink and as a source appears twice, under two ids.
std::vector<AudioDevice> devicesOf(const std::vector<Endpoint>& sinks, const std::vector<Endpoint>& sources) {
    std::vector<AudioDevice> devices;
    for (const auto direction : {Direction::output, Direction::input}) {
        for (const auto& endpoint : direction == Direction::output ? sinks : sources) {
            devices.push_back({.id = idOf(endpoint, direction),
                               .name = endpoint.description,
                               .hasOutput = direction == Direction::output,
                               .hasInput = direction == Direction::input,
                               .transport = endpoint.transport});
        }
    }
    return devices;
}

// Compares the server's internal name, not the description shown to people. A default that was
// filtered out, such as a monitor source, matches nothing and gives no id.
std::optional<std::uint32_t> defaultOf(const std::string& name, const std::vector<Endpoint>& endpoints,
                                       Direction direction) {
    for (const auto& endpoint : endpoints) {
        if (endpoint.name == name) return idOf(endpoint, direction);
    }
    return std::nullopt;
}

// The devices may come from an older listing than the sources; one that has gone since finds no
// match and is left out.
std::vector<AudioDevice> runningInputs(const std::vector<AudioDevice>& from, const std::vector<Endpoint>& sources) {
    std::vector<AudioDevice> inUse;
    for (const auto& device : from) {
        if (!device.hasInput || device.isVirtual()) continue;
        const bool running = std::any_of(sources.begin(), sources.end(), [&device](const Endpoint& source) {
            return idOf(source, Direction::input) == device.id && source.state == "RUNNING";
        });
        if (running) inUse.push_back(device);
    }
    return inUse;
}

std::vector<std::string> recordingApps(const std::vector<Endpoint>& sources, std::string_view streams,
                                       const AppOfProcess& appOf) {
    std::vector<std::string> users;
    for (const auto& recording : PactlListing::recordings(streams)) {
        // The sources given here are already filtered, so a stream that records from a monitor is
        // not counted as using a microphone. With sources 1 and 3 listed, a stream on source 2 is
        // skipped.
        const bool fromListed = std::any_of(sources.begin(), sources.end(),
                                            [&recording](const Endpoint& source) { return source.index == recording.source; });
        if (!fromListed) continue;
        std::string user;
        // An unknown process leaves the text empty, which lets the stream's own application id and
        // then its binary name step in below.
        if (recording.processId && appOf) user = appOf(*recording.processId).value_or("");
        if (user.empty()) user = !recording.applicationId.empty() ? recording.applicationId : recording.binary;
        // An app with several streams is named once, at the place of its first stream.
        if (!user.empty() && std::find(users.begin(), users.end(), user) == users.end()) users.push_back(std::move(user));
    }
    return users;
}

/// The listed device `id` of the direction its id tells.
std::optional<Endpoint> find(const std::string& pactl, std::uint32_t id, Direction direction) {
    const auto endpoints = listed(pactl, direction);
    if (!endpoints) return std::nullopt;
    for (const auto& endpoint : *endpoints) {
        if (idOf(endpoint, direction) == id) return endpoint;
    }
    return std::nullopt;
}

Direction directionOf(std::uint32_t id) { return (id & AudioDevice::inputBit) != 0 ? Direction::input : Direction::output; }

}  // namespace

std::string pactlPath(const Defaults& suite) {
    auto value = suite.string(pactlKey);
    // An empty setting counts as unset.
    return value && !value->empty() ? std::move(*value) : std::string(defaultPactl);
}

std::string pactlPath() { return pactlPath(Defaults(std::string(QueueGuardSettings::suite))); }

std::vector<AudioDevice> all(const std::string& pactl) {
    const auto sinks = listed(pactl, Direction::output);
    // Sources are listed only when the sinks were read, and a failure of either gives an empty
    // list, never half of the devices.
    const auto sources = sinks ? listed(pactl, Direction::input) : std::nullopt;
    if (!sinks || !sources) return {};
    return devicesOf(*sinks, *sources);
}

std::vector<AudioDevice> choices(Direction direction, const std::vector<AudioDevice>& from) {
    std::vector<AudioDevice> offered;
    std::copy_if(from.begin(), from.end(), std::back_inserter(offered), [direction](const AudioDevice& device) {
        return (direction == Direction::output ? device.hasOutput : device.hasInput) && !device.isVirtual();
    });
    // The stable sort keeps devices whose names compare equal in the order of the listing.
    std::stable_sort(offered.begin(), offered.end(), [](const AudioDevice& a, const AudioDevice& b) {
        return Text::localizedStandardCompare(a.name, b.name) < 0;
    });
    return offered;
}

std::optional<std::uint32_t> current(Direction direction, const std::string& pactl) {
    // Each step runs only if the one before it succeeded. Endpoints therefore imply defaults,
    // which the last line dereferences without a test.
    const auto info = runPactl(pactl, {"-f", "json", "info"});
    const auto defaults = info ? PactlListing::serverDefaults(*info) : std::nullopt;
    const auto endpoints = defaults ? listed(pactl, direction) : std::nullopt;
    if (!endpoints) return std::nullopt;
    return defaultOf(direction == Direction::output ? defaults->sink : defaults->source, *endpoints, direction);
}

bool choose(std::uint32_t id, Direction direction, const std::string& pactl) {
    // An id of the other direction is refused before any pactl run.
    if (directionOf(id) != direction) return false;
    const auto endpoint = find(pactl, id, direction);
    // Success means that pactl accepted the command; the new default is not read back.
    return endpoint && runPactl(pactl, {direction == Direction::output ? "set-default-sink" : "set-default-source",
                                        endpoint->name});
}

std::vector<AudioDevice> inputsInUse(const std::vector<AudioDevice>& from, const std::string& pactl) {
    // The state is taken from a new listing, because the devices passed in carry none.
    const auto sources = listed(pactl, Direction::input);
    if (!sources) return {};
    return runningInputs(from, *sources);
}

// Takes three pactl runs, as the sources are listed twice. A failed listing gives false, just like
// an idle microphone.
bool microphoneInUse(const std::string& pactl) { return !inputsInUse(all(pactl), pactl).empty(); }

std::optional<std::string> desktopIdOf(std::int32_t pid) {
    const auto reading = ProcessTable::shared().read(pid);
    if (!reading) return std::nullopt;
    const auto app = AppIdentity::shared()->app(*reading);
    if (!app) return std::nullopt;
    return app->bundleID;
}

std::vector<std::string> microphoneUsers(const std::string& pactl, const AppOfProcess& appOf) {
    const auto sources = listed(pactl, Direction::input);
    // The streams are asked for only after the sources were read, so having streams proves that
    // the sources are there too.
    const auto streams = sources ? runPactl(pactl, {"-f", "json", "list", "source-outputs"}) : std::nullopt;
    if (!streams) return {};
    return recordingApps(*sources, *streams, appOf);
}

bool canMute(std::uint32_t id, const std::string& pactl) {
    return directionOf(id) == Direction::input && find(pactl, id, Direction::input).has_value();
}

std::optional<bool> muted(std::uint32_t id, const std::string& pactl) {
    // Absent stands both for an output id and for a source that cannot be found, so callers must
    // not read it as unmuted.
    if (directionOf(id) != Direction::input) return std::nullopt;
    const auto source = find(pactl, id, Direction::input);
    if (!source) return std::nullopt;
    return source->mute;
}

bool mute(std::uint32_t id, bool on, const std::string& pactl) {
    if (directionOf(id) != Direction::input) return false;
    const auto source = find(pactl, id, Direction::input);
    if (!source || !runPactl(pactl, {"set-source-mute", source->name, on ? "1" : "0"})) return false;
    // Reads the state back from a new listing, so true means the source was seen in the wanted
    // state. If it has vanished meanwhile, the absent value equals neither true nor false and the
    // result is false.
    return muted(id, pactl) == on;
}

std::optional<Overview> overview(const std::string& pactl, const AppOfProcess& appOf) {
    // The four runs form a chain in which each needs the one before. Testing only the last result
    // is enough to make all four usable below.
    const auto sinks = listed(pactl, Direction::output);
    const auto sources = sinks ? listed(pactl, Direction::input) : std::nullopt;
    const auto info = sources ? runPactl(pactl, {"-f", "json", "info"}) : std::nullopt;
    const auto streams = info ? runPactl(pactl, {"-f", "json", "list", "source-outputs"}) : std::nullopt;
    if (!streams) return std::nullopt;
    Overview overview{.devices = devicesOf(*sinks, *sources)};
    // Server information that does not parse leaves both defaults unset, but the rest of the
    // overview is still given.
    if (const auto defaults = PactlListing::serverDefaults(*info)) {
        overview.output = defaultOf(defaults->sink, *sinks, Direction::output);
        overview.input = defaultOf(defaults->source, *sources, Direction::input);
    }
    overview.inputsInUse = runningInputs(overview.devices, *sources);
    overview.microphoneUsers = recordingApps(*sources, *streams, appOf);
    // Keyed by the same ids as the input devices above, so a device's mute can be looked up by its
    // id.
    for (const auto& source : *sources) overview.mutes[idOf(source, Direction::input)] = source.mute;
    return overview;
}

bool cameraInUse(const std::string& procRoot) {
    namespace fs = std::filesystem;
    // An unreadable process listing is treated as an empty one, and the answer is then false.
    for (const int pid : ProcFs::listPids(procRoot).value_or(std::vector<int>{})) {
        std::error_code error;
        fs::directory_iterator descriptors(PseudoFile::below(procRoot, "proc", std::to_string(pid) + "/fd"), error);
        // Other users' descriptors cannot be read, and a process may end while it is looked at.
        for (; !error && descriptors != fs::directory_iterator(); descriptors.increment(error)) {
            const auto target = fs::read_symlink(descriptors->path(), error);
            // The prefix covers every numbered node, such as /dev/video0 and /dev/video10, and the
            // first match ends the scan.
            if (!error && target.string().starts_with("/dev/video")) return true;
            // A descriptor may be closed between the listing and the reading of its link; its
            // error is dropped and the scan goes on with the next one.
            error.clear();
        }
    }
    return false;
}

}  // namespace vorna::AudioDevices
