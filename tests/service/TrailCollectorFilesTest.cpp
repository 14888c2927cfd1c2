// Tests of TrailCollector's files at start and reload: a damaged day file kept aside, and every tampering of the
// ledger told.
#include "tests/service/TrailCollectorTestKit.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/nettrail/KnownOwners.h"

#include <nlohmann/json.hpp>

namespace vorna::test {
namespace {

/// The bed's options with the collector's reports kept in `reports`.
TrailCollector::Options trailReportingOptions(TrailBed& bed, std::vector<std::pair<std::string, std::string>>& reports) {
    auto options = bed.options();
    // The lambda keeps references to both the bed and the vector, so both must outlive the
    // collector. The bed's mutex guards the vector because a test may read it while the collector
    // is still running.
    options.report = [&bed, &reports](const std::string& topic, const std::string& line) {
        const std::lock_guard lock(bed.mutex);
        reports.emplace_back(topic, line);
    };
    return options;
}

TEST(TrailCollectorFiles, ADamagedDayFileIsKeptAsideAndToldAndANewDayBegins) {
    TrailBed bed;
    const auto days = NetTrailFiles::days(bed.store);
    const auto todayFile = days / "2027-01-15.json";
    // The JSON breaks off inside the first session, so it cannot be parsed, though its name and
    // date are those of the bed's today.
    const std::string damaged = R"({"date":"2027-01-15","sessions":{"claude-1-2":{"session":)";
    ASSERT_TRUE(Files::atomicWrite(todayFile, damaged, 0600));
    std::vector<std::pair<std::string, std::string>> reports;
    {
        // The inner scope stops and destroys the collector before anything is checked, so
        // `reports` can be read below without the lock.
        TrailCollector collector(trailReportingOptions(bed, reports));
        collector.start();
        collector.stop();
    }
    // The suffix is the bed's clock in UTC, 2027-01-15 08:00:00, which is 1'800'000'000 seconds
    // after 1970.
    const auto aside = days / "2027-01-15.json.damaged-20270115T080000Z";
    EXPECT_EQ(Files::read(aside), damaged) << "what the damaged file held is kept";
    const auto today = bed.day("2027-01-15");
    ASSERT_TRUE(today) << "a new day file took its place";
    EXPECT_TRUE(today->sessions.empty());
    const auto told = std::find_if(reports.begin(), reports.end(),
                                   [](const auto& report) { return report.first.starts_with("damaged-day"); });
    ASSERT_NE(told, reports.end());
    EXPECT_EQ(told->second, "network trail: the day file " + todayFile.string() +
                                " is damaged (not readable as a record of the trail); kept as "
                                "2027-01-15.json.damaged-20270115T080000Z, and a new day file begins");
}

TEST(TrailCollectorFiles, EveryTamperingIsToldUnderATopicOfItsOwn) {
    TrailBed bed;
    std::vector<std::pair<std::string, std::string>> reports;
    TrailCollector collector(trailReportingOptions(bed, reports));
    collector.start();
    TrailClient client(collector.controlSocket());
    ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);

    // Both files given an expected owner behind the trail's back, twice: the owner is never taken in.
    for (int round = 0; round < 2; ++round) {
        // Ledger and copy are both changed, since a copy that still matched its signature would be
        // used to restore the ledger and the report would read differently.
        for (const auto& file : {NetTrailFiles::known(bed.store), NetTrailFiles::knownCopy(bed.store)}) {
            auto json = *NetTrailFiles::readJson(file);
            // Only the list is replaced. The signature stored in the file stays as it was, so it
            // no longer fits the content.
            json["expected"] = {"EVIL CORP"};
            ASSERT_TRUE(Files::atomicWrite(file, *NetTrailFiles::encode(json), 0600));
        }
        client.send("reload");
        EXPECT_TRUE(client.next(NetTrailMessage::Kind::tampered));
        EXPECT_TRUE(client.next(NetTrailMessage::Kind::health));
        // The health line answers the reload, so by now the rebuilt ledger is on disk and can be
        // read.
        const auto ledger = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store));
        ASSERT_TRUE(ledger);
        EXPECT_FALSE(ledger->knows("EVIL CORP")) << round;
    }
    std::vector<std::string> topics;
    {
        // The collector has not been stopped here, so the lock is needed, unlike in the test
        // above.
        const std::lock_guard lock(bed.mutex);
        for (const auto& [topic, line] : reports) {
            if (topic.starts_with("tampered")) {
                topics.push_back(topic);
                EXPECT_TRUE(line.starts_with("network trail: the known-owners ledger does not match its signature, "
                                             "its copy does not match its signature; rebuilt from"))
                    << line;
            }
        }
    }
    // Two rounds give one report each. With equal topics the second would be lost on a host that
    // tells a topic only once.
    ASSERT_EQ(topics.size(), 2u);
    EXPECT_NE(topics[0], topics[1]) << "the host tells each topic once";
}

}  // namespace
}  // namespace vorna::test
