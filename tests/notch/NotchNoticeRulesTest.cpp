// The notice rules: each rule's edges as one table of inputs and the notices they make, the final order, the
// shared time measures, and hostile inputs (undefined readings, dates at the ends of time, huge settings).
#include "VornaCore/notch/NotchNotices.h"

#include "tests/notch/NoticePrinting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vorna {
namespace {

using Kind = NotchNotice::Kind;
using Level = NotchNotice::Level;
using Inputs = NotchNotices::Inputs;

// The fixed present of the rules. Cases give ages in seconds before it, so the minutes they expect
// can be worked out by hand.
const Date ruleNow = Date::fromSince1970(1'800'000'000);
// 2^30 bytes. Free space is compared and shown in this unit.
constexpr std::int64_t ruleGiB = 1073741824;
constexpr double ruleNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double ruleInfinity = std::numeric_limits<double>::infinity();
// Time spans too long for 64 bits are expected to stop at this value instead of wrapping around.
constexpr std::int64_t ruleLargest = std::numeric_limits<std::int64_t>::max();

// The label differs from the id, so a case shows which of them ends up in name and which in ref.
QueueTicket ruleTicket(const std::string& id, QueueTicket::State state) {
    return {.id = id, .label = "job " + id, .state = state};
}

// The age counts back from ruleNow, and a negative one puts the end in the future. The status 3
// reappears as the notice's number unless a case clears it.
QueueRecord ruleRecord(const std::string& id, QueueRecord::Result result, double age) {
    return {.id = id, .label = "job " + id, .ended = ruleNow - age, .result = result, .status = 3};
}

// Without a byte count the link has no usage at all, which is not the same as a usage of zero.
NetGuardLinkStatus ruleLink(const std::string& id, bool metered, std::optional<std::uint64_t> episodeBytes) {
    NetGuardLinkStatus link{.service = {.id = id, .name = "Link " + id}, .metered = metered};
    if (episodeBytes) link.usage = NetGuardUsage{.month = "2027-01", .episodeBytes = *episodeBytes};
    return link;
}

// The age counts back from ruleNow. The 60 seconds the tunnel lasted are fixed, as no expected
// notice shows them.
VPNDrop ruleDrop(const std::string& name, double age, VPNDrop::Cause cause) {
    return {.name = name, .date = ruleNow - age, .lasted = 60, .cause = cause};
}

// The reasons are set even for machines that should give no notice, so the level and reachability
// decide, not an empty list.
MacsBeacon::Mac ruleMac(const std::string& id, bool reachable, std::optional<std::string> level) {
    return {.id = id, .name = "Mac " + id, .reachable = reachable, .level = std::move(level), .reasons = {"cpu", "memory"}};
}

// One row: change edits a fresh set of inputs, and expected is the complete list of notices in
// their final order.
struct RuleCase {
    std::string name;
    std::function<void(Inputs&)> change;
    std::vector<NotchNotice> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. A failing row is then shown by its name rather than as raw bytes.
void PrintTo(const RuleCase& row, std::ostream* out) { *out << row.name; }

class NoticeRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(NoticeRules, MakeTheExpectedNotices) {
    // Starts from the defaults, so a row's notices come from the fields it sets and nothing else.
    // The first row proves that the defaults alone give none.
    Inputs inputs;
    GetParam().change(inputs);
    // Compares whole lists: a surplus notice, a wrong field or a changed order each fail the row.
    EXPECT_EQ(NotchNotices::build(inputs, ruleNow), GetParam().expected);
}

// The rows leave out the fields a notice should not have, and the comparison then checks that they
// kept their defaults. Numbers are whole units that were cut, not rounded, except for
// temperatures.
const std::vector<RuleCase> ruleCases = {
    {"fresh inputs", [](Inputs&) {}, {}},
    {"simulators down with no ticket waiting for one",
     [](Inputs& in) {
         in.simulatorsDown = true;
         in.tickets = {ruleTicket("R", QueueTicket::State::running), ruleTicket("W", QueueTicket::State::waiting)};
         // The running ticket needs a simulator but has already started, and the waiting one needs
         // nothing, so the count is 0. The notice appears all the same.
         in.tickets[0].needs = std::vector<std::string>{"simulator"};
     },
     {{.kind = Kind::simulatorsDown, .level = Level::warning, .number = 0}}},
    {"simulators down counts waiting tickets that need one, cancelled or not",
     [](Inputs& in) {
         in.simulatorsDown = true;
         for (const auto* id : {"A", "B", "C"}) {
             in.tickets.push_back(ruleTicket(id, QueueTicket::State::waiting));
             in.tickets.back().needs = std::vector<std::string>{"disk", "simulator"};
         }
         // Being cancelled does not take B out of this count, unlike the count of waiting jobs in
         // a silence notice.
         in.tickets[1].cancelled = true;
         // Needs are matched with their exact case, so C does not count and the number is 2.
         in.tickets[2].needs = std::vector<std::string>{"Simulator"};
     },
     {{.kind = Kind::simulatorsDown, .level = Level::warning, .number = 2}}},
    {"a silent and lost running ticket; a waiting one with the same fields gives nothing",
     [](Inputs& in) {
         // Gives the same fields to a waiting and a running ticket, so that the state alone makes
         // the difference.
         for (const auto state : {QueueTicket::State::waiting, QueueTicket::State::running}) {
             auto ticket = ruleTicket(state == QueueTicket::State::running ? "R" : "W", state);
             // 125 seconds show as 2 whole minutes.
             ticket.silentSeconds = 125;
             ticket.remoteState = RemoteState::lost;
             ticket.runnerName = "studio";
             in.tickets.push_back(ticket);
         }
         in.tickets.push_back(ruleTicket("C", QueueTicket::State::waiting));
         // number2 counts the waiting tickets that are not cancelled. W makes it 1, and this one
         // must not raise it to 2.
         in.tickets.back().cancelled = true;
     },
     {{.kind = Kind::jobSilent, .level = Level::warning, .name = "job R", .number = 2, .number2 = 1, .ref = "R"},
      {.kind = Kind::jobLost, .level = Level::warning, .name = "job R", .text = "studio", .ref = "R"}}},
    {"a lost ticket without a runner name, a running ticket that is neither",
     [](Inputs& in) {
         in.tickets = {ruleTicket("Q", QueueTicket::State::running), ruleTicket("L", QueueTicket::State::running)};
         // A ticket in the returning state is not lost and gives no notice. Q has no runner name,
         // so its notice carries no text.
         in.tickets[1].remoteState = RemoteState::returning;
         in.tickets[0].remoteState = RemoteState::lost;
     },
     {{.kind = Kind::jobLost, .level = Level::warning, .name = "job Q", .ref = "Q"}}},
    {"history: 899 s gives jobFailed, 900 s and the future nothing, removed nothing at any age",
     [](Inputs& in) {
         using R = QueueRecord::Result;
         // The window is 900 seconds with its end left out, and a record ended 0 seconds ago is
         // inside it. Of the recent results, failed, timedOut, stoppedSilent and simulatorDown
         // give a notice, while done, removed and gaveUp do not. The notices keep the order of the
         // history.
         in.history = {ruleRecord("a", R::failed, 899),        ruleRecord("b", R::failed, 900),
                       ruleRecord("c", R::timedOut, -5),       ruleRecord("d", R::removed, 10),
                       ruleRecord("e", R::done, 1),            ruleRecord("f", R::gaveUp, 1),
                       ruleRecord("g", R::stoppedSilent, 0),   ruleRecord("h", R::simulatorDown, 60),
                       ruleRecord("i", R::timedOut, 30)};
         // Record h loses its exit status, so its notice has no number.
         in.history[7].status.reset();
     },
     {{.kind = Kind::jobFailed, .level = Level::warning, .name = "job a", .number = 3, .text = "failed", .ref = "a"},
      {.kind = Kind::jobFailed, .level = Level::warning, .name = "job g", .number = 3, .text = "stoppedSilent", .ref = "g"},
      {.kind = Kind::jobFailed, .level = Level::warning, .name = "job h", .text = "simulatorDown", .ref = "h"},
      {.kind = Kind::jobFailed, .level = Level::warning, .name = "job i", .number = 3, .text = "timedOut", .ref = "i"}}},
    {"level busy", [](Inputs& in) { in.level = LoadLevel::busy; }, {}},
    {"level overloaded",
     [](Inputs& in) {
         in.level = LoadLevel::overloaded;
         // Several reasons are joined with a comma and a space.
         in.reasons = {"CPU 95%", "swap"};
     },
     {{.kind = Kind::overloaded, .level = Level::warning, .text = "CPU 95%, swap"}}},
    {"level critical",
     [](Inputs& in) {
         // Critical load keeps the kind of the overloaded notice and raises only its level.
         in.level = LoadLevel::critical;
         in.reasons = {"memory"};
     },
     {{.kind = Kind::overloaded, .level = Level::critical, .text = "memory"}}},
    {"slowing with a paused tree",
     [](Inputs& in) {
         // The paused tree takes the place of the plain slowing notice; the two do not appear
         // together. 185 seconds give 3 minutes, and ref is the root number as text.
         in.slowing = true;
         in.paused = {{.root = 4321, .name = "node", .since = ruleNow - 185}};
     },
     {{.kind = Kind::aiPaused, .level = Level::warning, .name = "node", .number = 3, .ref = "4321"}}},
    {"slowing alone", [](Inputs& in) { in.slowing = true; }, {{.kind = Kind::aiSlowed, .level = Level::info}}},
    {"suggestions: all answered, not pending, and one with open apps",
     [](Inputs& in) {
         const std::vector<QuitSuggestion::Item> items = {{.name = "Slack"}, {.name = "Xcode"}, {.name = "Music"}};
         // An app is open while it is in neither quit nor kept. s1 has no open app left, and s2 is
         // no longer pending although none of its apps was answered. s3 kept Xcode, which leaves
         // Slack and Music: the number is 2 and the names are joined in item order.
         in.suggestions = {
             {.id = "s1", .source = "guard", .items = items, .status = "pending", .quit = {"Slack"}, .kept = {"Xcode", "Music"}},
             {.id = "s2", .source = "guard", .items = items, .status = "answered"},
             {.id = "s3", .source = "owner", .items = items, .status = "pending", .kept = {"Xcode"}}};
     },
     {{.kind = Kind::quitProposal, .level = Level::warning, .name = "Slack, Music", .number = 2, .text = "owner",
       .ref = "s3"}}},
    {"exactly 15 GiB free", [](Inputs& in) { in.freeBytes = 15 * ruleGiB; }, {}},
    {"14.5 GiB free", [](Inputs& in) { in.freeBytes = 29 * ruleGiB / 2; },
     {{.kind = Kind::lowDisk, .level = Level::warning, .number = 14}}},
    {"exactly 5 GiB free", [](Inputs& in) { in.freeBytes = 5 * ruleGiB; },
     {{.kind = Kind::lowDisk, .level = Level::warning, .number = 5}}},
    {"one byte under 5 GiB", [](Inputs& in) { in.freeBytes = 5 * ruleGiB - 1; },
     {{.kind = Kind::lowDisk, .level = Level::critical, .number = 4}}},
    {"lowDiskGB 4 makes every low disk critical",
     [](Inputs& in) {
         // The critical limit is 5 GiB whatever this setting says. With a threshold of 4, a disk
         // that counts as low is already below that limit.
         in.lowDiskGB = 4;
         // One byte under 4 GiB shows as 3, because the number is cut to whole GiB.
         in.freeBytes = 4 * ruleGiB - 1;
     },
     {{.kind = Kind::lowDisk, .level = Level::critical, .number = 3}}},
    {"a UPS on battery, whatever its kind",
     [](Inputs& in) {
         // The onBattery flag decides here, not the kind of the reading. The percentage goes into
         // number and the minutes left into number2.
         in.ups = PowerReading{.kind = PowerReading::Kind::battery, .name = "Back-UPS", .percent = 64, .onBattery = true,
                               .minutesLeft = 12};
     },
     {{.kind = Kind::upsOnBattery, .level = Level::critical, .name = "Back-UPS", .number = 64, .number2 = 12}}},
    {"a UPS on mains", [](Inputs& in) { in.ups = PowerReading{.kind = PowerReading::Kind::ups, .name = "UPS"}; }, {}},
    {"battery at 20 percent on battery power",
     [](Inputs& in) { in.battery = SensorReport::Battery{.percent = 20, .minutesLeft = 40}; },
     {{.kind = Kind::batteryLow, .level = Level::warning, .number = 20, .number2 = 40}}},
    {"battery at 21 percent", [](Inputs& in) { in.battery = SensorReport::Battery{.percent = 21}; }, {}},
    {"battery at 10 percent", [](Inputs& in) { in.battery = SensorReport::Battery{.percent = 10}; },
     {{.kind = Kind::batteryLow, .level = Level::critical, .number = 10}}},
    {"battery at 5 percent charging",
     [](Inputs& in) { in.battery = SensorReport::Battery{.percent = 5, .charging = true}; }, {}},
    {"battery at 5 percent on mains", [](Inputs& in) { in.battery = SensorReport::Battery{.percent = 5, .onAC = true}; },
     {}},
    {"devices at 10, 11 and unknown",
     [](Inputs& in) {
         // For the buds the lower side counts: left 10 beats both the right side and the overall
         // 80, and the limit of 10 is included. The charging case is ignored, which is why its
         // level of 1 is not shown and the pen with nothing but a case level stays silent.
         in.devices = {{.name = "Buds", .kind = "headphones", .percent = 80, .left = 10, .right = 40, .caseLevel = 1},
                       {.name = "Mouse", .kind = "mouse", .percent = 11},
                       {.name = "Pen", .kind = "other", .caseLevel = 2}};
     },
     {{.kind = Kind::deviceLow, .level = Level::info, .name = "Buds", .number = 10, .text = "headphones"}}},
    {"disk verdicts by level",
     [](Inputs& in) {
         // Watch gives a warning and fail a critical notice; ok and a missing level give nothing.
         // "Old" comes after "Backup" in the list but first in the result, since critical notices
         // are sorted ahead.
         in.disks = {{.id = "ssd:1", .name = "Fast", .level = DiskLevel::ok},
                     {.id = "hdd:2", .name = "Backup", .level = DiskLevel::watch, .reason = DiskReason::sectors},
                     {.id = "ssd:3", .name = "Old", .level = DiskLevel::fail},
                     {.id = "hdd:4", .name = "New"}};
     },
     {{.kind = Kind::diskHealth, .level = Level::critical, .name = "Old", .ref = "ssd:3"},
      {.kind = Kind::diskHealth, .level = Level::warning, .name = "Backup", .text = "sectors", .ref = "hdd:2"}}},
    {"94.9 degrees, state fair",
     [](Inputs& in) {
         // Just under the limit of 95, with a thermal state that is not serious enough to count by
         // itself.
         in.cpuMaxCelsius = 94.9;
         in.thermalState = "fair";
     },
     {}},
    {"95.0 degrees", [](Inputs& in) { in.cpuMaxCelsius = 95.0; },
     {{.kind = Kind::hot, .level = Level::warning, .number = 95}}},
    {"96.5 degrees rounds half away from zero", [](Inputs& in) { in.cpuMaxCelsius = 96.5; },
     {{.kind = Kind::hot, .level = Level::warning, .number = 97}}},
    {"state serious with a cool reading",
     [](Inputs& in) {
         // The serious state is enough without a high temperature. The reading is still shown,
         // rounded from 60.4 to 60.
         in.cpuMaxCelsius = 60.4;
         in.thermalState = "serious";
     },
     {{.kind = Kind::hot, .level = Level::warning, .number = 60}}},
    {"state critical without a reading", [](Inputs& in) { in.thermalState = "critical"; },
     {{.kind = Kind::hot, .level = Level::critical}}},
    {"updates in order",
     [](Inputs& in) { in.updates = {{"Firefox", "128.0"}, {"Zed", ""}}; },
     {{.kind = Kind::update, .level = Level::info, .name = "Firefox", .text = "128.0"},
      {.kind = Kind::update, .level = Level::info, .name = "Zed"}}},
    {"a guard that is not enabled says nothing",
     [](Inputs& in) {
         // Both flags would give a notice on an enabled guard; enabled is looked at before either
         // of them.
         in.netGuard = NetGuardStatus{.enabled = false, .paused = true, .everythingDown = true};
     },
     {}},
    {"enabled, everything down and paused",
     [](Inputs& in) {
         // With everything down the notice about the backup link is left out, though the active
         // link is a metered backup. The pause is reported independently, and its 150 remaining
         // seconds give 2 minutes.
         in.netGuard = NetGuardStatus{.enabled = true, .paused = true, .pausedUntil = ruleNow + 150,
                                      .active = std::string("b"), .onBackup = true, .everythingDown = true,
                                      .links = {ruleLink("b", true, 1)}};
     },
     {{.kind = Kind::internetDown, .level = Level::critical},
      {.kind = Kind::guardPaused, .level = Level::info, .number = 2}}},
    {"a pause that is over already",
     [](Inputs& in) { in.netGuard = NetGuardStatus{.enabled = true, .paused = true, .pausedUntil = ruleNow - 30}; },
     {{.kind = Kind::guardPaused, .level = Level::info, .number = 0}}},
    {"a pause without an end", [](Inputs& in) { in.netGuard = NetGuardStatus{.enabled = true, .paused = true}; },
     {{.kind = Kind::guardPaused, .level = Level::info}}},
    {"on a backup link whose id is missing",
     [](Inputs& in) {
         // No link has the active id, so there is no backup notice, yet the pause is still
         // reported.
         in.netGuard = NetGuardStatus{.enabled = true, .paused = true, .active = std::string("gone"), .onBackup = true,
                                      .links = {ruleLink("a", false, std::nullopt)}};
     },
     {{.kind = Kind::guardPaused, .level = Level::info}}},
    {"on backup without an active link", [](Inputs& in) {
         // The onBackup flag is not enough: without an active id there is no link to name.
         in.netGuard = NetGuardStatus{.enabled = true, .onBackup = true, .links = {ruleLink("a", false, 5)}};
     },
     {}},
    {"on a metered backup link, the first of two with its id",
     [](Inputs& in) {
         // The first "phone" link wins, so its metered flag and usage are the ones shown. One byte
         // under 5 MiB gives 4 whole MiB, and 601 seconds give 10 minutes.
         in.netGuard = NetGuardStatus{.enabled = true, .active = std::string("phone"), .onBackup = true,
                                      .since = ruleNow - 601,
                                      .links = {ruleLink("wire", false, std::nullopt), ruleLink("phone", true, 5 * 1048576 - 1),
                                                ruleLink("phone", false, std::nullopt)}};
     },
     {{.kind = Kind::backupLink, .level = Level::warning, .name = "Link phone", .number = 4, .number2 = 10,
       .text = "metered"}}},
    {"a backup link without usage or start",
     [](Inputs& in) {
         // Unknown usage and an unknown start leave both numbers out instead of showing 0, and a
         // link that is not metered has no text.
         in.netGuard = NetGuardStatus{.enabled = true, .active = std::string("wire"), .onBackup = true,
                                      .links = {ruleLink("wire", false, std::nullopt)}};
     },
     {{.kind = Kind::backupLink, .level = Level::warning, .name = "Link wire"}}},
    {"two drops of one tunnel give one notice for the newer",
     [](Inputs& in) {
         // The drop of 130 seconds ago is the newest that counts once the third has been moved
         // ahead. It gives 2 minutes, and its cause is the one reported.
         in.drops = {ruleDrop("office", 400, VPNDrop::Cause::sleep), ruleDrop("office", 130, VPNDrop::Cause::quiet),
                     ruleDrop("office", 30, VPNDrop::Cause::network)};
         in.drops[2].date = ruleNow + 10;  // ahead of the clock: not recent, and it hides nothing
     },
     {{.kind = Kind::vpnDropped, .level = Level::warning, .name = "office", .number = 2, .text = "quiet"}}},
    {"a tunnel up again and a drop 600 s old",
     [](Inputs& in) {
         // A tunnel that is up again hides even its recent drop.
         in.tunnelsUp = {"office"};
         // The window of 600 seconds leaves its end out: "home" at 600 is too old, while "lab" at
         // 599 still counts and shows 9 minutes.
         in.drops = {ruleDrop("office", 20, VPNDrop::Cause::network), ruleDrop("home", 600, VPNDrop::Cause::unknown),
                     ruleDrop("lab", 599, VPNDrop::Cause::unknown)};
     },
     {{.kind = Kind::vpnDropped, .level = Level::warning, .name = "lab", .number = 9, .text = "unknown"}}},
    {"drops newest first, equal dates in list order",
     [](Inputs& in) {
         // "a" is the newest. "b" and "c" have the same date and keep the order of the list, so
         // the sort must be stable.
         in.drops = {ruleDrop("b", 100, VPNDrop::Cause::sleep), ruleDrop("a", 50, VPNDrop::Cause::sleep),
                     ruleDrop("c", 100, VPNDrop::Cause::quiet)};
     },
     {{.kind = Kind::vpnDropped, .level = Level::warning, .name = "a", .number = 0, .text = "sleep"},
      {.kind = Kind::vpnDropped, .level = Level::warning, .name = "b", .number = 1, .text = "sleep"},
      {.kind = Kind::vpnDropped, .level = Level::warning, .name = "c", .number = 1, .text = "quiet"}}},
    {"screen streams oldest first, without a time limit",
     [](Inputs& in) {
         // Thirty days are 30 * 1440 = 43200 minutes. "Meet" and "Later" began at the same moment
         // and keep the order of the list.
         in.screens = {{.id = "s2", .name = "Meet", .since = ruleNow - 60},
                       {.id = "s1", .name = "Zoom", .since = ruleNow - 86400 * 30},
                       {.id = "s3", .name = "Later", .since = ruleNow - 60}};
     },
     {{.kind = Kind::screenViewed, .level = Level::warning, .name = "Zoom", .number = 43200, .ref = "s1"},
      {.kind = Kind::screenViewed, .level = Level::warning, .name = "Meet", .number = 1, .ref = "s2"},
      {.kind = Kind::screenViewed, .level = Level::warning, .name = "Later", .number = 1, .ref = "s3"}}},
    {"the last claude remote entry is 130 s old behind a newer earlier one",
     [](Inputs& in) {
         // The last entry is the last in the list, not the one with the newest date. That is
         // "last" at 130 seconds, past the limit of two minutes, and the search does not go back
         // to the newer "newer". The entries behind it have another actor or another kind and are
         // skipped.
         in.journal = {{.date = ruleNow - 10, .actor = "claude", .kind = "remote_call", .name = "newer"},
                       {.date = ruleNow - 130, .actor = "claude", .kind = "remote_read", .name = "last"},
                       {.date = ruleNow - 1, .actor = "codex", .kind = "remote_call", .name = "other tool"},
                       {.date = ruleNow - 1, .actor = "claude", .kind = "stop_ai_process", .name = "other kind"}};
     },
     {}},
    {"the last claude remote entry within two minutes",
     [](Inputs& in) {
         // The actor is compared with its exact case, so the "Claude" entry is skipped and "repo"
         // at 119 seconds is the last match.
         in.journal = {{.date = ruleNow - 500, .actor = "claude", .kind = "remote_call", .name = "old"},
                       {.date = ruleNow - 119, .actor = "claude", .kind = "remote_read", .name = "repo"},
                       {.date = ruleNow - 1, .actor = "Claude", .kind = "remote_call", .name = "other case"}};
     },
     {{.kind = Kind::remoteClaude, .level = Level::warning, .name = "repo"}}},
    {"failed activities, watches and pull requests",
     [](Inputs& in) {
         // Only failed scripts are reported, with the detail as text when there is one.
         in.activities = {{.id = "a1", .title = "deploy", .detail = "exit 2", .state = NotchActivity::State::failed},
                          {.id = "a2", .title = "tests", .state = NotchActivity::State::done},
                          {.id = "a3", .title = "lint", .state = NotchActivity::State::failed}};
         using W = TestFlightWatch::State;
         // Ready and failed builds are reported, waiting and processing ones are not. The text
         // takes what is known: "2.1 (45)" with both parts, "3.0" for a version alone, "(7)" for a
         // build alone, and nothing for "Bare".
         in.watches = {{.bundleID = "a.b", .name = "App", .state = W::ready, .version = "2.1", .build = "45"},
                       {.bundleID = "c.d", .name = "Tool", .state = W::failed, .build = "7"},
                       {.bundleID = "e.f", .name = "Wait", .state = W::waiting, .version = "1"},
                       {.bundleID = "g.h", .name = "Proc", .state = W::processing},
                       {.bundleID = "i.j", .name = "Bare", .state = W::ready},
                       {.bundleID = "k.l", .name = "Ver", .state = W::failed, .version = "3.0"}};
         // The name joins repository and number as "okrat/vorna#42". The running check gives
         // nothing.
         in.checks = {{.repository = "okrat/vorna", .number = 42, .title = "Fix", .url = "https://github.com/okrat/vorna/pull/42",
                       .state = PullRequestCheck::State::failed},
                      {.repository = "okrat/day", .number = 7, .title = "Run", .url = "u", .state = PullRequestCheck::State::running}};
     },
     {{.kind = Kind::scriptFailed, .level = Level::warning, .name = "deploy", .text = "exit 2", .ref = "a1"},
      {.kind = Kind::scriptFailed, .level = Level::warning, .name = "lint", .ref = "a3"},
      {.kind = Kind::buildFailed, .level = Level::warning, .name = "Tool", .text = "(7)", .ref = "c.d"},
      {.kind = Kind::buildFailed, .level = Level::warning, .name = "Ver", .text = "3.0", .ref = "k.l"},
      {.kind = Kind::checksFailed, .level = Level::warning, .name = "okrat/vorna#42", .text = "Fix",
       .ref = "https://github.com/okrat/vorna/pull/42"},
      {.kind = Kind::buildReady, .level = Level::info, .name = "App", .text = "2.1 (45)", .ref = "a.b"},
      {.kind = Kind::buildReady, .level = Level::info, .name = "Bare", .ref = "i.j"}}},
    {"peer machines: unreachable, busy, and Hebrew without Hebrew reasons",
     [](Inputs& in) {
         // With no Hebrew reasons sent, the notice falls back to the plain ones.
         in.language = "he";
         // m1 cannot be reached, so its critical level is not used. Busy is too low, and m4 has no
         // level.
         in.macs = {ruleMac("m1", false, "critical"), ruleMac("m2", true, "busy"), ruleMac("m3", true, "overloaded"),
                    ruleMac("m4", true, std::nullopt)};
     },
     {{.kind = Kind::macOverloaded, .level = Level::info, .name = "Mac m3", .text = "cpu, memory", .ref = "m3"}}},
    {"peer machines in Russian and Hebrew when they sent them",
     [](Inputs& in) {
         // Both translations are present, so the language setting must pick the right one. A
         // critical level on another machine still gives just an info notice here.
         in.language = "ru";
         in.macs = {ruleMac("m1", true, "critical")};
         in.macs[0].reasonsRu = std::vector<std::string>{"процессор"};
         in.macs[0].reasonsHe = std::vector<std::string>{"מעבד"};
     },
     {{.kind = Kind::macOverloaded, .level = Level::info, .name = "Mac m1", .text = "процессор", .ref = "m1"}}},
    {"the sort puts levels first and keeps the production order within one",
     [](Inputs& in) {
         // The inputs are filled in a different order from the expected notices, so the result
         // cannot follow from the order of assignment. Within the warnings the silent job precedes
         // the failed script, and within the infos the slowing precedes the update.
         auto ticket = ruleTicket("T", QueueTicket::State::running);
         ticket.silentSeconds = 60;
         in.tickets = {ticket};
         in.updates = {{"Editor", "2"}};
         in.ups = PowerReading{.name = "UPS", .percent = 50, .onBattery = true};
         in.activities = {{.id = "x", .title = "script", .state = NotchActivity::State::failed}};
         in.slowing = true;
     },
     {{.kind = Kind::upsOnBattery, .level = Level::critical, .name = "UPS", .number = 50},
      {.kind = Kind::jobSilent, .level = Level::warning, .name = "job T", .number = 1, .number2 = 0, .ref = "T"},
      {.kind = Kind::scriptFailed, .level = Level::warning, .name = "script", .ref = "x"},
      {.kind = Kind::aiSlowed, .level = Level::info},
      {.kind = Kind::update, .level = Level::info, .name = "Editor", .text = "2"}}},
};

// Each row becomes a test of its own. GoogleTest numbers them by position, so a row added in the
// middle shifts the test names after it.
INSTANTIATE_TEST_SUITE_P(Edges, NoticeRules, ::testing::ValuesIn(ruleCases));

// ---- Hostile inputs: the rules' results, never undefined behaviour ----

const std::vector<RuleCase> hostileRuleCases = {
    {"a temperature that is not a number, state serious",
     [](Inputs& in) {
         // The state alone is enough for a notice. The undefined reading must not reach the
         // conversion to an integer, so the number is left out.
         in.cpuMaxCelsius = ruleNaN;
         in.thermalState = "serious";
     },
     {{.kind = Kind::hot, .level = Level::warning}}},
    {"a temperature that is not a number, state nominal",
     [](Inputs& in) {
         // Without a serious state an undefined reading counts as no reading, not as a hot one.
         in.cpuMaxCelsius = ruleNaN;
         in.thermalState = "nominal";
     },
     {}},
    {"an infinite temperature", [](Inputs& in) { in.cpuMaxCelsius = ruleInfinity; },
     {{.kind = Kind::hot, .level = Level::warning}}},
    {"a temperature beyond 64 bits, state critical",
     [](Inputs& in) {
         // Far above the limit, but converting a double beyond the integer's range is undefined in
         // C++, so the notice comes without a number.
         in.cpuMaxCelsius = 1e300;
         in.thermalState = "critical";
     },
     {{.kind = Kind::hot, .level = Level::critical}}},
    {"a paused tree stopped at the far past and one in the far future",
     [](Inputs& in) {
         // A start in the far past saturates at the largest minute count; one in the future or
         // without a defined date gives 0. The two trees with root 3 both stay, in list order.
         in.paused = {{.root = 1, .name = "old", .since = Date::fromSince1970(-1e300)},
                      {.root = -2, .name = "", .since = Date::fromSince1970(1e300)},
                      {.root = 3, .name = "nan", .since = Date::fromSince1970(ruleNaN)},
                      {.root = 3, .name = "nan", .since = Date::fromSince1970(-ruleInfinity)}};
     },
     {{.kind = Kind::aiPaused, .level = Level::warning, .name = "old", .number = ruleLargest, .ref = "1"},
      {.kind = Kind::aiPaused, .level = Level::warning, .name = "", .number = 0, .ref = "-2"},
      {.kind = Kind::aiPaused, .level = Level::warning, .name = "nan", .number = 0, .ref = "3"},
      {.kind = Kind::aiPaused, .level = Level::warning, .name = "nan", .number = ruleLargest, .ref = "3"}}},
    {"lowDiskGB 2^62 with 1 TB free",
     [](Inputs& in) {
         // 2^62 GiB would be 2^92 bytes, far beyond 64 bits, so the comparison must not overflow.
         // 10^12 bytes are 931.3 GiB and show as 931.
         in.lowDiskGB = std::int64_t{1} << 62;
         in.freeBytes = 1'000'000'000'000;
     },
     {{.kind = Kind::lowDisk, .level = Level::warning, .number = 931}}},
    {"lowDiskGB at its largest with the most free bytes",
     [](Inputs& in) {
         // Even the largest free size is low against this threshold. 2^63 - 1 bytes are just under
         // 2^33 GiB, hence 8589934591.
         in.lowDiskGB = ruleLargest;
         in.freeBytes = ruleLargest;
     },
     {{.kind = Kind::lowDisk, .level = Level::warning, .number = 8589934591}}},
    {"lowDiskGB -1", [](Inputs& in) {
         // No free size from zero up is below a negative threshold, so a full disk gives nothing
         // here, although 0 bytes is under the critical limit.
         in.lowDiskGB = -1;
         in.freeBytes = 0;
     },
     {}},
    {"negative free bytes",
     [](Inputs& in) { in.freeBytes = std::numeric_limits<std::int64_t>::min(); },
     {{.kind = Kind::lowDisk, .level = Level::critical, .number = -8589934592}}},
    {"negative silence, cut toward zero, and the smallest silence",
     [](Inputs& in) {
         in.tickets = {ruleTicket("A", QueueTicket::State::running), ruleTicket("A", QueueTicket::State::running)};
         // Cut toward zero, -125 seconds give -2 minutes; rounding down would give -3.
         in.tickets[0].silentSeconds = -125;
         // The smallest 64-bit value must go through the division by 60 without being negated
         // first, as it has no positive counterpart.
         in.tickets[1].silentSeconds = std::numeric_limits<std::int64_t>::min();
         in.tickets[1].label = "";
     },
     {{.kind = Kind::jobSilent, .level = Level::warning, .name = "job A", .number = -2, .number2 = 0, .ref = "A"},
      {.kind = Kind::jobSilent, .level = Level::warning, .name = "", .number = -153722867280912930, .number2 = 0,
       .ref = "A"}}},
    {"percentages outside 0 to 100",
     [](Inputs& in) {
         // Readings outside the range are shown as they are instead of being clamped. -5 is below
         // the critical limit of the battery.
         in.battery = SensorReport::Battery{.percent = -5};
         in.ups = PowerReading{.name = "", .percent = 300, .onBattery = true, .minutesLeft = -1};
         // 200 is above the limit and gives nothing, while the -3 of the pen's left side counts as
         // low.
         in.devices = {{.name = "", .kind = "", .percent = 200}, {.name = "Pen", .kind = "other", .left = -3}};
     },
     {{.kind = Kind::upsOnBattery, .level = Level::critical, .number = 300, .number2 = -1},
      {.kind = Kind::batteryLow, .level = Level::critical, .number = -5},
      {.kind = Kind::deviceLow, .level = Level::info, .name = "Pen", .number = -3, .text = "other"}}},
    {"the largest episode count on a backup link at the far past",
     [](Inputs& in) {
         // Both time spans run past 64 bits and saturate. The byte count is unsigned and larger
         // than a signed 64-bit value can hold; divided by 2^20 it gives 17592186044415, so the
         // division has to come before any signed conversion.
         in.netGuard = NetGuardStatus{.enabled = true, .paused = true, .pausedUntil = Date::fromSince1970(1e300),
                                      .active = std::string(""), .onBackup = true,
                                      .since = Date::fromSince1970(-1e300),
                                      .links = {ruleLink("", false, std::numeric_limits<std::uint64_t>::max())}};
     },
     {{.kind = Kind::backupLink, .level = Level::warning, .name = "Link ", .number = 17592186044415,
       .number2 = ruleLargest},
      {.kind = Kind::guardPaused, .level = Level::info, .number = ruleLargest}}},
    {"undefined dates among drops, streams, history and the journal",
     [](Inputs& in) {
         in.drops = {ruleDrop("x", 0, VPNDrop::Cause::sleep), ruleDrop("x", 5, VPNDrop::Cause::quiet),
                     ruleDrop("y", 1, VPNDrop::Cause::quiet)};
         // An undefined date is not recent, and it must not hide the valid drop of the same tunnel
         // 5 seconds ago.
         in.drops[0].date = Date::fromSince1970(ruleNaN);
         // The expected order is past, future, undefined: oldest first, with the undefined date at
         // the end. A stream is still reported when its duration cannot be told, with 0 minutes.
         in.screens = {{.id = "n", .name = "nan", .since = Date::fromSince1970(ruleNaN)},
                       {.id = "f", .name = "future", .since = Date::fromSince1970(1e300)},
                       {.id = "p", .name = "past", .since = Date::fromSince1970(-1e300)}};
         // An undefined age fails the test for recency, so neither this record nor the journal
         // entry below gives a notice.
         in.history = {ruleRecord("h", QueueRecord::Result::failed, ruleNaN)};
         in.journal = {{.date = Date::fromSince1970(ruleNaN), .actor = "claude", .kind = "remote_call", .name = "n"}};
     },
     {{.kind = Kind::vpnDropped, .level = Level::warning, .name = "y", .number = 0, .text = "quiet"},
      {.kind = Kind::vpnDropped, .level = Level::warning, .name = "x", .number = 0, .text = "quiet"},
      {.kind = Kind::screenViewed, .level = Level::warning, .name = "past", .number = ruleLargest, .ref = "p"},
      {.kind = Kind::screenViewed, .level = Level::warning, .name = "future", .number = 0, .ref = "f"},
      {.kind = Kind::screenViewed, .level = Level::warning, .name = "nan", .number = 0, .ref = "n"}}},
    {"empty texts and duplicate ids stay as they are",
     [](Inputs& in) {
         // The two records are alike in id and label, and both are reported: jobs are not merged
         // by id as tunnel drops are by name.
         in.history = {ruleRecord("", QueueRecord::Result::failed, 1), ruleRecord("", QueueRecord::Result::failed, 2)};
         in.history[0].label = "";
         in.history[1].label = "";
         // An item without a name is still an open app and counts as 1.
         in.suggestions = {{.id = "", .source = "", .items = {{.name = ""}}, .status = "pending"}};
     },
     {{.kind = Kind::jobFailed, .level = Level::warning, .number = 3, .text = "failed"},
      {.kind = Kind::jobFailed, .level = Level::warning, .number = 3, .text = "failed"},
      {.kind = Kind::quitProposal, .level = Level::warning, .name = "", .number = 1}}},
};

// Runs the hostile rows through the same test body under a prefix of their own, so they can be
// filtered apart from the edges.
INSTANTIATE_TEST_SUITE_P(Hostile, NoticeRules, ::testing::ValuesIn(hostileRuleCases));

// ---- The shared measures ----

TEST(NoticeMeasures, WholeMinutesCutTowardZeroAreNeverNegativeAndSaturate) {
    struct Row {
        double seconds;  // from the earlier date to the later
        std::int64_t minutes;
    };
    // 60 * 2^62 is exact as a double, so the row really tests the value it names. Twice as much is
    // 2^63 minutes, one more than the largest 64-bit number, and has to saturate.
    const double twoTo62Minutes = 60 * 4611686018427387904.0;
    // A negative span gives 0 even when it is a whole hour long, so a clock that was set back
    // never shows negative minutes.
    for (const auto& row : std::vector<Row>{{0, 0},        {59.9, 0},         {60, 1},
                                            {119.99, 1},   {-1, 0},           {-59, 0},
                                            {-3600, 0},    {1e300, ruleLargest}, {-1e300, 0},
                                            {ruleNaN, 0},  {ruleInfinity, ruleLargest}, {-ruleInfinity, 0},
                                            {twoTo62Minutes, 4611686018427387904}, {2 * twoTo62Minutes, ruleLargest}}) {
        const Date zero = Date::fromSince1970(0);
        const Date later = Date::fromSince1970(row.seconds);
        // The two functions take their dates in opposite roles: the first measures from a past
        // date to now, the second from now to a coming date. With the arguments swapped they cover
        // the same span and must agree.
        EXPECT_EQ(NotchNotices::wholeMinutesSince(zero, later), row.minutes) << row.seconds;
        EXPECT_EQ(NotchNotices::wholeMinutesUntil(later, zero), row.minutes) << row.seconds;
    }
}

// An age of exactly 0 counts as recent and an age equal to the window does not. A date one
// millisecond ahead is refused. An undefined date or window also gives false, and comparisons with
// NaN are false by themselves.
TEST(NoticeMeasures, RecentMeansNotAheadAndYoungerThanTheWindow) {
    EXPECT_TRUE(NotchNotices::recentWithin(ruleNow, 600, ruleNow));
    EXPECT_TRUE(NotchNotices::recentWithin(ruleNow - 599.999, 600, ruleNow));
    EXPECT_FALSE(NotchNotices::recentWithin(ruleNow - 600, 600, ruleNow));
    EXPECT_FALSE(NotchNotices::recentWithin(ruleNow + 0.001, 600, ruleNow));
    EXPECT_FALSE(NotchNotices::recentWithin(Date::fromSince1970(ruleNaN), 600, ruleNow));
    EXPECT_FALSE(NotchNotices::recentWithin(ruleNow - 1, ruleNaN, ruleNow));
}

// The ages are a 10, b 5, c 10 and d 5, so "b" and "d" come first and "a" and "c" follow, each
// pair in list order. NaN has no place in a strict ordering and would break a plain comparison by
// date, so the undefined "n" needs its own rule and goes last.
TEST(NoticeMeasures, DropsAreOrderedNewestFirstStablyWithUndefinedDatesLast) {
    std::vector<VPNDrop> drops = {ruleDrop("a", 10, VPNDrop::Cause::sleep), ruleDrop("n", 0, VPNDrop::Cause::sleep),
                                  ruleDrop("b", 5, VPNDrop::Cause::sleep), ruleDrop("c", 10, VPNDrop::Cause::sleep),
                                  ruleDrop("d", 5, VPNDrop::Cause::sleep)};
    drops[1].date = Date::fromSince1970(ruleNaN);
    std::string order;
    for (const auto* drop : NotchNotices::newestFirst(drops)) order += drop->name;
    EXPECT_EQ(order, "bdacn");
}

}  // namespace
}  // namespace vorna
