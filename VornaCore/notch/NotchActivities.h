// NotchActivities: short-lived progress items that scripts and apps post for the notch, kept in one shared
// store file that every process of the family changes under its lock.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna {

/// One item: running until ended as done or failed; gone from the moment `expires` comes.
struct NotchActivity {
    enum class State { running, done, failed };

    std::string id;
    std::string title;
    std::optional<std::string> detail;  ///< may be the empty text
    std::optional<std::int64_t> percent;
    State state = State::running;
    Date started;
    Date updated;
    Date expires;

    bool operator==(const NotchActivity&) const = default;
};

/// "running", "done" or "failed".
std::string_view caseName(NotchActivity::State state);

namespace NotchActivities {

/// Why a change was not made; the caller words it for people.
enum class Refusal {
    noTitle,     ///< a start whose title is empty once tidied
    unknown,     ///< no running, unexpired item has the id
    badPercent,  ///< a percent outside 0 to 100
};

/// The item a change stored, or why there was none.
using Outcome = std::variant<NotchActivity, Refusal>;

inline constexpr double defaultLife = 1800;   ///< of a started item given no life
inline constexpr double endedFor = 600;       ///< how long an ended item stays
inline constexpr double longestLife = 86400;  ///< upper bound of every life
inline constexpr double shortestLife = 60;    ///< lower bound of every life
inline constexpr std::size_t most = 20;       ///< the most items the file keeps
inline constexpr std::size_t longestText = 120;  ///< user-perceived characters of a tidied text
inline constexpr std::size_t generatedIdLength = 8;
inline constexpr std::string_view fileName = "notch-activities.json";

/// "notch-activities.json" in the store.
std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// The living items of `file`, the latest started first; empty when the file is missing or does not decode.
std::vector<NotchActivity> current(Date now, const std::filesystem::path& file);

/// Starts an item (replacing any item with the same id, whatever its state) and keeps the latest `most`.
/// Without an id, or with one empty once tidied, a new 8-digit hexadecimal id is made. A life that is not a
/// number counts as none.
Outcome start(const std::optional<std::string>& id, std::string_view title, const std::optional<std::string>& detail,
              std::optional<std::int64_t> percent, std::optional<double> life, Date now,
              const std::filesystem::path& file);

/// Changes the running item `id` (matched as given, not tidied). An empty title once tidied keeps the old
/// one; a detail replaces the old one even when empty. Without a life (or with one that is not a number) the
/// item keeps its previous span.
Outcome update(std::string_view id, const std::optional<std::string>& title, const std::optional<std::string>& detail,
               std::optional<std::int64_t> percent, std::optional<double> life, Date now,
               const std::filesystem::path& file);

/// Ends the running item `id` as failed or done; a done item with a percent stands at 100.
Outcome end(std::string_view id, bool failed, const std::optional<std::string>& detail, Date now,
            const std::filesystem::path& file);

/// A duration as people type it ("90s", "5m", "1.5h", a bare number of minutes) in seconds; none for
/// anything else, zero and negatives included.
std::optional<double> life(std::string_view text);

/// The text with control and format characters as spaces, trimmed of spaces and tabs, cut after
/// `longestText` user-perceived characters. Invalid UTF-8 is replaced first.
std::string tidy(std::string_view text);

// ---- The file's own coder ----

/// The list as the file holds it: compact, keys in their fixed order, dates as seconds since 1970. Fails on
/// a date that is not finite.
Result<std::string> encode(const std::vector<NotchActivity>& items);
/// The list in `text`; absent when anything required is missing or of the wrong type.
std::optional<std::vector<NotchActivity>> decode(std::string_view text);

}  // namespace NotchActivities

}  // namespace vorna
