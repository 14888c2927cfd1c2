// Tests of Compact: number forms, item encoders, advice, sensors, status, disk report and the one-line summary.
#include "VornaCore/compact/Compact.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/VornaStore.h"
#include "VornaCore/uninstall/Leftover.h"
#include "VornaCore/uninstall/UninstallApp.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace vorna {
namespace {

// NaN compares unequal even to itself, so tests that feed it in check for a null or a missing key
// in the result.
constexpr double compactNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double compactInfinity = std::numeric_limits<double>::infinity();

// Common starting point that each test copies and then alters. The raw numbers are picked to land
// on short printed forms: a CPU usage of 0.71 prints as 71%, and 15247133491 / 2^30 = 14.19999…
// prints as 14.2. Changing one here changes the exact sentence expected in CompactLine.
VornaSnapshot compactSnapshot() {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::fromSince1970(1740821400);  // 2025-03-01T09:30:00Z
    snapshot.metrics.cpu.usage = 0.71;
    snapshot.metrics.cpu.logicalCores = 10;
    snapshot.metrics.cpu.freeCores = 2.5;
    snapshot.metrics.memory.totalBytes = 17179869184;
    snapshot.metrics.memory.usedBytes = 15247133491;  // 14.2 GiB
    snapshot.metrics.memory.pressure = "normal";
    snapshot.metrics.thermalState = "nominal";
    // The free figure is about 120.4 GiB, well above the 30 GiB limit probed in KeysAndLimits, so
    // the unmodified snapshot does not count as low on disk.
    snapshot.metrics.volumes = {{"/", "root", 500LL << 30, 129277793075}};
    snapshot.assessment.level = LoadLevel::busy;
    snapshot.assessment.recommendedParallelJobs = 1;
    snapshot.assessment.recommendedBuildThreads = 4;
    return snapshot;
}

// Long-running process whose 97.4 and 12 show up in the advice as "97% for 12 min". Category,
// agent and orphan flag are left to the caller because they decide which sentence the process
// lands in.
LongCPUProcess compactLong(std::int32_t pid, ProcessCategory category, std::optional<std::int32_t> agent,
                           bool orphaned = false) {
    return {pid, "node", category, std::nullopt, agent, orphaned, 97.4, 12};
}

// Heavy AI process. 312.9 tells truncation from rounding, since the advice must say 312% and not
// 313%; 1843 << 20 bytes gives exactly 1843 MB.
ProcessSample compactHeavy(std::int32_t pid, std::optional<std::int32_t> agent, bool orphaned = false) {
    ProcessSample sample;
    sample.pid = pid;
    sample.name = "swift-frontend";
    sample.cpuPercent = 312.9;
    sample.memoryBytes = 1843ULL << 20;
    sample.category = ProcessCategory::aiTask;
    sample.agentPid = agent;
    sample.orphaned = orphaned;
    return sample;
}

TEST(CompactNumbers, Forms) {
    EXPECT_EQ(Compact::gbValue(17179869184).dump(), "16");
    // The cast drops the fraction of a byte, which is far too small to move the first decimal:
    // 12.34 GiB still gives 12.3.
    EXPECT_EQ(Compact::gbValue(static_cast<std::int64_t>(12.34 * 1073741824)).dump(), "12.3");
    EXPECT_EQ(Compact::oneDecimal(0.05).dump(), "0.1");
    // A small negative rounds to plain 0; neither a minus sign nor a trailing ".0" may reach the
    // text.
    EXPECT_EQ(Compact::oneDecimal(-0.04).dump(), "0");
    // 0.125 is exactly 12.5%, so this pins halves going up to 13; rounding half to even would give
    // 12.
    EXPECT_EQ(Compact::percent(0.125).dump(), "13");
    EXPECT_EQ(Compact::truncated(12.9).dump(), "12");
    // JSON has no form for NaN or the infinities, so all three number helpers must answer null for
    // them.
    for (double bad : {compactNaN, compactInfinity, -compactInfinity}) {
        EXPECT_TRUE(Compact::oneDecimal(bad).is_null());
        EXPECT_TRUE(Compact::percent(bad).is_null());
        EXPECT_TRUE(Compact::truncated(bad).is_null());
    }
    // 1572864 bytes is 1.5 * 1048576, so leftovers are measured in units of 2^20 bytes, with one
    // decimal.
    EXPECT_EQ(Compact::leftover({"/p", "Caches", 1572864, false}).at("size_mb").dump(), "1.5");
}

/// Switches the C library's numeric locale for one test and back.
class NumericLocale {
public:
    // With a null name setlocale only queries. Its result may be overwritten by the next setlocale
    // call, so the text is copied into before_ before the body switches.
    explicit NumericLocale(const char* name) : before_(std::setlocale(LC_NUMERIC, nullptr)) {
        // When the locale is not installed, setlocale returns null and leaves the current one in
        // place, so the destructor's restore then changes nothing.
        switched_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    // The locale belongs to the whole process. Restoring it here also covers a skip or a failed
    // ASSERT, since both return early from the test body.
    ~NumericLocale() { std::setlocale(LC_NUMERIC, before_.c_str()); }
    bool switched() const { return switched_; }

private:
    std::string before_;
    bool switched_ = false;
};

TEST(CompactNumbers, PointWhateverTheLocale) {
    const NumericLocale german("de_DE.UTF-8");
    if (!german.switched()) GTEST_SKIP() << "skipped: the locale de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
    // Proves that the comma is really in force; without it the checks below could pass under a
    // locale that uses a point anyway.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(Compact::oneDecimal(12.34).dump(), "12.3");
    EXPECT_EQ(Compact::gbValue(static_cast<std::int64_t>(1.5 * 1073741824)).dump(), "1.5");
    EXPECT_EQ(Compact::mbRate(2.34 * 1048576).dump(), "2.3");
}

// The limit is 160 characters, not bytes, and the ellipsis is added on top of it: 161 letters
// become 160 plus "…".
TEST(CompactNumbers, CommandCutKeepsCharactersWhole) {
    const std::string exact(160, 'a');
    EXPECT_EQ(Compact::command(exact), exact);
    EXPECT_EQ(Compact::command(exact + "b"), exact + "…");
    // "ж" takes two bytes in UTF-8, so it is character 160 but fills bytes 160 and 161. A cut at
    // 160 bytes would split it; the right cut keeps it and drops only the "z".
    const std::string wide = std::string(159, 'a') + "ж" + "z";
    EXPECT_EQ(Compact::command(wide), std::string(159, 'a') + "ж…");
}

TEST(CompactNumbers, JsonText) {
    // The byte 0xFF is never valid UTF-8, and nlohmann's default dump throws on it. Compact::json
    // must put U+FFFD (EF BF BD) in its place, so one odd file name cannot lose the whole reply.
    const nlohmann::json value = {{"path", "/a/b"}, {"name", std::string("x\xff")}, {"b", 1}};
    EXPECT_EQ(Compact::json(value), "{\"b\":1,\"name\":\"x\xEF\xBF\xBD\",\"path\":\"/a/b\"}");
    EXPECT_NE(Compact::json(value, true).find('\n'), std::string::npos);
    // A NaN member loses its key altogether, unlike a real null, which stays in the text as
    // last_used does in Golden.
    EXPECT_EQ(Compact::json(nlohmann::json{{"x", compactNaN}}), "{}");
}

TEST(CompactItems, Golden) {
    // Eight paths exceed the five that are listed: path_list ends in "… 3 more" (8 - 5), while
    // "paths" still gives the full count of 8.
    Cleanup::Item item{"caches", "Caches", "Кэши", {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}, std::nullopt,
                       Cleanup::Removal::admin, "Rebuilt", "", false, std::nullopt, std::nullopt, "sudo rm -rf /1"};
    // Comparing the whole text pins key names, their alphabetical order and the nulls at once, so
    // adding or renaming a key must be matched here.
    EXPECT_EQ(Compact::json(Compact::cleanupItem(item)),
              R"({"after":"Rebuilt","id":"caches","needs_owner_password":true,"path_list":["/1","/2","/3","/4","/5","… 3 more"],"paths":8,"recommended":false,"removal":"admin","size_gb":null,"terminal_command_for_owner":"sudo rm -rf /1","title":"Caches"})");
    item.command.reset();
    // Exactly five paths fit, so no "more" entry follows; a sixth element here would mean the
    // limit is off by one.
    item.paths.resize(5);
    const auto noCommand = Compact::cleanupItem(item);
    EXPECT_FALSE(noCommand.contains("terminal_command_for_owner"));
    EXPECT_EQ(noCommand.at("path_list").size(), 5u);
    // The password flag and the owner's command hang on the admin removal: with trash both
    // disappear, even though a command is set.
    item.removal = Cleanup::Removal::trash;
    item.command = "x";
    EXPECT_FALSE(Compact::cleanupItem(item).contains("needs_owner_password"));
    EXPECT_FALSE(Compact::cleanupItem(item).contains("terminal_command_for_owner"));

    Uninstall::App app{"Tool", "/apps/Tool.app", "org.tool", std::nullopt, 2147483648, std::nullopt, true};
    EXPECT_EQ(Compact::json(Compact::installedApp(app)),
              R"({"bundle_id":"org.tool","last_used":null,"name":"Tool","path":"/apps/Tool.app","running":true,"size_gb":2})");
    // For this unmeasured leftover size_mb holds a phrase instead of a number, so readers of the
    // field must accept both types.
    EXPECT_EQ(Compact::json(Compact::leftover({"/h/x", "Containers", std::nullopt, true})),
              R"({"folder":"Containers","path":"/h/x","preselected":false,"size_mb":"sandbox data, not measured"})");
    VornaStore::Action action{Date::fromSince1970(1740821400), "ai", "stop_ai_process", 42, "node", "SIGTERM"};
    EXPECT_EQ(Compact::json(Compact::action(action)),
              R"({"actor":"ai","detail":"SIGTERM","kind":"stop_ai_process","name":"node","pid":42,"time":"2025-03-01T09:30:00Z"})");
}

TEST(CompactItems, ProcessSessions) {
    auto sample = compactHeavy(5, 7);
    // The second argument is the caller's own agent pid. Without one, no process can be matched as
    // "yours", and agent 7 counts as "other".
    EXPECT_EQ(Compact::process(sample, std::nullopt).at("session"), "other");
    EXPECT_EQ(Compact::process(sample, 7).at("session"), "yours");
    EXPECT_TRUE(Compact::process(sample, 7).at("killable_by_ai"));
    // The agent pid stays 7 here, so the orphan mark takes precedence over the "other" that the
    // same call gave above.
    sample.orphaned = true;
    EXPECT_EQ(Compact::process(sample, std::nullopt).at("session"), "orphaned");
    // Sessions apply to AI tasks: a user app gets no session key even when its agent pid equals
    // the caller's.
    EXPECT_FALSE(Compact::longCPU(compactLong(1, ProcessCategory::userApp, 7), 7).contains("session"));
    EXPECT_EQ(Compact::longCPU(compactLong(1, ProcessCategory::aiTask, std::nullopt), 7).at("session"), "other");
}

TEST(CompactAdvice, Lists) {
    test::TempFolder store;
    auto snapshot = compactSnapshot();
    // At level ok the heavy task below yields no sentence; the same kind of list does produce
    // sentences once the level is busy.
    snapshot.assessment.level = LoadLevel::ok;
    snapshot.assessment.advice = {"Advisor says."};
    snapshot.assessment.heavyAITasks = {compactHeavy(1, 7)};
    std::vector<LongCPUProcess> longs;
    // Six processes of the caller's own, pids 100 to 105, against a limit of four named in one
    // sentence: 104 and 105 must not appear.
    for (int index = 0; index < 6; ++index) longs.push_back(compactLong(100 + index, ProcessCategory::aiTask, 7));
    longs.push_back(compactLong(200, ProcessCategory::userApp, 7));
    longs.push_back(compactLong(300, ProcessCategory::aiTask, std::nullopt, true));
    snapshot.longCPU = longs;
    auto sentences = Compact::advice(snapshot, 7, store.path());
    ASSERT_EQ(sentences.size(), 3u);
    EXPECT_EQ(sentences[0], "Advisor says.");
    EXPECT_EQ(sentences[1],
              "Your AI processes have kept a core busy for minutes: node pid 100 (97% for 12 min), node pid 101 (97% "
              "for 12 min), node pid 102 (97% for 12 min), node pid 103 (97% for 12 min). If one is stuck or no "
              "longer needed, stop it (kill_ai_process).");
    EXPECT_EQ(sentences[2],
              "Busy for minutes (not yours to stop): node pid 200 (97% for 12 min). If it slows your work, tell the "
              "owner.");
    // In the list above, the limit of four could hide where pid 300 went. Alone, and with no
    // caller pid, it shows that an orphaned AI process is put under "Your AI processes".
    snapshot.longCPU = std::vector<LongCPUProcess>{compactLong(300, ProcessCategory::aiTask, std::nullopt, true)};
    EXPECT_NE(Compact::advice(snapshot, std::nullopt, store.path())[1].find("Your AI processes"), std::string::npos);

    snapshot.longCPU.reset();
    snapshot.assessment.level = LoadLevel::busy;
    // One process for each case: pid 1 is the caller's, 2 to 4 belong to two other agents, and 5
    // is an orphan without an agent.
    snapshot.assessment.heavyAITasks = {compactHeavy(1, 7), compactHeavy(2, 987), compactHeavy(3, 10422),
                                        compactHeavy(4, 10422), compactHeavy(5, std::nullopt, true)};
    // Advice learns of the guard through its file in the store folder, so it has to be written
    // before the call. Its sentence then comes first and pushes the advisor's to index 1.
    OverloadGuard guard;
    guard.ceilingMB = 4096;
    (void)VornaStore::writeJSON(guard.toJson(), store.path() / OverloadGuard::fileName);
    sentences = Compact::advice(snapshot, 7, store.path());
    ASSERT_EQ(sentences.size(), 5u);
    EXPECT_EQ(sentences[0], guard.agentAdvice());
    EXPECT_EQ(sentences[2],
              "Your session's heavy processes: swift-frontend pid 1 (312% CPU, 1843 MB). Stop those you no longer "
              "need (kill_ai_process).");
    EXPECT_EQ(sentences[3], "Orphaned AI processes (their agent exited): swift-frontend pid 5 (312% CPU, 1843 MB). Safe to stop.");
    // Three processes but two agents: 10422 owns two and is named once. It stands before 987, as
    // sorting the pids as text gives, though 987 comes first in the input.
    EXPECT_EQ(sentences[4],
              "Other AI sessions (agent pid 10422, 987) are running heavy work (3 processes): do not stop them; pace "
              "yourself.");
    snapshot.assessment.heavyAITasks = {compactHeavy(1, 7)};
    // With no caller pid, the process of agent 7 moves from "your session" to the other sessions.
    sentences = Compact::advice(snapshot, std::nullopt, store.path());
    EXPECT_EQ(sentences.back(),
              "Other AI sessions (agent pid 7) are running heavy work (1 processes): do not stop them; pace yourself.");

    // An empty file, a cut-off object and an array in place of an object each drop only the
    // guard's sentence; the advisor's moves back to the front.
    for (const char* bad : {"", "{\"slowing\":", "[]"}) {
        (void)VornaStore::writeFile(store.path() / OverloadGuard::fileName, bad);
        EXPECT_EQ(Compact::advice(snapshot, 7, store.path()).front(), "Advisor says.") << bad;
    }
    // A field of another form costs that field alone: the guard is still known to be slowing.
    (void)VornaStore::writeFile(store.path() / OverloadGuard::fileName, "{\"slowing\":true,\"cooldowns\":[1]}");
    EXPECT_EQ(Compact::advice(snapshot, 7, store.path()).front(),
              "Velmo Brisko runs AI processes at background priority while the machine is overloaded (0 now). Start "
              "nothing heavy.");
}

TEST(CompactSensors, FansAndLinks) {
    SensorReport report;
    report.model = "Box";
    report.uptimeSeconds = 7200;
    // A report with hardly anything set: the rates show as 0, fans become a phrase instead of a
    // list, and network_connections is left out. 7200 s gives 2 hours.
    EXPECT_EQ(Compact::json(Compact::sensors(report)),
              R"j({"disk_read_mb_s":0,"disk_write_mb_s":0,"fans":"none (passive cooling)","model":"Box","net_in_mb_s":0,"net_out_mb_s":0,"uptime_h":2})j");
    report.hasFans = true;
    // Fan speed is truncated, so 1899.9 reads 1899 and not 1900.
    report.fans = {{0, 1899.9, 1200, 5000, std::nullopt, false}};
    NetworkConnection wifi;
    wifi.bsdName = "wlp2s0";
    wifi.name = "Wi-Fi";
    wifi.kind = NetworkConnection::Kind::wifi;
    // Link speed, by contrast, is rounded: 866500000 / 1000000 = 866.5 gives 867.
    wifi.linkBitsPerSec = 866500000;
    // Only the channel is known. Unset details such as the standard are left out of the JSON
    // rather than written as null.
    wifi.wifi = NetworkConnection::WiFi{std::nullopt, std::nullopt, 36, std::nullopt, std::nullopt, std::nullopt};
    NetworkConnection wired;
    wired.bsdName = "eth0";
    wired.kind = NetworkConnection::Kind::ethernet;
    report.connections = std::vector<NetworkConnection>{wifi, wired};
    const auto json = Compact::sensors(report);
    EXPECT_EQ(json.at("fans")[0].at("rpm"), 1899);
    const auto& links = json.at("network_connections");
    EXPECT_EQ(links[0].at("link_mbit_s"), 867);
    EXPECT_EQ(links[0].at("channel"), 36);
    EXPECT_FALSE(links[0].contains("standard"));
    EXPECT_FALSE(links[1].contains("channel"));
    EXPECT_EQ(links[1].at("kind"), "ethernet");
}

TEST(CompactStatus, KeysAndLimits) {
    test::TempFolder store;
    auto snapshot = compactSnapshot();
    snapshot.processes = {compactHeavy(1, 7), compactHeavy(2, 7)};
    snapshot.assessment.quitCandidates = {AppGroup{}};
    const Compact::Context context{store.path(), Date::fromSince1970(1740821400), 7};
    // Zero and a negative limit mean the same short form: the lists and the caller's pid are
    // dropped, although the snapshot and context have data for them.
    for (int limit : {0, -1}) {
        const auto json = Compact::status(snapshot, limit, context);
        // Exact number of keys in the short form; a key added to every status must raise it.
        EXPECT_EQ(json.size(), 12u) << limit;
        for (const char* key : {"top_processes", "ai_tasks", "your_agent_pid", "owner_apps_quit_candidates"}) {
            EXPECT_FALSE(json.contains(key)) << key;
        }
    }
    const auto listed = Compact::status(snapshot, 5, context);
    EXPECT_EQ(listed.at("top_processes").size(), 2u);
    // Asking for lists keeps ai_tasks even when empty. Both top processes are AI tasks, so the
    // empty array also shows that it is not filled from snapshot.processes.
    EXPECT_EQ(listed.at("ai_tasks"), nlohmann::json::array());
    EXPECT_EQ(listed.at("your_agent_pid"), 7);
    EXPECT_EQ(Compact::status(snapshot, 1, context).at("top_processes").size(), 1u);

    // 30 * 2^30 bytes exactly is not yet low; one byte less, below, is. The comparison is
    // therefore strict.
    snapshot.metrics.volumes[0].freeBytes = 32212254720;
    EXPECT_FALSE(Compact::status(snapshot, 0, context).contains("disk_low"));
    snapshot.metrics.volumes[0].freeBytes = 32212254719;
    EXPECT_TRUE(Compact::status(snapshot, 0, context).contains("disk_low"));
    // Having no volumes must not read as having no free space: disks stays as an empty array and
    // disk_low is absent.
    snapshot.metrics.volumes.clear();
    const auto bare = Compact::status(snapshot, 0, context);
    EXPECT_EQ(bare.at("disks"), nlohmann::json::array());
    EXPECT_FALSE(bare.contains("disk_low"));
}

TEST(CompactLine, Sentence) {
    auto snapshot = compactSnapshot();
    snapshot.health = Health{82, {}};
    snapshot.sensors = SensorReport{};
    // The temperature is truncated in the sentence: 64.7 gives 64 °C.
    snapshot.sensors->cpuCelsius = 64.7;
    EXPECT_EQ(Compact::line(snapshot),
              "Machine load BUSY: Health 82/100. CPU 71% (2.5 of 10 cores free), memory 14.2/16 GB, pressure normal, "
              "disk 120.4 GB free, thermal nominal, CPU 64 °C. Parallel heavy jobs now: 1, build threads: 4.");
    // Unset health and sensors must take their separators with them, so "CPU" follows the colon
    // directly and the sentence ends right after "nominal".
    snapshot.health.reset();
    snapshot.sensors.reset();
    // The sentence keeps one decimal for free cores even when the value is whole, 3.0, whereas the
    // JSON numbers drop it.
    snapshot.metrics.cpu.freeCores = 3;
    const auto plain = Compact::line(snapshot);
    EXPECT_TRUE(plain.starts_with("Machine load BUSY: CPU 71% (3.0 of 10 cores free), memory 14.2/16 GB"));
    EXPECT_TRUE(plain.ends_with("thermal nominal. Parallel heavy jobs now: 1, build threads: 4."));
}

TEST(CompactDiskReport, TreeTotalsAndBasis) {
    test::TempFolder store;
    DiskUsage::Report report;
    report.volume = {"/", "root", 100, 200, 0, true, true, "ext4"};
    report.root = {"/", "/", 10000000000, 0, {}, std::nullopt, true, 0};
    // Of the root's children, "big" is listed by size and "locked" despite its mere 5000000 bytes,
    // because the owner must see what was not counted. "small" is one byte short of 100 MiB
    // (104857600) and is left out. The locked folder inside "big" is not listed either.
    report.root.children = {{"big", "/big", 200000000, 0, {{"deep", "/big/deep", 5000000, 0, {}, DiskUsage::Lock::privacy, true, 0}}, std::nullopt, true, 0},
                            {"locked", "/locked", 5000000, 0, {}, DiskUsage::Lock::privacy, true, 0},
                            {"small", "/small", 104857599, 0, {}, std::nullopt, true, 0}};
    // Forty files against a limit of 25 in the report.
    for (int index = 0; index < 40; ++index) report.bigFiles.push_back({"/f" + std::to_string(index), 1, std::nullopt});
    report.advice = {{"/a", "a", 1073741824, DiskUsage::kind("/a/node_modules", "/h", {}, {})}};
    const Compact::DiskPlaces places{"/h", {}, {}};
    const Compact::Context context{store.path(), Date::fromSince1970(1740821400), std::nullopt};
    const auto json = Compact::diskReport(report, 3, places, context);
    EXPECT_EQ(json.at("volume").at("used_gb"), 0);
    EXPECT_EQ(json.at("largest_files").size(), 25u);
    EXPECT_TRUE(json.at("largest_files")[0].at("modified").is_null());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas would split the macro's arguments.
    EXPECT_EQ(json.at("advice_totals_may_overlap"), (nlohmann::json{{"safe_gb", 1}, {"review_gb", 0}, {"keep_gb", 0}}));
    // This wording depends on recentSince being unset; setting it further down switches to naming
    // the time of the earlier scan.
    EXPECT_EQ(json.at("grew_recently_basis"),
              "files created or changed in the last 7 days (no earlier scan to compare with yet)");
    const auto& children = json.at("scanned").at("children");
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].at("not_counted"), "the owner has not allowed it");
    EXPECT_TRUE(children[1].at("size_gb").is_null());
    EXPECT_FALSE(children[0].contains("children"));
    // Depth 0 leaves out the children key itself, not just its contents.
    EXPECT_FALSE(Compact::diskReport(report, 0, places, context).at("scanned").contains("children"));

    // The size limit grows with the root: 1500000000 bytes is far above 100 MiB, yet at 0.375% of
    // 400000000000 it is too small to list. With nothing left to show, the key goes too.
    report.root.bytes = 400000000000;
    report.root.children = {{"mid", "/mid", 1500000000, 0, {}, std::nullopt, true, 0}};
    report.recentSince = Date::fromSince1970(1740821400);
    const auto big = Compact::diskReport(report, 3, places, context);
    EXPECT_FALSE(big.at("scanned").contains("children"));
    EXPECT_EQ(big.at("grew_recently_basis"), "grown since the scan of 2025-03-01T09:30:00Z");
}

}  // namespace
}  // namespace vorna
