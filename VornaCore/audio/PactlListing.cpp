// PactlListing: reading pactl's JSON defensively: a field of the wrong kind reads as absent, never throws.
#include "VornaCore/audio/PactlListing.h"

#include "VornaCore/audio/AudioDevice.h"
#include "VornaCore/base/PseudoFile.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace vorna::PactlListing {
namespace {

using nlohmann::json;

// Looking the key up with `find` and testing the kind before `get` keeps this from throwing: a
// missing key, a null or a number all come back as empty text, so callers cannot tell absent from
// empty.
std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// PulseAudio and PipeWire both nest a free-form property list under "properties"; an entry without
// that object reads as if each property were empty.
std::string property(const json& object, const char* key) {
    const auto properties = object.find("properties");
    return properties != object.end() && properties->is_object() ? text(*properties, key) : std::string();
}

std::optional<std::uint32_t> index(const json& object, const char* key) {
    const auto it = object.find(key);
    // The parser stores only non-negative whole numbers as unsigned, so -1, 3.0 and "3" are absent
    // here.
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    const auto value = it->get<std::uint64_t>();
    // Checked while still 64 bits wide: 4294967296 would otherwise wrap to 0 and name another
    // device.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

/// The positions of "channel_map" ("front-left,front-right" is 2, "mono" 1): pactl prints one per channel.
int channelCount(const json& object) {
    const std::string map = text(object, "channel_map");
    if (map.empty()) return 0;
    int count = 1;
    // Each comma adds one position to the first: "front-left,front-right" has one comma and gives
    // 2. An empty map has already returned 0.
    for (const char c : map) count += c == ',';
    return count;
}

// The order of the tests decides: what is virtual or combined is settled first, and the bus is
// consulted only for the rest. 0 means that nothing matched.
std::uint32_t transport(const json& object) {
    const std::string driver = text(object, "driver");
    // The drivers are compared by prefix, so a suffix as in "module-null-sink.c" still matches.
    if (driver.starts_with("module-null-sink") || driver.starts_with("module-null-source") ||
        property(object, "factory.name") == "support.null-audio-sink") {
        return AudioDevice::virtualDevice;
    }
    if (driver.starts_with("module-combine-sink") || property(object, "node.group").starts_with("combine-sink")) {
        return AudioDevice::aggregate;
    }
    const std::string bus = property(object, "device.bus");
    if (bus == "bluetooth" || property(object, "device.api").starts_with("bluez")) return AudioDevice::bluetooth;
    if (bus == "usb") return AudioDevice::usb;
    if (bus == "pci") return AudioDevice::builtIn;
    return 0;
}

// With exceptions turned off, a text that does not parse yields a discarded value, which is no
// array; the callers then simply loop over nothing.
json parsedArray(std::string_view listing) {
    json parsed = json::parse(listing, nullptr, false);
    return parsed.is_array() ? parsed : json::array();
}

}  // namespace

std::vector<Endpoint> endpoints(std::string_view listing) {
    std::vector<Endpoint> result;
    for (const auto& entry : parsedArray(listing)) {
        if (!entry.is_object()) continue;
        const auto number = index(entry, "index");
        // The 0 for a missing index is only a placeholder: such an entry is dropped by the check
        // below before it reaches the result.
        Endpoint endpoint{.index = number.value_or(0),
                          .name = text(entry, "name"),
                          .description = text(entry, "description"),
                          .state = text(entry, "state"),
                          .channels = channelCount(entry),
                          .transport = transport(entry)};
        if (!number || endpoint.name.empty() || endpoint.description.empty()) continue;
        // A sink names its own monitor in "monitor_source"; a monitor names its sink there.
        endpoint.monitor = property(entry, "device.class") == "monitor" ||
                           (!text(entry, "monitor_source").empty() && text(entry, "monitor_source") + ".monitor" == endpoint.name);
        // A missing or non-boolean "mute" counts as not muted.
        const auto mute = entry.find("mute");
        endpoint.mute = mute != entry.end() && mute->is_boolean() && mute->get<bool>();
        result.push_back(std::move(endpoint));
    }
    return result;
}

std::vector<Recording> recordings(std::string_view listing) {
    std::vector<Recording> result;
    for (const auto& entry : parsedArray(listing)) {
        if (!entry.is_object()) continue;
        const auto source = index(entry, "source");
        // A stream is of use only through the source it records from, so without a readable index
        // it is left out, while missing application details merely stay empty.
        if (!source) continue;
        Recording recording{.source = *source,
                            .applicationId = property(entry, "application.id"),
                            .binary = property(entry, "application.process.binary")};
        // The process id arrives as text. Only 1 to 2147483647 is taken, so the narrowing below
        // cannot change it; with anything else the recording is kept without a process.
        if (const auto pid = PseudoFile::parseInteger(property(entry, "application.process.id"));
            pid && *pid > 0 && *pid <= std::numeric_limits<std::int32_t>::max()) {
            recording.processId = static_cast<std::int32_t>(*pid);
        }
        result.push_back(std::move(recording));
    }
    return result;
}

// Absent means that the text is no JSON object. An object lacking either name still gives a value,
// with that name empty.
std::optional<ServerDefaults> serverDefaults(std::string_view info) {
    const json parsed = json::parse(info, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return ServerDefaults{text(parsed, "default_sink_name"), text(parsed, "default_source_name")};
}

}  // namespace vorna::PactlListing
