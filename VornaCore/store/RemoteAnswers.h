// RemoteAnswers: answers to quit suggestions passed one at a time through a small shared file.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorna::VornaStore {

/// The owner's answer about one app of a quit suggestion. The pair (id, bundlePath) names it.
struct RemoteAnswer {
    /// The quit suggestion's id.
    std::string id;
    /// The bundle path of the suggestion's item the answer is about.
    std::string bundlePath;
    /// True to quit the app, false to leave it running.
    bool quit = false;
    /// When the answer was given.
    Date at;

    nlohmann::json toJson() const;
    static std::optional<RemoteAnswer> fromJson(const nlohmann::json& value);

    bool operator==(const RemoteAnswer&) const = default;
};

/// How long an answer counts: one given this many seconds or more before the reference time is stale.
inline constexpr double remoteAnswerLifetime = 120;

/// "suggestions/remote-answers.json" in the store.
std::filesystem::path remoteAnswersPath(const std::filesystem::path& store = directory());

/// Adds the answer to `file`: answers stale against the new one's time and an earlier answer for the same
/// (id, bundlePath) are dropped, and the new one goes last. A missing or damaged file counts as empty. The
/// read-change-write holds a lock on "<file>.lock", so adds and takes of other processes lose nothing. The
/// failure to save is returned (the answer is then not in the file).
Status addRemoteAnswer(const RemoteAnswer& answer, const std::filesystem::path& file = remoteAnswersPath());

/// The answers of `file` still fresh at `now`, in the order they were added, and removes the file (also when
/// it did not decode). Creates nothing when there is no file, not even the lock.
std::vector<RemoteAnswer> takeRemoteAnswers(Date now, const std::filesystem::path& file = remoteAnswersPath());

}  // namespace vorna::VornaStore
