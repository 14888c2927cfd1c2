// The notch's notices on the command line: every source read once, the notice rules applied, the list printed
// most urgent first; and the setting of the free space below which the disk counts as low.
#include "Vorna_CLI/LiveStatus.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/UserLanguage.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/lending/MacsBeacon.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "VornaCore/notch/GitHubChecks.h"
#include "VornaCore/notch/NotchActivities.h"
#include "VornaCore/notch/NotchNotices.h"
#include "VornaCore/notch/ScreenBeacon.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli {

namespace {

// The stored name of the setting, shared by the function that reads the value and by the
// registration at the end of the file, so a rename has to happen here for both to keep meeting. A
// value already saved under the old name would then no longer be found.
constexpr std::string_view lowDiskKey = "lowDiskGB";
/// The tail of the action log read for the journal: the last matching line lies in it whenever it is recent.
constexpr std::uint64_t noticesJournalBytes = 65536;

// Filled in while the command line is parsed and read once the command runs. An unset language is
// kept apart from a given one, so that the user's own language is looked up only when none was
// asked for.
struct NoticesOptions {
    std::optional<std::string> language;
    bool prs = false;
};

// Serves both the notices and the settings table, so the threshold that is shown and the one that
// is applied come from the same lookup. When the suite yields no integer for the key, the built-in
// default stands in.
std::int64_t noticesLowDiskGB(const Defaults& suite) {
    return suite.integer(lowDiskKey).value_or(NotchNotices::defaultLowDiskGB);
}

/// The inputs from every source, each read once; a source that is missing or does not read keeps its default.
NotchNotices::Inputs noticesInputs(const std::string& language, bool prs, Date now) {
    // Resolved once and handed to the readers below, so one run takes its store files from the
    // same directory.
    const auto store = VornaStore::directory();
    const Defaults suite(std::string(QueueGuardSettings::suite));
    NotchNotices::Inputs inputs;
    // Kept in a named variable because the next call receives a pointer to its snapshot, which has
    // to be alive for that call.
    const auto taken = LiveStatus::take(store);
    inputs.take(&taken.snapshot, language);
    inputs.tickets = JobQueue::current(now, store);
    inputs.history = JobQueue::history(now, store);
    const auto health = SimHealth::load(store);
    // The record is tested before it is asked, so a missing one leaves the simulators counted as
    // not down.
    inputs.simulatorsDown = health && health->believedDown(now);
    if (const auto guard = OverloadGuard::load(store)) {
        inputs.paused = guard->paused;
        inputs.slowing = guard->slowing;
    }
    inputs.suggestions = VornaStore::pendingSuggestions(store);
    inputs.lowDiskGB = noticesLowDiskGB(suite);
    inputs.netGuard = NetGuardFiles::status(NetGuardFiles::directory(store), now);
    for (const auto& tunnel : VPNDetect::read().tunnels) inputs.tunnelsUp.push_back(tunnel.name);
    inputs.drops = VPNDrops::read(store);
    inputs.screens = ScreenBeacon::load(ScreenBeacon::url(store));
    inputs.journal = VornaStore::tailActions(noticesJournalBytes, store);
    // After the reversal the journal runs from oldest to newest, which is the order the inputs
    // carry.
    std::reverse(inputs.journal.begin(), inputs.journal.end());  // the tail comes newest first
    inputs.activities = NotchActivities::current(now, NotchActivities::url(store));
    inputs.watches = TestFlightWatches::current(now, TestFlightWatches::url(store));
    // Skipped unless asked for, since this read can hold the command up for seconds. A failed read
    // only warns, and the command goes on to print the other notices.
    if (prs) {
        auto reading = GitHubChecks::read(now, GitHubChecks::find(), GitHubChecks::readLimit,
                                          GitHubChecks::webPrefix(suite));
        // Asked for and not had: the notices come without them, and the one line says why.
        if (reading.error) Output::warn("pull requests not read: " + *reading.error);
        inputs.checks = std::move(reading.checks);
    }
    if (const auto peers = MacsBeacon::load(now, MacsBeacon::url(store))) inputs.macs = peers->macs;
    inputs.language = language;
    return inputs;
}

// The switch has no default branch, so a compiler can point out a level added later without a
// word. The return after it covers a value outside the named ones.
std::string_view noticeLevelName(NotchNotice::Level level) {
    switch (level) {
    case NotchNotice::Level::critical: return "critical";
    case NotchNotice::Level::warning: return "warning";
    case NotchNotice::Level::info: return "info";
    }
    return "info";
}

/// Level, kind, name, the numbers and the text, two spaces between those that are there.
std::string noticeLine(const NotchNotice& notice) {
    std::string line = std::string(noticeLevelName(notice.level)) + "  " + std::string(caseName(notice.kind));
    if (!notice.name.empty()) line += "  " + notice.name;
    if (notice.number) line += "  " + std::to_string(*notice.number);
    // A dash holds the place of a missing first number, so the second is not mistaken for it: 3
    // and 10 print as "3 / 10", while 10 alone as the second prints as "- / 10".
    if (notice.number2) line += (notice.number ? " / " : "  - / ") + std::to_string(*notice.number2);
    if (!notice.text.empty()) line += "  " + notice.text;
    return line;
}

// Gathers the inputs, lets the rules build the list and prints it in the order they return it;
// nothing is sorted here.
int notices(const NoticesOptions& options, const Call& call) {
    const std::string language = options.language.value_or(UserLanguage::current());
    const auto list = NotchNotices::build(noticesInputs(language, options.prs, Date::now()), Date::now());
    // Decided before the check for an empty list, so a JSON caller gets an empty array rather than
    // the sentence "no notices".
    if (call.json) {
        auto printed = nlohmann::json::array();
        for (const auto& notice : list) printed.push_back(notice.toJson());
        return Output::json(printed);
    }
    if (list.empty()) return Output::line("no notices");
    std::vector<std::string> lines;
    lines.reserve(list.size());
    for (const auto& notice : list) lines.push_back(noticeLine(notice));
    return Output::lines(lines);
}

}  // namespace

void Areas::registerNotices(CommandTable& table) {
    table.add({.path = {"notices"},
               .kind = Kind::read,
               .summary = "Notices for the owner, most urgent first, made from every source the engine keeps; app "
                          "updates are not among them, as nothing keeps an update report and a check takes minutes.",
               .synopsis = "notices [--json] [--language ru|he|en] [--prs]",
               .setup = [](CLI::App& app) -> Handler {
                   // The parser keeps references to these fields and writes to them after this
                   // setup function has returned. Shared ownership, passed on to the handler
                   // below, keeps them alive until the command has run.
                   auto options = std::make_shared<NoticesOptions>();
                   // The type name only changes the help text, so parsing accepts any string here.
                   app.add_option("--language", options->language,
                                  "The language of the load reasons, ru, he or en; any other counts as en "
                                  "(default: the user's language).")
                       ->type_name("ru|he|en");
                   app.add_flag("--prs", options->prs,
                                "Also reads the checks of your open pull requests through gh, which may take up "
                                "to 15 seconds.");
                   // The options are dereferenced when the handler is called, which is after
                   // parsing, and so hold the values given by the user.
                   return [options](const Call& call) { return notices(*options, call); };
               }});
    table.addSetting(SettingKey::integer(
        std::string(lowDiskKey), "Free space of the boot volume, in GiB, below which the notices report a low disk.",
        0, std::nullopt, noticesLowDiskGB));
}

}  // namespace vorna::cli
