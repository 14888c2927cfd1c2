// NetTrailMessages: the trail's settings file, its one-line messages, its command lines and its alert texts.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailRecords.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// "nettrail/settings.json". `notifyMac` keeps its name: it means "notify the user on this desktop".
struct NetTrailSettings {
    bool enabled = false;
    bool notifyMac = true;
    std::optional<Date> enabledAt;

    static std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());
    /// The stored settings; the defaults, whole, when the file is missing or does not decode.
    static NetTrailSettings load(const std::filesystem::path& store = VornaStore::directory());
    /// Replaces the file; a failure leaves the old one and is not reported.
    void save(const std::filesystem::path& store = VornaStore::directory()) const;

    bool operator==(const NetTrailSettings&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailSettings> fromJson(const nlohmann::json& json);
};

/// One line between the collector and the app side.
struct NetTrailMessage {
    enum class Kind { health, alert, learned, tampered, ready };

    Kind type = Kind::ready;
    std::optional<NetTrailHealth> health;
    std::optional<NetTrailAlert> alert;
    std::optional<std::vector<std::string>> owners;

    /// The message as one line of JSON in the trail's coder, without a line break; empty when it cannot be
    /// encoded.
    std::string line() const;
    /// The message of one line; none for anything that does not decode as one.
    static std::optional<NetTrailMessage> parse(std::string_view line);

    bool operator==(const NetTrailMessage&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailMessage> fromJson(const nlohmann::json& json);
};

/// A command line that steers the collector.
struct NetTrailCommand {
    enum class Kind { expect, unexpect, restartLearning, selfTest, reload };

    Kind kind = Kind::reload;
    std::string owner;  ///< the payload of `expect` and `unexpect`

    /// "expect NAME", "unexpect NAME", "restart-learning", "selftest" or "reload".
    std::string line() const;
    /// The command of a line, trimmed at both ends, compared exactly; characters counted as user-perceived ones.
    /// The name is not trimmed further: "unexpect  x" names " x".
    static std::optional<NetTrailCommand> parse(std::string_view line);

    bool operator==(const NetTrailCommand&) const = default;
};

namespace NetTrailText {

/// "nt" and 14 letters a-z, each uniform, from the kernel's random source.
std::string collapseKey();

struct AlertText {
    std::string title;
    std::string body;
};

/// The alert's title and body in Russian for "ru", Hebrew for "he", English for any other code.
AlertText alert(const NetTrailAlert& alert, std::string_view language);

}  // namespace NetTrailText

}  // namespace vorna
