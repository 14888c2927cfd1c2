// Tests of NetTrailLedger: the first run, a hand-edited ledger, both files edited, and a removed key.
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailKey.h"
#include "VornaCore/nettrail/NetTrailLedger.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vorna {
namespace {

const Date ledgerTestMarch1 = Date::fromSince1970(1'740'787'200);  // 2025-03-01T00:00:00Z

void ledgerTestEdit(const std::filesystem::path& file, const std::string& owner) {
    auto json = *NetTrailFiles::readJson(file);
    json["expected"].push_back(owner);
    std::ofstream(file, std::ios::trunc) << *NetTrailFiles::encode(json);
}

NetTrailDay ledgerTestDay(const char* name, Date at, const char* owner) {
    NetTrailDay day(name, at);
    NetTrailSessionDay session(NetTrailSession{"claude", 1, 2, {}, {}, {}});
    session.entries.emplace(std::string("o:") + owner, NetTrailEntry({}, std::string(owner), {}, at));
    day.sessions.emplace(session.session.key(), session);
    return day;
}

TEST(NetTrailLedgerTest, FirstRunEditsAndARemovedKey) {
    test::TempFolder home;
    const auto store = home / "store";
    const auto keyFile = home / "config/okrat/nettrail.key";
    const Calendar utc("UTC", "en_US");
    const Date now = ledgerTestMarch1 + 10 * 86'400;
    using Source = NetTrailLedger::Loaded::Source;

    // The first run: a key, and a signed ledger that learns from now, in both files.
    auto key = NetTrailKey::load(keyFile);
    ASSERT_TRUE(key);
    auto first = NetTrailLedger::load(key->bytes, key->made, std::nullopt, now, utc, store);
    EXPECT_EQ(first.source, Source::fresh);
    EXPECT_FALSE(first.tampered);
    EXPECT_EQ(first.ledger.learningSince, now);
    for (const auto& file : {NetTrailFiles::known(store), NetTrailFiles::knownCopy(store)}) {
        const auto stored = NetTrailFiles::read<KnownOwners>(file);
        ASSERT_TRUE(stored) << file;
        EXPECT_TRUE(stored->valid(key->bytes));
        struct stat status {};
        ::stat(file.c_str(), &status);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    first.ledger.expected.push_back("Kept");
    ASSERT_TRUE(NetTrailLedger::save(first.ledger, key->bytes, store));
    EXPECT_EQ(NetTrailLedger::load(key->bytes, false, std::nullopt, now, utc, store).source, Source::main);

    // A hand-edited ledger: tampered, and the copy is used (and written back over it).
    ledgerTestEdit(NetTrailFiles::known(store), "Hidden");
    const auto edited = NetTrailLedger::load(key->bytes, false, std::nullopt, now, utc, store);
    EXPECT_TRUE(edited.tampered);
    EXPECT_EQ(edited.source, Source::copy);
    EXPECT_EQ(edited.ledger.expected, std::vector<std::string>{"Kept"});
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(store))->valid(key->bytes));

    // Both edited: rebuilt from the days, learning since the oldest day's start, the damaged list kept.
    ASSERT_TRUE(NetTrailFiles::write(ledgerTestDay("2025-03-02", ledgerTestMarch1 + 30 * 3'600, "X"),
                                     *NetTrailFiles::day("2025-03-02", NetTrailFiles::days(store)), store));
    ASSERT_TRUE(NetTrailFiles::write(ledgerTestDay("2025-03-01", ledgerTestMarch1 + 20 * 3'600, "Y"),
                                     *NetTrailFiles::day("2025-03-01", NetTrailFiles::days(store)), store));
    ledgerTestEdit(NetTrailFiles::known(store), "Hidden");
    ledgerTestEdit(NetTrailFiles::knownCopy(store), "Hidden");
    const auto rebuilt = NetTrailLedger::load(key->bytes, false, ledgerTestMarch1 + 5 * 86'400, now, utc, store);
    EXPECT_TRUE(rebuilt.tampered);
    EXPECT_EQ(rebuilt.source, Source::rebuilt);
    EXPECT_EQ(rebuilt.ledger.learningSince, ledgerTestMarch1);
    EXPECT_EQ(rebuilt.ledger.expected, (std::vector<std::string>{"Kept", "Hidden"}));
    EXPECT_TRUE(rebuilt.ledger.knows("X"));
    EXPECT_TRUE(rebuilt.ledger.knows("Y"));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::knownCopy(store))->valid(key->bytes));
    // An earlier switch-on comes first.
    EXPECT_EQ(NetTrailLedger::load("another key", false, ledgerTestMarch1 - 86'400, now, utc, store)
                  .ledger.learningSince,
              ledgerTestMarch1 - 86'400);

    // A removed key: a new one, tampered, and a ledger rebuilt under it.
    std::filesystem::remove(keyFile);
    const auto newKey = NetTrailKey::load(keyFile);
    ASSERT_TRUE(newKey);
    EXPECT_TRUE(newKey->made);
    const auto afterKey = NetTrailLedger::load(newKey->bytes, newKey->made, std::nullopt, now, utc, store);
    EXPECT_TRUE(afterKey.tampered);
    EXPECT_EQ(afterKey.source, Source::rebuilt);
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(store))->valid(newKey->bytes));
}

}  // namespace
}  // namespace vorna
