// NetGuardRecords: counting a link's bytes to the byte, and the status, history and usage files' forms.
#include "VornaCore/netguard/NetGuardRecords.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

// A fixture that cannot be read gives an empty string, which equals no JSON text, so the golden
// comparisons fail instead of passing by accident.
std::string recordsFixture(std::string_view name) {
    return Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "netguard" / name).value_or("");
}

// Each row runs one `add` on the usage `before`. The initialisers hold the month, its bytes, the
// bytes of the episode, the warned flag and the last counter reading, in that order.
TEST(NetGuardUsage, CountsToTheByte) {
    struct Reading {
        const char* what;
        NetGuardUsage before;
        std::uint64_t counter;
        bool inUse;
        const char* month;
        NetGuardUsage after;
    };
    // Shared by two rows with a counter of 1500, so 1500 - 1000 = 500 new bytes. In April the
    // month restarts at 500 and the warning is cleared, but the episode runs on; out of use, the
    // month grows and the episode stays.
    const NetGuardUsage march{"2026-03", 7'000'000'000, 3'000'000'000, true, 1'000};
    // The wrap adds 4294967296 - 4294967000 = 296 bytes up to the 32-bit limit and 1000 after it,
    // together 1296. A last reading of 1000000000000 does not fit in 32 bits, so a fall to 5 is
    // taken as a reset. The row above the cap jumps by 2000000100, which is dropped, yet the new
    // reading still becomes the baseline.
    const Reading readings[] = {
        {"a first reading sets only the baseline and the month", {}, 1'000, true, "2026-03",
         {"2026-03", 0, 0, false, 1'000}},
        {"a counter wrapped at 32 bits", {"2026-03", 0, 0, false, 4'294'967'000}, 1'000, true, "2026-03",
         {"2026-03", 1'296, 1'296, false, 1'000}},
        {"a jump above the cap counts nothing but moves the baseline", {"2026-03", 5, 5, false, 500},
         2'000'000'600, true, "2026-03", {"2026-03", 5, 5, false, 2'000'000'600}},
        {"exactly the cap counts", {"2026-03", 0, 0, false, 0}, 1'999'999'999, true, "2026-03",
         {"2026-03", 1'999'999'999, 1'999'999'999, false, 1'999'999'999}},
        {"a 64-bit counter reset counts nothing", {"2026-03", 9, 9, false, 1'000'000'000'000}, 5, true, "2026-03",
         {"2026-03", 9, 9, false, 5}},
        {"the turn of the month", march, 1'500, true, "2026-04", {"2026-04", 500, 3'000'000'500, false, 1'500}},
        {"not in use only the month grows", march, 1'500, false, "2026-03",
         {"2026-03", 7'000'000'500, 3'000'000'000, true, 1'500}},
        {"the sums wrap as unsigned 64-bit numbers", {"2026-03", UINT64_MAX, UINT64_MAX, false, 0}, 2, true,
         "2026-03", {"2026-03", 1, 1, false, 2}},
    };
    for (const auto& reading : readings) {
        // A copy, since `add` changes the usage in place.
        NetGuardUsage usage = reading.before;
        usage.add(reading.counter, reading.inUse, reading.month);
        EXPECT_EQ(usage, reading.after) << reading.what;
    }

    NetGuardUsage usage{"2026-03", 10, 10, false, 100};
    // Without its baseline the next reading counts nothing: the totals stay at 10 instead of
    // growing by 5000 - 100 = 4900.
    usage.forgetCounter();
    usage.add(5'000, true, "2026-03");
    EXPECT_EQ(usage, (NetGuardUsage{"2026-03", 10, 10, false, 5'000}));
    usage.newEpisode();
    EXPECT_EQ(usage.episodeBytes, 0u);
}

TEST(NetGuardRecords, GoldenFiles) {
    // Half a second is included so that the golden files also fix how fractions are written.
    const Date date = Date::fromSince2001(790000000.5);
    NetGuardStatus bare;
    bare.enabled = true;
    bare.date = date;
    // Compared as text, so the order of the keys and the form of the numbers are part of what must
    // not change.
    EXPECT_EQ(*Json::write(bare.toJson()), recordsFixture("status-bare.json"));
    // Fields without a value are left out and not written as null. The nine that remain are the
    // ones decoding insists on in the next test.
    EXPECT_EQ(bare.toJson().size(), 9u);

    NetGuardStatus full = bare;
    full.pinned = "phone";
    full.pinnedUntil = Date::fromSince2001(790003600);
    full.active = "phone";
    full.onBackup = true;
    full.since = Date::fromSince2001(789999000.25);
    full.ranking = true;
    // One link without usage and one with it. The usage has no counter reading, so the status can
    // be compared whole after it is read back.
    full.links = {
        {{"lan", "Wired", "eth0", true, false}, true, false, NetGuardHealth::down, std::nullopt},
        {{"phone", "Phone 5G", "usb0", true, false}, true, true, NetGuardHealth::ok,
         NetGuardUsage{"2026-03", 7'000'000'000, 3'000'000'000, true}},
    };
    EXPECT_EQ(*Json::write(full.toJson()), recordsFixture("status-full.json"));

    // An event with no link on either side, which shows how the empty fields are written.
    const std::vector<NetGuardHistoryEntry> history{
        {{NetGuardEvent::Kind::allDown, std::nullopt, std::nullopt, std::nullopt, date}}};
    auto historyJson = nlohmann::json::array();
    for (const auto& entry : history) historyJson.push_back(entry.toJson());
    EXPECT_EQ(*Json::write(historyJson), recordsFixture("history-all-down.json"));

    // The phone has the largest 64-bit count, which a double could not hold exactly, and a counter
    // reading of 77, which must not reach the file.
    const std::map<std::string, NetGuardUsage> usage{
        {"lan", {"2026-03", 12, 0, false}}, {"phone", {"2026-03", UINT64_MAX, 3'000'000'000, true, 77}}};
    nlohmann::json usageJson = nlohmann::json::object();
    for (const auto& [id, record] : usage) usageJson[id] = record.toJson();
    EXPECT_EQ(*Json::write(usageJson), recordsFixture("usage-two-links.json"));

    // Read back through the files: every record as written, the counter baseline never.
    test::TempFolder folder;
    const auto copy = [&](std::string_view fixture, std::string_view name) {
        ASSERT_TRUE(Files::atomicWrite(folder / name, recordsFixture(fixture)));
    };
    copy("status-full.json", NetGuardFiles::statusName);
    copy("history-all-down.json", NetGuardFiles::historyName);
    copy("usage-two-links.json", NetGuardFiles::usageName);
    EXPECT_EQ(NetGuardFiles::status(folder.path(), date), full);
    EXPECT_EQ(NetGuardFiles::history(folder.path()), history);
    const auto read = NetGuardFiles::usage(folder.path());
    // The two maps differ in the phone's reading of 77 alone: it was not stored, so it comes back
    // empty. The "lan" record had none and is equal.
    EXPECT_NE(read, usage);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_FALSE(read.at("phone").last);
    EXPECT_EQ(read.at("phone").monthBytes, UINT64_MAX);
    EXPECT_EQ(read.at("lan"), usage.at("lan"));
}

// Each text differs from a valid record in one point, so a failure names the rule that broke.
TEST(NetGuardRecords, DecodesOnlyWhatTheFormPromises) {
    const auto usage = [](std::string_view text) { return NetGuardUsage::fromJson(*Json::parse(text)); };
    EXPECT_TRUE(usage(R"({"month":"2026-03","monthBytes":1,"episodeBytes":0,"warned":false,"last":5})"));
    // A `last` in the file is ignored and does not make the record invalid. A reading from an
    // earlier run must not serve as a baseline.
    EXPECT_FALSE(usage(R"({"month":"2026-03","monthBytes":1,"episodeBytes":0,"warned":false,"last":5})")->last);
    EXPECT_FALSE(usage(R"({"month":"2026-03","monthBytes":1,"episodeBytes":0})"));
    EXPECT_FALSE(usage(R"({"month":"2026-03","monthBytes":-1,"episodeBytes":0,"warned":false})"));
    // This is 2^64, one more than an unsigned 64-bit number holds; it is refused instead of
    // wrapping to 0.
    EXPECT_FALSE(usage(R"({"month":"2026-03","monthBytes":18446744073709551616,"episodeBytes":0,"warned":false})"));
    EXPECT_FALSE(usage(R"({"month":3,"monthBytes":1,"episodeBytes":0,"warned":false})"));

    const auto link = [](std::string_view text) { return NetGuardLinkStatus::fromJson(*Json::parse(text)); };
    const std::string service = R"("service":{"id":"a","name":"A","bsd":"eth0","present":true,"wifi":false})";
    const auto noUsage = link("{" + service + R"(,"enabled":true,"metered":false,"health":"ok"})");
    ASSERT_TRUE(noUsage);
    EXPECT_FALSE(noUsage->usage);
    EXPECT_EQ(noUsage->id(), "a");
    // A null usage counts as no usage, like the missing key above; the empty object below is a
    // usage without its fields and spoils the link.
    EXPECT_TRUE(link("{" + service + R"(,"enabled":true,"metered":false,"health":"ok","usage":null})"));
    EXPECT_FALSE(link("{" + service + R"(,"enabled":true,"metered":false})"));
    // An unknown health is refused and not mapped to a default.
    EXPECT_FALSE(link("{" + service + R"(,"enabled":true,"metered":false,"health":"great"})"));
    EXPECT_FALSE(link("{" + service + R"(,"enabled":true,"metered":false,"health":"ok","usage":{}})"));

    auto status = *Json::parse(recordsFixture("status-full.json"));
    for (const char* key : {"enabled", "paused", "onBackup", "everythingDown", "refused", "cannotSwitch", "ranking",
                            "links", "date"}) {
        // A new copy each time, so exactly one key is missing in every round.
        auto without = status;
        without.erase(key);
        EXPECT_FALSE(NetGuardStatus::fromJson(without)) << key;
    }
    // `since` may be left out, but one that is there and of the wrong type makes the whole status
    // invalid.
    status["since"] = "yesterday";
    EXPECT_FALSE(NetGuardStatus::fromJson(status));

    EXPECT_FALSE(NetGuardHistoryEntry::fromJson(*Json::parse(R"({"fromName":"A"})")));
    EXPECT_FALSE(NetGuardHistoryEntry::fromJson(*Json::parse(R"({"event":{"kind":"back","date":1},"bytes":-3})")));

    // One bad entry discards the whole file.
    test::TempFolder folder;
    // "b" lacks `warned`, and the good record "a" is dropped with it.
    ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::usageName,
                                   R"({"a":{"month":"2026-03","monthBytes":1,"episodeBytes":0,"warned":false},
                                       "b":{"month":"2026-03","monthBytes":1,"episodeBytes":0}})"));
    EXPECT_TRUE(NetGuardFiles::usage(folder.path()).empty());
    // "up" is no kind of event, so the valid first entry is lost too.
    ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::historyName,
                                   R"([{"event":{"kind":"back","date":1}},{"event":{"kind":"up","date":1}}])"));
    EXPECT_TRUE(NetGuardFiles::history(folder.path()).empty());
}

TEST(NetGuardRecords, NamesThatAreNotAsciiStayUtf8) {
    // The byte \xff occurs in no valid UTF-8 text. It is written as U+FFFD, the bytes ef bf bd,
    // because JSON text has to be valid UTF-8.
    NetGuardLinkStatus link{{"séance", "Кафе \xff Wi-Fi", "wlan0", true, true}, true, false, NetGuardHealth::ok, {}};
    const auto text = Json::write(link.toJson());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("séance"), std::string::npos);
    EXPECT_NE(text->find("Кафе \xef\xbf\xbd Wi-Fi"), std::string::npos);
    const auto back = NetGuardLinkStatus::fromJson(*Json::parse(*text));
    ASSERT_TRUE(back);
    // The replacement cannot be undone: the name read back holds U+FFFD where the stray byte was.
    EXPECT_EQ(back->service.name, "Кафе \xef\xbf\xbd Wi-Fi");
}

}  // namespace
