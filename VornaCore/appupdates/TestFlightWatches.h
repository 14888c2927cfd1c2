// TestFlightWatches: waiting for a freshly uploaded TestFlight build until App Store Connect has processed it.
// The watches live in "testflight-watch.json" in the store, read, changed and written whole without a lock.
#pragma once

#include "VornaCore/appupdates/TestFlightClient.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// One app whose next upload the user waits for.
struct TestFlightWatch {
    enum class State { waiting, processing, ready, failed };

    std::string bundleID;
    /// The name shown; the bundle identifier when none was given.
    std::string name;
    Date since;
    /// When an unfinished watch expires.
    Date until;
    State state = State::waiting;
    /// The marketing version and build number of the upload last seen.
    std::optional<std::string> version;
    std::optional<std::string> build;
    /// When a poll last had an upload to apply.
    std::optional<Date> checked;
    /// When the watch became ready or failed.
    std::optional<Date> ended;

    bool operator==(const TestFlightWatch&) const = default;

    /// The store form (ISO 8601 dates); the optional members left out when absent.
    nlohmann::json toJson() const;
    /// Absent when a required member is missing, a value has the wrong type or the state is no known name.
    static std::optional<TestFlightWatch> fromJson(const nlohmann::json& json);
};

std::string_view stateName(TestFlightWatch::State state);

namespace TestFlightWatches {

/// Seconds.
inline constexpr double defaultLife = 3600;
inline constexpr double shortestLife = 300;
inline constexpr double longestLife = 21600;
/// The least time between two checks of one watch.
inline constexpr double every = 120;
/// How long a finished watch stays listed.
inline constexpr double newsFor = 900;
/// An upload this much older than the watch still counts as the awaited one.
inline constexpr double uploadLead = 2700;

inline constexpr std::string_view fileName = "testflight-watch.json";

/// The watch file in the store.
std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// Every watch of the file in its order; empty when the file is missing, unreadable or any entry does not read.
std::vector<TestFlightWatch> read(const std::filesystem::path& file);

/// The watches still listed at `now`: finished ones for `newsFor` after they ended, unfinished ones until
/// they expire. The file is not rewritten.
std::vector<TestFlightWatch> current(Date now, const std::filesystem::path& file);

/// The life a new watch gets: `defaultLife` when none is given or it is not a number, else clamped to
/// [`shortestLife`, `longestLife`].
double clampedLife(std::optional<double> life);

/// Replaces any watch of the bundle identifier by a new waiting one at the end, and writes the listed watches.
Status add(const std::string& bundleID, const std::optional<std::string>& name, std::optional<double> life, Date now,
           const std::filesystem::path& file);

/// Writes the listed watches without those of the bundle identifier (also when there were none).
Status remove(const std::string& bundleID, Date now, const std::filesystem::path& file);

/// The watch after a poll found `upload`: `checked` set; a finished watch changes no further; an upload with a
/// date not earlier than `since` less `uploadLead` moves it to ready, failed or processing.
TestFlightWatch apply(const std::optional<Upload>& upload, TestFlightWatch watch, Date now);

/// Makes a client; called only when a watch is due.
using ClientSupplier = std::function<std::optional<TestFlight::Client>()>;

/// What one poll did beside its watches.
struct PollReport {
    std::vector<TestFlightWatch> watches;
    /// A watch was due, so a client was asked for.
    bool neededClient = false;
    /// ... and the supplier gave none.
    bool noClient = false;
    /// The first request that failed (no network, a refused token, an unreadable answer).
    std::optional<TestFlight::ClientError> failure;
};

/// When each watch was last asked about, by bundle identifier, whatever came of it; kept by a caller that
/// polls again and again.
using AskedTimes = std::map<std::string, Date, std::less<>>;

/// `poll`, saying what it met. With `asked`, a watch asked about (or left unasked for want of a client) less
/// than `every` seconds ago is not due either, so a watch without an upload, or whose requests fail, costs one
/// request every `every` seconds however often the caller polls.
PollReport pollReporting(Date now, const ClientSupplier& client, const std::filesystem::path& file,
                         AskedTimes* asked = nullptr);

/// Asks the service, one watch after another, for the newest upload of each due watch (unfinished, and not
/// checked for `every` seconds) and writes the file when anything changed, keeping watches another process
/// added meanwhile after the poll's own. Returns the poll's watches. Without a due watch the supplier is not
/// called and nothing is written; a failed request leaves its watch unchanged. Never fails.
std::vector<TestFlightWatch> poll(Date now, const ClientSupplier& client, const std::filesystem::path& file);

}  // namespace TestFlightWatches

}  // namespace vorna
