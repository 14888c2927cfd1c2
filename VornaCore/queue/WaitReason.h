// WaitReason: the names of the reasons a ticket waits, the load's reason, and the English sentence of each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

struct Assessment;

namespace WaitReason {

// Names stored in tickets and records; programs read them, so they never change.
inline constexpr std::string_view running = "running";
inline constexpr std::string_view outsideSimulators = "outsideSimulators";
inline constexpr std::string_view settling = "settling";
inline constexpr std::string_view cpu = "cpu";
inline constexpr std::string_view thermal = "thermal";
inline constexpr std::string_view memory = "memory";
inline constexpr std::string_view disk = "disk";
inline constexpr std::string_view load = "load";
inline constexpr std::string_view simulatorService = "simulatorService";
inline constexpr std::string_view simulatorCap = "simulatorCap";

/// One of the assessment's English reasons contains one of `phrases` (exact, case-sensitive).
bool mentions(const Assessment& assessment, std::initializer_list<std::string_view> phrases);

/// The reason the load holds a ticket back, from the assessment's English reasons (exact, case-sensitive
/// phrases, first rule wins): memory pressure, then a full or low disk, then a critical or serious thermal
/// state, then anything naming the CPU, else "load".
std::string ofLoad(const Assessment& assessment);

/// The sentence for people: "2 jobs running", "1 simulator outside the queue" (the count 0 when absent),
/// a fixed sentence for the other names, and "the machine is busy" for "load" and any unknown name.
std::string english(std::string_view reason, std::optional<std::int64_t> count = std::nullopt);

}  // namespace WaitReason

}  // namespace vorna
