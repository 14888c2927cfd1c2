// TestFlightWatches: the watch file, the life of a watch, and the poll.
#include "VornaCore/appupdates/TestFlightWatches.h"

#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace vorna {

namespace {

// Keeps the list of awaited uploads in one JSON file and moves it on by polling. Adding, removing
// and polling start from the entries still listed at the given time, change them in memory and
// write the list whole, so expired entries leave the file with the next write. A poll writes only
// when an upload was applied. It asks for the watches that are due, lets apply choose the next
// state, and merges in entries that reached the file meanwhile. Callers pass the time in; no clock
// is read here.
constexpr Json::CaseNames<TestFlightWatch::State, 4> watchStateNames{{
    {TestFlightWatch::State::waiting, "waiting"},
    {TestFlightWatch::State::processing, "processing"},
    {TestFlightWatch::State::ready, "ready"},
    {TestFlightWatch::State::failed, "failed"},
}};

constexpr auto watchDates = Json::DateForm::iso8601;

}  // namespace

std::string_view stateName(TestFlightWatch::State state) { return Json::caseName(state, watchStateNames); }

nlohmann::json TestFlightWatch::toJson() const {
    nlohmann::json json{{"bundleID", bundleID},
                        {"name", name},
                        {"since", Json::encodeDate(since, watchDates)},
                        {"until", Json::encodeDate(until, watchDates)},
                        {"state", std::string(stateName(state))}};
    Json::put(json, "version", version);
    Json::put(json, "build", build);
    Json::put(json, "checked", checked, watchDates);
    Json::put(json, "ended", ended, watchDates);
    return json;
}

std::optional<TestFlightWatch> TestFlightWatch::fromJson(const nlohmann::json& json) {
    auto bundleID = Json::get<std::string>(json, "bundleID");
    auto name = Json::get<std::string>(json, "name");
    const auto since = Json::getDate(json, "since", watchDates);
    const auto until = Json::getDate(json, "until", watchDates);
    const auto stateText = Json::get<std::string>(json, "state");
    // A missing state and an unknown one both end as no value, so the one test below covers them.
    const auto state = stateText ? Json::caseNamed(*stateText, watchStateNames) : std::nullopt;
    TestFlightWatch watch;
    if (!bundleID || !name || !since || !until || !state || !Json::readOptional(json, "version", watch.version) ||
        !Json::readOptional(json, "build", watch.build) ||
        !Json::readOptionalDate(json, "checked", watchDates, watch.checked) ||
        !Json::readOptionalDate(json, "ended", watchDates, watch.ended)) {
        return std::nullopt;
    }
    watch.bundleID = std::move(*bundleID);
    watch.name = std::move(*name);
    watch.since = *since;
    watch.until = *until;
    watch.state = *state;
    return watch;
}

namespace TestFlightWatches {

namespace {

Status writeWatches(const std::vector<TestFlightWatch>& watches, const std::filesystem::path& file) {
    auto list = nlohmann::json::array();
    for (const auto& watch : watches) list.push_back(watch.toJson());
    return VornaStore::writeJSON(list, file);
}

// Removes all entries of the identifier, so a file that holds it twice is cleared of both.
void dropWatchesOf(std::vector<TestFlightWatch>& watches, const std::string& bundleID) {
    std::erase_if(watches, [&bundleID](const TestFlightWatch& watch) { return watch.bundleID == bundleID; });
}

// A watch not yet checked is due at once; a checked one is due again from exactly 120 seconds on.
// A finished one is not asked about again.
bool watchIsDue(const TestFlightWatch& watch, Date now) {
    return !watch.ended && (!watch.checked || now - *watch.checked >= every);
}

}  // namespace

std::filesystem::path url(const std::filesystem::path& store) { return store / fileName; }

std::vector<TestFlightWatch> read(const std::filesystem::path& file) {
    const auto json = VornaStore::readJSON(file);
    if (!json) return {};
    return Json::as<std::vector<TestFlightWatch>>(*json).value_or(std::vector<TestFlightWatch>{});
}

std::vector<TestFlightWatch> current(Date now, const std::filesystem::path& file) {
    auto watches = read(file);
    std::erase_if(watches, [now](const TestFlightWatch& watch) {
        // The bounds are exclusive: a watch that ended at second 1000 is listed at 1899 and gone
        // at 1900, and an unfinished one is gone at the very moment of "until".
        return watch.ended ? !(now - *watch.ended < newsFor) : !(watch.until > now);
    });
    return watches;
}

double clampedLife(std::optional<double> life) {
    // A life that is no number would make "until" one too, which the store refuses to write: the watch would
    // be lost without a word.
    if (!life || std::isnan(*life)) return defaultLife;
    // A life of 60 becomes 300 and one of 86400 becomes 21600; infinity also ends at the longest
    // life.
    return std::clamp(*life, shortestLife, longestLife);
}

Status add(const std::string& bundleID, const std::optional<std::string>& name, std::optional<double> life, Date now,
           const std::filesystem::path& file) {
    auto watches = current(now, file);
    dropWatchesOf(watches, bundleID);
    TestFlightWatch watch;
    watch.bundleID = bundleID;
    // An empty name counts as none given.
    watch.name = name && !name->empty() ? *name : bundleID;
    watch.since = now;
    watch.until = now + clampedLife(life);
    // State, version, build and both check dates keep their defaults, so an app added again starts
    // afresh and is due at the next poll unless the caller's asked times hold it back.
    watches.push_back(std::move(watch));
    return writeWatches(watches, file);
}

Status remove(const std::string& bundleID, Date now, const std::filesystem::path& file) {
    auto watches = current(now, file);
    dropWatchesOf(watches, bundleID);
    return writeWatches(watches, file);
}

TestFlightWatch apply(const std::optional<Upload>& upload, TestFlightWatch watch, Date now) {
    // Set before the early returns, so a poll that found an older upload still counts as a check.
    watch.checked = now;
    // An upload without a date cannot be placed before or after the start of the watch, so it
    // changes nothing more.
    if (watch.ended || !upload || !upload->uploaded) return watch;
    // With "since" at 10000, an upload dated 7300 counts and one dated 7299 is taken for an
    // earlier build, which leaves the state as it was.
    if (*upload->uploaded < watch.since - uploadLead) return watch;
    watch.version = upload->version;
    watch.build = upload->build;
    if (upload->processing == "VALID") {
        watch.state = TestFlightWatch::State::ready;
        watch.ended = now;
    } else if (upload->processing == "FAILED" || upload->processing == "INVALID") {
        watch.state = TestFlightWatch::State::failed;
        watch.ended = now;
    } else {
        // Whatever other text the service gives lands here. "ended" stays empty, so the watch is
        // polled on until it finishes or expires.
        watch.state = TestFlightWatch::State::processing;
    }
    return watch;
}

PollReport pollReporting(Date now, const ClientSupplier& client, const std::filesystem::path& file,
                         AskedTimes* asked) {
    // The loop below works on the report's own list through a reference, so each applied change is
    // already in what is returned.
    PollReport report{current(now, file), false, false, std::nullopt};
    auto& watches = report.watches;
    const auto due = [now, asked](const TestFlightWatch& watch) {
        if (!watchIsDue(watch, now)) return false;
        if (asked == nullptr) return true;
        const auto last = asked->find(watch.bundleID);
        // A remembered time later than now, as after the clock was set back, counts as due;
        // otherwise the watch would stay blocked until the clock caught up.
        return last == asked->end() || !(now - last->second < every) || last->second > now;
    };
    if (asked != nullptr) {
        // Forgets apps that are no longer listed, so a long-lived map does not keep growing.
        std::erase_if(*asked, [&watches](const auto& entry) {
            return std::none_of(watches.begin(), watches.end(),
                                [&entry](const TestFlightWatch& watch) { return watch.bundleID == entry.first; });
        });
    }
    if (std::none_of(watches.begin(), watches.end(), due)) return report;
    report.neededClient = true;
    // An empty std::function would throw when called, so it is treated like a supplier that gives
    // no client.
    const auto made = client ? client() : std::nullopt;
    if (!made) {
        report.noClient = true;
        // Notes the time as if the watches had been asked about, so a caller without a key does
        // not trigger the supplier at every poll.
        if (asked != nullptr) {
            for (const auto& watch : watches) {
                if (due(watch)) (*asked)[watch.bundleID] = now;
            }
        }
        return report;
    }
    bool changed = false;
    for (auto& watch : watches) {
        if (!due(watch)) continue;
        // Noted before the request, so a failed one also waits its turn.
        if (asked != nullptr) (*asked)[watch.bundleID] = now;
        auto upload = made->newestUpload(watch.bundleID);
        if (auto* error = std::get_if<TestFlight::ClientError>(&upload)) {
            // The first error is kept for the report, and the loop goes on, so one failure does
            // not hold up the other watches.
            if (!report.failure) report.failure = std::move(*error);
            continue;
        }
        const auto& found = std::get<std::optional<Upload>>(upload);
        // Without an upload "checked" is not set and the file need not change; only the asked
        // times space out the next request.
        if (!found) continue;
        watch = apply(found, std::move(watch), now);
        changed = true;
    }
    if (!changed) return report;
    // The requests may have taken a while, so the file is read again before it is replaced.
    // Entries the poll did not know are appended; for those it did know, its own version is
    // written.
    std::set<std::string, std::less<>> polled;
    for (const auto& watch : watches) polled.insert(watch.bundleID);
    // A copy, so entries added meanwhile reach the file but not the report.
    auto written = watches;
    for (auto& added : current(now, file)) {
        if (!polled.contains(added.bundleID)) written.push_back(std::move(added));
    }
    // The status is dropped on purpose: the report still carries the new states when the file
    // cannot be written, and a later poll starts from the old file.
    static_cast<void>(writeWatches(written, file));
    return report;
}

std::vector<TestFlightWatch> poll(Date now, const ClientSupplier& client, const std::filesystem::path& file) {
    return pollReporting(now, client, file).watches;
}

}  // namespace TestFlightWatches

}  // namespace vorna
