// Two rich input records at one moment, whose notices must print exactly as the golden files hold them: the
// kinds, levels, fields and the order across the whole list (the stable sort by level). Between them the two
// make every kind; the first makes twin ids.
#include "VornaCore/notch/NotchNotices.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace vorna {
namespace {

using Inputs = NotchNotices::Inputs;

// The dates in both inputs are offsets from this moment, and build gets the same moment, so ages
// do not depend on when the test runs.
const Date goldenNow = Date::fromSince1970(1'900'000'000);

// Prints the list as one array in the order build returned it, so a notice that changes place
// breaks the comparison just as a changed field does.
std::string goldenText(const std::vector<NotchNotice>& notices) {
    auto list = nlohmann::json::array();
    for (const auto& notice : notices) list.push_back(notice.toJson());
    return *Json::write(list, {.pretty = true}) + "\n";
}

// A file that cannot be read becomes "(missing)". The text compared with it starts with a bracket,
// so the test then fails and does not pass by accident.
std::string goldenFile(const std::string& name) {
    return Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "notch" / name).value_or("(missing)");
}

// Sets only the three fields the tickets share; whatever sets a ticket apart, such as its silence
// or its lost runner, is added by the caller.
QueueTicket goldenTicket(const std::string& id, const std::string& label, QueueTicket::State state) {
    return {.id = id, .label = label, .state = state};
}

/// Everything but a slowing guard and a network that is down.
Inputs goldenFirst() {
    Inputs in;
    in.language = "ru";
    auto silent = goldenTicket("T-1", "xcodebuild test", QueueTicket::State::running);
    silent.silentSeconds = 1000;
    auto lost = goldenTicket("T-2", "swift build", QueueTicket::State::running);
    lost.remoteState = RemoteState::lost;
    lost.runnerName = "studio";
    // This ticket waits for a simulator while simulatorsDown is set; T-4 also waits but needs
    // nothing.
    auto waiting = goldenTicket("T-3", "ui tests", QueueTicket::State::waiting);
    waiting.needs = std::vector<std::string>{"simulator"};
    in.tickets = {silent, lost, waiting, goldenTicket("T-4", "lint", QueueTicket::State::waiting)};
    in.simulatorsDown = true;
    // Two records share H-1, ended 300 and 200 seconds ago, both inside failedFor (900). H-2 ended
    // 5000 seconds ago and lies outside it.
    in.history = {{.id = "H-1", .label = "archive", .ended = goldenNow - 300, .result = QueueRecord::Result::failed,
                   .status = 65},
                  {.id = "H-1", .label = "archive", .ended = goldenNow - 200, .result = QueueRecord::Result::timedOut},
                  {.id = "H-2", .label = "old", .ended = goldenNow - 5000, .result = QueueRecord::Result::failed}};
    in.level = LoadLevel::critical;
    in.reasons = {"память 95%", "своп"};
    in.paused = {{.root = 4242, .name = "node", .since = goldenNow - 725}};
    // Here slowing goes with a paused process; goldenSecond sets it with an empty paused list, so
    // both combinations are covered.
    in.slowing = true;
    // Figma is both an item and kept, while Slack is only an item, so the two lists cannot be
    // confused in the output.
    in.suggestions = {{.id = "S-1", .source = "overload guard",
                       .items = {{.name = "Slack"}, {.name = "Figma"}}, .status = "pending", .kept = {"Figma"}}};
    // lowDiskGB keeps its default of 15, so both this value, five bytes over 3 GiB, and the 10 GiB
    // of goldenSecond lie below it.
    in.freeBytes = 3 * NotchNotices::gibibyte + 5;
    in.ups = PowerReading{.kind = PowerReading::Kind::ups, .name = "Back-UPS 700", .percent = 81, .onBattery = true,
                          .minutesLeft = 22};
    in.battery = SensorReport::Battery{.percent = 14, .minutesLeft = 35};
    in.devices = {{.name = "Magic Mouse", .kind = "mouse", .percent = 7}};
    in.disks = {{.id = "hdd:WX41", .name = "Backup", .level = DiskLevel::watch, .reason = DiskReason::sectors}};
    in.cpuMaxCelsius = 97.5;
    in.thermalState = "serious";
    in.updates = {{"Firefox", "128.0.3"}};
    // 734003200 bytes are exactly 700 MiB (700 * 1048576).
    NetGuardLinkStatus phone{.service = {.id = "nm-phone", .name = "Phone"}, .metered = true,
                             .usage = NetGuardUsage{.month = "2030-03", .episodeBytes = 734003200}};
    // The active id matches the second link, the metered phone. The pause ends in 1799 seconds,
    // one short of half an hour, and the backup began 1260 seconds ago, exactly 21 minutes.
    in.netGuard = NetGuardStatus{.enabled = true, .paused = true, .pausedUntil = goldenNow + 1799,
                                 .active = std::string("nm-phone"), .onBackup = true, .since = goldenNow - 1260,
                                 .links = {{.service = {.id = "nm-wire", .name = "Wired"}}, phone}};
    // home is up again although it dropped 100 seconds ago. office is not up and has two drops,
    // 400 and 190 seconds old, both inside dropFor (600).
    in.tunnelsUp = {"home"};
    in.drops = {{.name = "office", .date = goldenNow - 400, .lasted = 3600, .cause = VPNDrop::Cause::sleep},
                {.name = "home", .date = goldenNow - 100, .lasted = 60, .cause = VPNDrop::Cause::network},
                {.name = "office", .date = goldenNow - 190, .lasted = 20, .cause = VPNDrop::Cause::quiet}};
    in.screens = {{.id = "portal-2", .name = "Firefox", .since = goldenNow - 61},
                  {.id = "portal-1", .name = "Zoom", .since = goldenNow - 3600}};
    // The remote call is 40 seconds old, inside remoteCallFor (120). The newer entry is of another
    // kind.
    in.journal = {{.date = goldenNow - 40, .actor = "claude", .kind = "remote_call", .name = "okrat/vorna"},
                  {.date = goldenNow - 20, .actor = "vorna", .kind = "stop_ai_process", .name = "node"}};
    in.activities = {{.id = "deploy", .title = "Deploy", .detail = "exit 1", .state = NotchActivity::State::failed}};
    in.watches = {{.bundleID = "com.okrat.VelmoDay", .name = "Velmo Day", .state = TestFlightWatch::State::ready,
                   .version = "2.4", .build = "118"},
                  {.bundleID = "com.okrat.VelmoBar", .name = "Velmo Bar", .state = TestFlightWatch::State::failed,
                   .build = "9"}};
    in.checks = {{.repository = "okrat/vorna", .number = 311, .title = "Notices", .url = "https://github.com/okrat/vorna/pull/311",
                  .state = PullRequestCheck::State::failed}};
    // The English and Russian reasons differ in text, so with the language "ru" the output shows
    // which list was used.
    in.macs = {{.id = "mac-2", .name = "studio", .reachable = true, .level = std::string("critical"),
                .reasons = {"cpu 99%"}, .reasonsRu = std::vector<std::string>{"процессор 99%"}}};
    return in;
}

/// A slowing guard with nothing stopped and a network that is down, with a few of the others.
Inputs goldenSecond() {
    Inputs in;
    in.language = "he";
    in.level = LoadLevel::overloaded;
    in.reasons = {"cpu"};
    in.slowing = true;
    in.freeBytes = 10 * NotchNotices::gibibyte;
    // No minutesLeft here, unlike the battery in goldenFirst, so the form without an estimate is
    // covered too.
    in.battery = SensorReport::Battery{.percent = 9};
    in.thermalState = "critical";
    in.updates = {{"Zed", "0.150"}, {"Obsidian", "1.7"}};
    // This pause has no end time, and everythingDown is set; the first input has an end time and
    // leaves everythingDown alone.
    in.netGuard = NetGuardStatus{.enabled = true, .paused = true, .active = std::string("nm-wire"), .onBackup = true,
                                 .everythingDown = true, .links = {{.service = {.id = "nm-wire", .name = "Wired"}}}};
    // mac-3 has English and Russian reasons but no Hebrew ones, though the language is "he". mac-4
    // is critical but not reachable.
    in.macs = {{.id = "mac-3", .name = "mini", .reachable = true, .level = std::string("overloaded"),
                .reasons = {"memory", "swap"}, .reasonsRu = std::vector<std::string>{"память"}},
               {.id = "mac-4", .name = "air", .reachable = false, .level = std::string("critical")}};
    return in;
}

TEST(NotchNoticesGolden, TheTwoInputsPrintAsTheGoldenFiles) {
    const auto first = NotchNotices::build(goldenFirst(), goldenNow);
    const auto second = NotchNotices::build(goldenSecond(), goldenNow);
    EXPECT_EQ(goldenText(first), goldenFile("notices-1.json"));
    EXPECT_EQ(goldenText(second), goldenFile("notices-2.json"));

    std::set<NotchNotice::Kind> kinds;
    std::set<std::string> ids;
    bool twins = false;
    for (const auto& notice : first) {
        kinds.insert(notice.kind);
        // insert reports false when the id is already in the set. It stands left of the ||, so it
        // runs for each notice even after a twin was found.
        twins = !ids.insert(notice.id()).second || twins;
    }
    for (const auto& notice : second) kinds.insert(notice.kind);
    // A set drops repeats, so equal sizes mean full coverage as long as allKinds lists each kind
    // once. A new kind needs an input here that makes it.
    EXPECT_EQ(kinds.size(), NotchNotice::allKinds.size()) << "every kind is made";
    EXPECT_TRUE(twins) << "the first list holds two notices of one id";
}

}  // namespace
}  // namespace vorna
