// ExtrasReader: the pacing of each source over fakes called every 2 s, and the disk watch around the scan.
#include "VornaCore/sampler/ExtrasReader.h"

#include <gtest/gtest.h>

#include <map>

namespace vorna {
namespace {

/// Fake sources that count their calls; the scan offers `units` and reads the ones it may.
struct ExtrasFakes {
    // Counts by source name; a source that was never called reads as 0.
    std::map<std::string, int> calls;
    std::vector<HDDHealth::Unit> units;
    std::set<std::string> answering;  ///< ids that give a reading when read
    // Counts attempts, including those on a disk that gives no reading.
    std::map<std::string, int> unitReads;
    bool backup = false;
    // What the next probe returns, in milliseconds; empty stands for a failed probe.
    std::optional<double> nextProbe = 12.5;
    std::set<std::string> except;

    // The lambdas hold `this`, so the fakes must outlive the reader and stay where they are. In
    // return, a test can change a field after building the reader and the next call sees it.
    ExtrasReader::Sources sources() {
        return {
            .drives = [this] { ++calls["drives"]; return std::vector<DriveHealth>{{.name = "SSD"}}; },
            .devices = [this] { ++calls["devices"]; return std::vector<DeviceBattery>{{.name = "Mouse", .kind = "mouse"}}; },
            .probe = [this] { ++calls["probe"]; return nextProbe; },
            .address = [this](Date now) {
                ++calls["address"];
                return std::optional<PublicAddress>(PublicAddress{.ip = "203.0.113.7", .date = now});
            },
            .scan = [this](Date now, const std::function<bool(const HDDHealth::Unit&)>& shouldRead) {
                ++calls["scan"];
                HDDHealth::Scan scan;
                // The units are reported whether or not they are read, so the reader can tell a
                // waiting disk from a missing one.
                scan.units = units;
                for (const auto& unit : units) {
                    // The reader decides here, disk by disk; a refused disk is neither counted nor
                    // read.
                    if (!shouldRead(unit)) continue;
                    ++unitReads[unit.id];
                    if (answering.contains(unit.id)) {
                        // An empty attribute table with a passed status is the smallest reading
                        // that still counts as an answer.
                        scan.readings.push_back(HDDHealth::make(unit.id, unit.name, true, {}, now));
                    }
                }
                return scan;
            },
            .backupRunning = [this] { ++calls["backup"]; return std::optional<bool>(backup); },
            .withoutSMART = [this](const std::set<std::string>& names) {
                except = names;
                std::vector<std::string> answer;
                for (const auto& unit : units) {
                    // Lists the disks whose names the reader did not hand over, in the order of
                    // `units`.
                    if (!names.contains(unit.name)) answer.push_back(unit.name);
                }
                return answer;
            },
        };
    }
};

// Not a multiple of 60, 600 or 3600, so the counts below hold only if intervals run from the first
// read. Pacing by clock boundaries would give 13 scans in two hours, not 12.
constexpr double extrasStart = 1'000'000;

TEST(ExtrasReader, EachSourceKeepsItsPace) {
    ExtrasFakes fakes;
    // The activity stays at 100 for the whole run, so the disk looks idle at every scan and only
    // the hourly limit holds back its reads.
    fakes.units = {{.id = "D1", .name = "Disk One", .activity = 100}};
    fakes.answering = {"D1"};
    ExtrasReader reader(fakes.sources());
    MonitorExtras last;
    // Two hours at a tick of 2 s.
    for (double t = 0; t < 7200; t += 2) last = reader.read(Date{extrasStart + t});
    // 7200 s hold 12 intervals of 600 s, with reads at 0, 600 and so on up to 6600. In the same
    // way there are 120 probes, one per 60 s, and 2 address lookups, one per 3600 s.
    EXPECT_EQ(fakes.calls["drives"], 12);
    EXPECT_EQ(fakes.calls["devices"], 12);
    EXPECT_EQ(fakes.calls["scan"], 12);
    EXPECT_EQ(fakes.calls["probe"], 120);
    EXPECT_EQ(fakes.calls["address"], 2);
    // Read at 0 and at 3600, never in between, though the scan ran every 10 minutes.
    EXPECT_EQ(fakes.unitReads["D1"], 2);
    ASSERT_TRUE(last.latency);
    EXPECT_EQ(last.latency->attempts, 120);
    // The attempts go on counting, while the list of samples is cut to its fixed length.
    EXPECT_EQ(last.latency->samples.size(), Latency::keep);
    // The last tick, at 7198 s, reads none of these sources, so the reader has to hand out the
    // values it kept.
    ASSERT_TRUE(last.drives && last.devices && last.publicAddress && last.hdds);
    EXPECT_EQ(last.drives->size(), 1u);
    EXPECT_EQ(last.devices->size(), 1u);
    EXPECT_EQ(last.publicAddress->ip, "203.0.113.7");
    ASSERT_EQ(last.hdds->size(), 1u);
    EXPECT_EQ(last.hdds->front().id, "D1");
    // Present but empty: the disks were listed and none is waiting, which differs from the missing
    // value of a bus that cannot be listed.
    EXPECT_EQ(last.hddsWaiting, std::vector<std::string>{});
    EXPECT_EQ(last.noSMART, std::vector<std::string>{});
}

TEST(ExtrasReader, LatencyRecordCarriesOverBetweenProbes) {
    ExtrasFakes fakes;
    ExtrasReader reader(fakes.sources());
    const auto first = reader.read(Date{extrasStart});
    // Set before the read at 30 s, so a probe that ran too early would change the record and be
    // noticed.
    fakes.nextProbe.reset();
    const auto between = reader.read(Date{extrasStart + 30});
    EXPECT_EQ(between.latency, first.latency);
    const auto next = reader.read(Date{extrasStart + 60});
    ASSERT_TRUE(next.latency);
    // The probe at 60 s fails: it counts as an attempt and a failure and clears lastMs, but the
    // earlier sample of 12.5 stays.
    EXPECT_EQ(next.latency->attempts, 2);
    EXPECT_EQ(next.latency->failures, 1);
    EXPECT_FALSE(next.latency->lastMs);
    EXPECT_EQ(next.latency->samples, std::vector<double>{12.5});
}

TEST(ExtrasReader, NoDiskIsReadDuringABackup) {
    ExtrasFakes fakes;
    fakes.units = {{.id = "D1", .name = "Disk One"}};
    fakes.answering = {"D1"};
    fakes.backup = true;
    ExtrasReader reader(fakes.sources());
    auto extras = reader.read(Date{extrasStart});
    // The backup holds back even the first read, and the disk is named as waiting instead.
    EXPECT_EQ(fakes.unitReads["D1"], 0);
    EXPECT_EQ(extras.hddsWaiting, std::vector<std::string>{"Disk One"});
    // Not tried, so still due at the next scan once the backup is over.
    fakes.backup = false;
    extras = reader.read(Date{extrasStart + ExtrasReader::slowInterval});
    // Had the refused scan been noted as an attempt, the hourly limit would still block the disk
    // here and the count would stay 0.
    EXPECT_EQ(fakes.unitReads["D1"], 1);
    ASSERT_TRUE(extras.hdds);
    EXPECT_EQ(extras.hdds->size(), 1u);
}

TEST(ExtrasReader, BusyDisksWaitAndSilentOnesHaveNoSMART) {
    ExtrasFakes fakes;
    fakes.units = {{.id = "B", .name = "Busy", .activity = 1000}, {.id = "S", .name = "Bridge"}};
    ExtrasReader reader(fakes.sources());
    // The first scan has no activity to compare with: both are tried, neither answers.
    fakes.answering = {};
    auto extras = reader.read(Date{extrasStart});
    // Without a single reading, both disks end up in this list, although both were tried.
    EXPECT_EQ(extras.noSMART, (std::vector<std::string>{"Busy", "Bridge"}));
    EXPECT_EQ(extras.hddsWaiting, std::vector<std::string>{});
    // An hour on the busy disk moved: not read; once idle it is read and answers.
    fakes.answering = {"B"};
    // The counter moves from 1000 to 1200 between scans, which marks the disk as in use.
    fakes.units[0].activity = 1200;
    reader.read(Date{extrasStart + 3600});
    // Still the one attempt from the first scan: the hour is over, but the activity holds the disk
    // back.
    EXPECT_EQ(fakes.unitReads["B"], 1);
    // The counter still stands at 1200, so the disk now counts as idle. Its last attempt was at 0
    // s, so it is due without waiting another hour.
    extras = reader.read(Date{extrasStart + 4200});
    EXPECT_EQ(fakes.unitReads["B"], 2);
    ASSERT_TRUE(extras.hdds);
    ASSERT_EQ(extras.hdds->size(), 1u);
    EXPECT_EQ(extras.hdds->front().name, "Busy");
    // The disk that answered has left the list; the silent one stays.
    EXPECT_EQ(extras.noSMART, std::vector<std::string>{"Bridge"});
}

TEST(ExtrasReader, AnUnlistableBusGivesNoDiskFields) {
    ExtrasFakes fakes;
    auto sources = fakes.sources();
    // Replaces the scan before the reader takes the sources. A default Scan has no unit list at
    // all, which is not the same as an empty one.
    sources.scan = [](Date, const std::function<bool(const HDDHealth::Unit&)>&) { return HDDHealth::Scan{}; };
    ExtrasReader reader(std::move(sources));
    const auto extras = reader.read(Date{extrasStart});
    EXPECT_FALSE(extras.hdds);
    EXPECT_FALSE(extras.hddsWaiting);
    // This list comes from a source of its own, so it is present even when the scan finds no bus.
    EXPECT_EQ(extras.noSMART, std::vector<std::string>{});
}

}  // namespace
}  // namespace vorna
