// PactlListing: what "pactl -f json" prints about sinks, sources, recording streams and the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::PactlListing {

/// One sink or source of "list sinks" or "list sources" (pulseaudio-utils 16, which pipewire-pulse answers too).
struct Endpoint {
    std::uint32_t index = 0;
    std::string name;         ///< the server's name, which pactl's commands take
    std::string description;  ///< for people
    std::string state;        ///< "RUNNING", "IDLE", "SUSPENDED"
    int channels = 0;
    /// `AudioDevice`'s transport code: null sinks and sources are virtual, combine sinks aggregate (PulseAudio's
    /// module drivers, PipeWire's node factory and group), else the device bus (Bluetooth, USB, PCI as built in).
    std::uint32_t transport = 0;
    bool monitor = false;  ///< a source that records what a sink plays
    bool mute = false;
};

/// The entries of a listing; entries without an index, a name or a description are passed over, and text that
/// is not a JSON array of objects gives none.
std::vector<Endpoint> endpoints(std::string_view listing);

/// One recording stream of "list source-outputs".
struct Recording {
    std::uint32_t source = 0;                ///< the index of the source it records from
    std::optional<std::int32_t> processId;   ///< "application.process.id"
    std::string applicationId;               ///< "application.id"; empty when absent
    std::string binary;                      ///< "application.process.binary"; empty when absent
};
std::vector<Recording> recordings(std::string_view listing);

/// The default sink and source names of "info"; absent when the text is no such object.
struct ServerDefaults {
    std::string sink;
    std::string source;
};
std::optional<ServerDefaults> serverDefaults(std::string_view info);

}  // namespace vorna::PactlListing
