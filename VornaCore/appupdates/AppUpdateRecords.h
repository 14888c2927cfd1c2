// AppUpdateRecords: what an update check passes between its pieces and hands back: the source of an update, one
// available update, the report, one app with its update channel, and the outcome of one app's check.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/module/SelfUpdate.h"
#include "VornaCore/uninstall/UninstallApp.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorna::AppUpdates {

/// The running system's version, against which the minimum-system tests compare.
struct SystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(const SystemVersion&) const = default;
};

/// Where an update comes from; stored as its case name, matched exactly (letter case included).
enum class Source { appStore, sparkle, velmo, testFlight };

std::string_view sourceName(Source source);
std::optional<Source> sourceNamed(std::string_view text);

/// One available update; `path` is its identity.
struct Update {
    std::string name;
    std::string path;
    std::string installed;
    std::string available;
    Source source = Source::appStore;
    std::optional<std::string> link;
    /// Only in the host app's own update.
    std::optional<SelfUpdate::Release> release;

    const std::string& id() const { return path; }
    bool operator==(const Update&) const = default;

    /// "link" and "release" are left out when absent.
    nlohmann::json toJson() const;
    /// Absent when a required key is missing, a value has the wrong type or the source is not a stored text.
    static std::optional<Update> fromJson(const nlohmann::json& json);
};

/// The result of one check.
struct Report {
    Date date;
    std::vector<Update> updates;
    int checked = 0;
    int notChecked = 0;
    std::vector<std::string> failed;
    /// Why apps of `failed` failed, by name, where their check said.
    std::map<std::string, std::string> reasons;
    std::vector<std::string> tooNew;
    /// TestFlight apps that could not be checked; a report made by the check always has it, older ones may not.
    std::optional<std::vector<std::string>> testFlight;

    bool operator==(const Report&) const = default;

    /// The date in the caller's form; "testFlight" left out when absent, kept when empty; "reasons" only when
    /// there is one.
    nlohmann::json toJson(Json::DateForm form) const;
    /// Absent when a required key is missing or anything has the wrong type.
    static std::optional<Report> fromJson(const nlohmann::json& json, Json::DateForm form);
};

/// One app to check with its update channel; never stored.
struct Candidate {
    Uninstall::App app;
    /// The bundle's CFBundleVersion.
    std::optional<std::string> build;
    Source source = Source::appStore;
    /// The appcast address, only for sparkle.
    std::optional<std::string> feed;

    bool operator==(const Candidate&) const = default;
};

/// The result for one candidate: an update, or the app's name as failed, too new or unchecked, or nothing.
namespace Outcomes {
struct Failed {
    std::string name;
    /// Why, when the check can say more than that the source could not be asked.
    std::string reason;
    bool operator==(const Failed&) const = default;
};
struct TooNew {
    std::string name;
    bool operator==(const TooNew&) const = default;
};
struct Unchecked {
    std::string name;
    bool operator==(const Unchecked&) const = default;
};
struct None {
    bool operator==(const None&) const = default;
};
}  // namespace Outcomes

using Outcome = std::variant<Update, Outcomes::Failed, Outcomes::TooNew, Outcomes::Unchecked, Outcomes::None>;

}  // namespace vorna::AppUpdates
