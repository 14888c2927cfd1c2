// The notice record's names, levels, groups and id, the input record's defaults and how a snapshot fills it,
// and the reading of the VPN drop file.
#include "VornaCore/notch/NotchNotices.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorna {
namespace {

using Kind = NotchNotice::Kind;
using Level = NotchNotice::Level;
using Group = NotchNotice::Group;

// Compares allKinds with the table position by position, so the order of the kinds is fixed as
// well as their names and groups. A new kind needs a row at the same place.
TEST(NotchNotice, EveryKindAndGroupComesBackFromItsNameAndNoOtherTextMakesOne) {
    const std::vector<std::pair<std::string, Group>> expected = {
        {"jobSilent", Group::queue},      {"simulatorsDown", Group::queue}, {"jobFailed", Group::queue},
        {"jobLost", Group::queue},        {"overloaded", Group::mac},       {"aiPaused", Group::mac},
        {"aiSlowed", Group::mac},         {"quitProposal", Group::mac},     {"lowDisk", Group::mac},
        {"upsOnBattery", Group::mac},     {"batteryLow", Group::mac},       {"deviceLow", Group::mac},
        {"diskHealth", Group::mac},       {"hot", Group::mac},              {"update", Group::mac},
        {"internetDown", Group::network}, {"backupLink", Group::network},   {"guardPaused", Group::network},
        {"vpnDropped", Group::network},   {"screenViewed", Group::network}, {"remoteClaude", Group::network},
        {"scriptFailed", Group::scripts}, {"buildReady", Group::dev},       {"buildFailed", Group::dev},
        {"checksFailed", Group::github},  {"macOverloaded", Group::macs}};
    // This must stop the test, not just record a failure: the loop below indexes allKinds by
    // positions of the table and would read past the end of a shorter list.
    ASSERT_EQ(NotchNotice::allKinds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto kind = NotchNotice::allKinds[i];
        EXPECT_EQ(caseName(kind), expected[i].first);
        EXPECT_EQ(NotchNotice::kindNamed(expected[i].first), kind);
        EXPECT_EQ(NotchNotice{.kind = kind}.group(), expected[i].second) << expected[i].first;
    }
    // Groups go from name to value and back. The ASSERT stops the test before an empty result is
    // dereferenced.
    for (const auto* name : {"queue", "mac", "network", "scripts", "dev", "github", "macs"}) {
        const auto group = NotchNotice::groupNamed(name);
        ASSERT_TRUE(group) << name;
        EXPECT_EQ(caseName(*group), name);
    }
    // Near misses: a wrong capital, an empty text, a trailing space. Names must match exactly, so
    // "Mac" is no group although "mac" is.
    for (const auto* other : {"JobSilent", "", "jobSilent ", "Mac"}) {
        EXPECT_FALSE(NotchNotice::kindNamed(other)) << other;
        EXPECT_FALSE(NotchNotice::groupNamed(other)) << other;
    }
}

// -1 and 3 are the nearest values outside the range. They give no level at all and are not clamped
// to info or critical.
TEST(NotchNotice, LevelsAreMadeOnlyFromZeroToTwoAndOrderedByTheirRawValue) {
    EXPECT_FALSE(NotchNotice::levelOf(-1));
    EXPECT_EQ(NotchNotice::levelOf(0), Level::info);
    EXPECT_EQ(NotchNotice::levelOf(1), Level::warning);
    EXPECT_EQ(NotchNotice::levelOf(2), Level::critical);
    EXPECT_FALSE(NotchNotice::levelOf(3));
    EXPECT_LT(Level::info, Level::warning);
    EXPECT_LT(Level::warning, Level::critical);
    EXPECT_EQ(NotchNotice::raw(Level::critical), 2);
}

TEST(NotchNotice, TheIdIsTheKindThenTheRefOrElseTheNameAndEqualityTakesEveryField) {
    // The extra parentheses are needed because the preprocessor would take the comma between the
    // braces as a break between macro arguments. The lowDisk line has no such comma and does
    // without them.
    EXPECT_EQ((NotchNotice{.kind = Kind::diskHealth, .name = "Backup"}.id()), "diskHealth:Backup");
    EXPECT_EQ((NotchNotice{.kind = Kind::diskHealth, .name = "Backup", .ref = "hdd:WX1"}.id()), "diskHealth:hdd:WX1");
    // With neither ref nor name the colon stays, so the id is still the kind followed by an empty
    // part.
    EXPECT_EQ(NotchNotice{.kind = Kind::lowDisk}.id(), "lowDisk:");

    const NotchNotice base{.kind = Kind::lowDisk, .level = Level::warning, .number = 3};
    auto other = base;
    EXPECT_EQ(other, base);
    other.number2 = 0;
    EXPECT_NE(other, base) << "an absent number equals only an absent number";
    other = base;
    other.number.reset();
    EXPECT_NE(other, base);
}

// number2 is absent and gets no key, while the empty text is still printed as "". The level is
// printed as its raw number, 1 for a warning. Both sides are compared as JSON values, so key order
// plays no part.
TEST(NotchNotice, PrintedFormLeavesOutAbsentNumbers) {
    const NotchNotice notice{.kind = Kind::jobSilent, .level = Level::warning, .name = "build", .number = 2,
                             .ref = "T1"};
    EXPECT_EQ(notice.toJson(),
              nlohmann::json::parse(R"({"kind":"jobSilent","level":1,"name":"build","number":2,"text":"","ref":"T1"})"));
}

// At info level the kind decides: a ready build needs the owner, an update or a failed build does
// not. From warning upwards the kind no longer matters, which the loop checks for the whole of
// allKinds.
TEST(NotchNotices, OnlyWarningsCriticalsAndAReadyBuildNeedTheOwner) {
    EXPECT_FALSE(NotchNotices::needsOwner({.kind = Kind::update, .level = Level::info}));
    EXPECT_FALSE(NotchNotices::needsOwner({.kind = Kind::buildFailed, .level = Level::info}));
    EXPECT_TRUE(NotchNotices::needsOwner({.kind = Kind::buildReady, .level = Level::info}));
    for (const auto kind : NotchNotice::allKinds) {
        EXPECT_TRUE(NotchNotices::needsOwner({.kind = kind, .level = Level::warning})) << caseName(kind);
        EXPECT_TRUE(NotchNotices::needsOwner({.kind = kind, .level = Level::critical})) << caseName(kind);
    }
}

TEST(NotchNotices, AFreshInputRecordHoldsTheDefaults) {
    const NotchNotices::Inputs inputs;
    EXPECT_TRUE(inputs.tickets.empty() && inputs.history.empty() && inputs.reasons.empty() && inputs.paused.empty());
    EXPECT_TRUE(inputs.suggestions.empty() && inputs.devices.empty() && inputs.disks.empty() && inputs.updates.empty());
    EXPECT_TRUE(inputs.tunnelsUp.empty() && inputs.drops.empty() && inputs.screens.empty() && inputs.journal.empty());
    EXPECT_TRUE(inputs.activities.empty() && inputs.watches.empty() && inputs.checks.empty() && inputs.macs.empty());
    EXPECT_FALSE(inputs.simulatorsDown);
    EXPECT_FALSE(inputs.slowing);
    EXPECT_FALSE(inputs.level);
    EXPECT_FALSE(inputs.freeBytes);
    EXPECT_EQ(inputs.lowDiskGB, 15);
    EXPECT_FALSE(inputs.ups);
    EXPECT_FALSE(inputs.battery);
    EXPECT_FALSE(inputs.netGuard);
    EXPECT_FALSE(inputs.cpuMaxCelsius);
    EXPECT_FALSE(inputs.thermalState);
    EXPECT_EQ(inputs.language, "en");
    // Changing one of these windows also changes which of the dated records in the golden inputs
    // still count, so the golden files may have to change with it.
    EXPECT_EQ(NotchNotices::failedFor, 900);
    EXPECT_EQ(NotchNotices::dropFor, 600);
    EXPECT_EQ(NotchNotices::remoteCallFor, 120);
}

// The plain and Russian reasons are there in each snapshot, while the Hebrew and the owner's
// English lists exist only when asked for. Each list has its own text, so a result shows which one
// was chosen.
VornaSnapshot takenSnapshot(bool hebrew, bool ownersEnglish) {
    VornaSnapshot snapshot;
    snapshot.assessment.level = LoadLevel::critical;
    snapshot.assessment.reasons = {"agents"};
    snapshot.assessment.reasonsRu = {"русский"};
    if (hebrew) snapshot.assessment.reasonsHe = std::vector<std::string>{"עברית"};
    if (ownersEnglish) snapshot.assessment.reasonsEn = std::vector<std::string>{"owner"};
    snapshot.metrics.thermalState = "serious";
    // The volume at / stands second on purpose: code that simply took the first volume would
    // report 7 and not 42.
    snapshot.metrics.volumes = {{.path = "/data", .freeBytes = 7}, {.path = "/", .freeBytes = 42}};
    SensorReport sensors;
    sensors.cpuMaxCelsius = 71.5;
    sensors.battery = SensorReport::Battery{.percent = 40};
    sensors.ups = PowerReading{.kind = PowerReading::Kind::ups, .name = "APC", .percent = 90};
    snapshot.sensors = sensors;
    DriveHealth drive;
    drive.name = "Samsung";
    // This warning is what gives the drive a disk verdict, so the take test below finds one disk
    // and not an empty list.
    drive.criticalWarning = 1;
    snapshot.extras = MonitorExtras(std::vector<DriveHealth>{drive},
                                    std::vector<DeviceBattery>{{.name = "Mouse", .kind = "mouse", .percent = 5}},
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return snapshot;
}

// "he" takes the Hebrew list and "ru" the Russian one. Any other language, and "he" without a
// Hebrew list, takes the owner's English list if there is one and otherwise the plain reasons. So
// "he" without Hebrew but with the owner's English gives "owner", and "RU" gives "agents" because
// the match is case-sensitive.
TEST(NotchNotices, TakeChoosesTheReasonListByLanguage) {
    struct Row {
        std::string language;
        bool hebrew;
        bool ownersEnglish;
        std::vector<std::string> reasons;
    };
    const std::vector<Row> rows = {
        {"he", true, true, {"עברית"}},   {"he", false, true, {"owner"}},   {"he", false, false, {"agents"}},
        {"en", true, true, {"owner"}},   {"en", true, false, {"agents"}},  {"", false, true, {"owner"}},
        {"", false, false, {"agents"}},  {"de", true, true, {"owner"}},    {"de", false, false, {"agents"}},
        {"ru", true, true, {"русский"}}, {"ru", false, false, {"русский"}}, {"RU", false, false, {"agents"}},
    };
    for (const auto& row : rows) {
        const auto snapshot = takenSnapshot(row.hebrew, row.ownersEnglish);
        NotchNotices::Inputs inputs;
        inputs.take(&snapshot, row.language);
        EXPECT_EQ(inputs.reasons, row.reasons) << row.language << " he " << row.hebrew << " en " << row.ownersEnglish;
        EXPECT_EQ(inputs.language, "en") << "take leaves the language to the caller";
    }
}

TEST(NotchNotices, TakeFillsTheSnapshotFieldsAndASecondOneWithoutSensorsClearsTheirs) {
    const auto snapshot = takenSnapshot(false, false);
    NotchNotices::Inputs inputs;
    // These two fields do not come from the snapshot. They are set before take so that the checks
    // below can show it leaves them alone.
    inputs.lowDiskGB = 3;
    inputs.tunnelsUp = {"office"};
    inputs.take(&snapshot, "en");
    EXPECT_EQ(inputs.level, LoadLevel::critical);
    EXPECT_EQ(inputs.freeBytes, 42) << "the volume at / is the boot volume";
    EXPECT_EQ(inputs.cpuMaxCelsius, 71.5);
    EXPECT_EQ(inputs.battery, snapshot.sensors->battery);
    EXPECT_EQ(inputs.ups, snapshot.sensors->ups);
    EXPECT_EQ(inputs.thermalState, "serious");
    EXPECT_EQ(inputs.devices, *snapshot.extras->devices);
    EXPECT_EQ(inputs.disks, DiskVerdict::all(snapshot.extras));
    // Without this the comparison above would also hold for two empty lists.
    ASSERT_EQ(inputs.disks.size(), 1U);
    EXPECT_EQ(inputs.lowDiskGB, 3);
    EXPECT_EQ(inputs.tunnelsUp, std::vector<std::string>{"office"});

    // A null snapshot must leave the whole record as it was, reasons included, even though another
    // language is passed.
    const auto kept = inputs;
    inputs.take(nullptr, "ru");
    EXPECT_EQ(inputs, kept) << "no snapshot changes nothing";

    // The same record is filled again, not a fresh one, since only old values can show that take
    // clears them. This snapshot has no sensors or extras, so their fields must become empty, and
    // the level falls from critical to ok.
    VornaSnapshot bare;
    bare.metrics.volumes = {{.path = "/data", .freeBytes = 7}, {.path = "/home", .freeBytes = 9}};
    inputs.take(&bare, "en");
    EXPECT_EQ(inputs.freeBytes, 7) << "without / the first volume counts";
    EXPECT_FALSE(inputs.ups);
    EXPECT_FALSE(inputs.battery);
    EXPECT_FALSE(inputs.cpuMaxCelsius);
    EXPECT_TRUE(inputs.devices.empty());
    EXPECT_TRUE(inputs.disks.empty());
    EXPECT_EQ(inputs.level, LoadLevel::ok);
    EXPECT_EQ(inputs.thermalState, "unknown");

    // freeBytes held 7 from the take before, so it has to be reset to absent, not kept and not set
    // to zero.
    bare.metrics.volumes.clear();
    inputs.take(&bare, "en");
    EXPECT_FALSE(inputs.freeBytes) << "no volume, no free bytes";
}

// ---- The drop file ----

class NoticeDropFile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees a drop file that
    // another one wrote.
    test::TempFolder store;
    // A failed ASSERT in a helper returns only from the helper; the calling test goes on and its
    // own checks then run against whatever is in the folder.
    void put(const std::string& text) const { ASSERT_TRUE(Files::atomicWrite(VPNDrops::url(store.path()), text)); }
};

// One bare object, which the tests wrap in brackets themselves. The date counts seconds since
// 2001. Its fraction .5, like the .25 of the other drop, is exact in binary, so the drops can be
// compared with plain equality.
constexpr const char* noticeDropOffice =
    R"({"name":"office","date":787305600.5,"lasted":7200,"cause":"network","recentBytes":10000,"sameLength":1})";
constexpr const char* noticeDropHome =
    R"({"name":"home","date":787305000,"lasted":30.25,"cause":"sleep","recentBytes":0,"sameLength":0})";

// office comes first although its date is 600.5 seconds later than that of home, so the list is
// not sorted oldest first.
TEST_F(NoticeDropFile, AGoodFileGivesItsDropsInOrder) {
    EXPECT_EQ(VPNDrops::url(store.path()), store / "vpn-drops.json");
    put(std::string("[") + noticeDropOffice + "," + noticeDropHome + "]");
    const std::vector<VPNDrop> expected = {
        {"office", Date::fromSince2001(787305600.5), 7200, VPNDrop::Cause::network, 10000, 1},
        {"home", Date::fromSince2001(787305000), 30.25, VPNDrop::Cause::sleep, 0, 0}};
    EXPECT_EQ(VPNDrops::read(store.path()), expected);
}

// Reading is all or nothing. In the first two texts a good office drop stands before the bad one,
// so a reader that kept the good drops would return one and fail here.
TEST_F(NoticeDropFile, OneBadDropOrAnotherShapeEmptiesTheWholeList) {
    // This has to come before the first put, while the folder still has no drop file.
    EXPECT_TRUE(VPNDrops::read(store.path()).empty()) << "no file";
    const std::string sleepy = R"({"name":"x","date":1,"lasted":1,"cause":"sleepy","recentBytes":0,"sameLength":0})";
    const std::string noLength = R"({"name":"x","date":1,"lasted":1,"cause":"quiet","recentBytes":0})";
    // The three cases are a cause that is not known, a drop without sameLength, and a single drop
    // that is not inside an array.
    for (const auto& text : {std::string("[") + noticeDropOffice + "," + sleepy + "]",
                             std::string("[") + noticeDropOffice + "," + noLength + "]",
                             std::string(noticeDropOffice)}) {
        put(text);
        EXPECT_TRUE(VPNDrops::read(store.path()).empty()) << text;
    }
}

}  // namespace
}  // namespace vorna
