// NotchNotice: one notice the notch shows: what happened, how urgent it is, and the data a viewer phrases it from.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// A plain value carrying data, not sentences: whoever shows it words it by kind in the user's language.
/// Notices are never stored; `toJson` is the form the command line prints.
struct NotchNotice {
    /// In this order; stored by case name (programs read "remoteClaude" and "macOverloaded" as they stand).
    /// Kind and level take a byte each, so a notice is no larger than its strings and numbers make it.
    enum class Kind : std::uint8_t {
        jobSilent,
        simulatorsDown,
        jobFailed,
        jobLost,
        overloaded,
        aiPaused,
        aiSlowed,
        quitProposal,
        lowDisk,
        upsOnBattery,
        batteryLow,
        deviceLow,
        diskHealth,
        hot,
        update,
        internetDown,
        backupLink,
        guardPaused,
        vpnDropped,
        screenViewed,
        remoteClaude,
        scriptFailed,
        buildReady,
        buildFailed,
        checksFailed,
        macOverloaded,
    };
    /// Ordered by raw value: info < warning < critical. `raw` gives the value as a 64-bit integer.
    enum class Level : std::int8_t { info = 0, warning = 1, critical = 2 };
    /// In this order; stored by case name.
    enum class Group { queue, mac, network, scripts, dev, github, macs };

    static constexpr std::array<Kind, 26> allKinds = {
        Kind::jobSilent,    Kind::simulatorsDown, Kind::jobFailed,     Kind::jobLost,      Kind::overloaded,
        Kind::aiPaused,     Kind::aiSlowed,       Kind::quitProposal,  Kind::lowDisk,      Kind::upsOnBattery,
        Kind::batteryLow,   Kind::deviceLow,      Kind::diskHealth,    Kind::hot,          Kind::update,
        Kind::internetDown, Kind::backupLink,     Kind::guardPaused,   Kind::vpnDropped,   Kind::screenViewed,
        Kind::remoteClaude, Kind::scriptFailed,   Kind::buildReady,    Kind::buildFailed,  Kind::checksFailed,
        Kind::macOverloaded};

    Kind kind = Kind::jobSilent;
    Level level = Level::info;
    std::string name;                    ///< the thing concerned; may be empty
    std::optional<std::int64_t> number;  ///< first number, by kind
    std::optional<std::int64_t> number2; ///< second number, by kind
    std::string text;                    ///< short detail; may be empty
    std::string ref;                     ///< identifier of the source record; may be empty

    /// The kind's name, ":", then `ref`, or `name` when `ref` is empty ("lowDisk:" when both are). Two
    /// notices of one list may share it.
    std::string id() const;
    Group group() const;

    /// The seven fields under their names: "kind" by case name, "level" as its raw integer, absent numbers
    /// left out.
    nlohmann::json toJson() const;

    bool operator==(const NotchNotice&) const = default;

    /// The kind stored as `name`; absent for any other text.
    static std::optional<Kind> kindNamed(std::string_view name);
    /// The level whose raw value is `raw`; absent outside 0 to 2.
    static std::optional<Level> levelOf(std::int64_t raw);
    /// The group stored as `name`; absent for any other text.
    static std::optional<Group> groupNamed(std::string_view name);
    static constexpr std::int64_t raw(Level level) { return static_cast<std::int64_t>(level); }
};

/// The stored names: "jobSilent", …, "macOverloaded"; "queue", …, "macs".
std::string_view caseName(NotchNotice::Kind kind);
std::string_view caseName(NotchNotice::Group group);

}  // namespace vorna
