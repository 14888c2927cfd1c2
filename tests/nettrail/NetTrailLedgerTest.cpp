// Tests of NetTrailLedger: the first run, a hand-edited ledger or copy, both files edited, damaged files, and a
// removed key.
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailKey.h"
#include "VornaCore/nettrail/NetTrailLedger.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vorna {
namespace {

// Drives the ledger through its sources in turn: fresh, main file, valid copy, and a rebuild from
// stored days. Edits are made behind the ledger's back, and load() must report them, pick the best
// source left and repair the files on disk. The steps of the first test share one store, so each
// relies on the repair done by the one before. Times are offsets from this midnight, read with a
// UTC calendar.
const Date ledgerTestMarch1 = Date::fromSince1970(1'740'787'200);  // 2025-03-01T00:00:00Z

// Adds an owner but leaves the signature as it was, so the file still parses and fails only the
// signature check. The file must exist and be readable, as the results are dereferenced unchecked.
void ledgerTestEdit(const std::filesystem::path& file, const std::string& owner) {
    auto json = *NetTrailFiles::readJson(file);
    json["expected"].push_back(owner);
    std::ofstream(file, std::ios::trunc) << *NetTrailFiles::encode(json);
}

// Builds the smallest day a rebuild can learn from: one session with one entry, filed under the
// owner's name prefixed with "o:".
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
    // A key just made is no tampering here, because the store holds no ledger yet. With neither a
    // switch-on date nor stored days, learning starts at now.
    auto first = NetTrailLedger::load(key->bytes, key->made, std::nullopt, now, utc, store);
    EXPECT_EQ(first.source, Source::fresh);
    EXPECT_FALSE(first.tampered);
    EXPECT_EQ(first.ledger.learningSince, now);
    for (const auto& file : {NetTrailFiles::known(store), NetTrailFiles::knownCopy(store)}) {
        // Both files must verify under the key on their own, since either may later have to stand
        // in for the other.
        const auto stored = NetTrailFiles::read<KnownOwners>(file);
        ASSERT_TRUE(stored) << file;
        EXPECT_TRUE(stored->valid(key->bytes));
        struct stat status {};
        ::stat(file.c_str(), &status);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // A marker: finding "Kept" in later results shows that the signed content survived, while
    // "Hidden" would show that an edit got through.
    first.ledger.expected.push_back("Kept");
    ASSERT_TRUE(NetTrailLedger::save(first.ledger, key->bytes, store));
    EXPECT_EQ(NetTrailLedger::load(key->bytes, false, std::nullopt, now, utc, store).source, Source::main);

    // A hand-edited ledger: tampered, and the copy is used (and written back over it).
    ledgerTestEdit(NetTrailFiles::known(store), "Hidden");
    const auto edited = NetTrailLedger::load(key->bytes, false, std::nullopt, now, utc, store);
    EXPECT_TRUE(edited.tampered);
    EXPECT_EQ(edited.source, Source::copy);
    EXPECT_EQ(edited.ledger.expected, std::vector<std::string>{"Kept"});
    EXPECT_EQ(edited.detail, "the known-owners ledger does not match its signature; its valid copy is used");
    // The load itself repaired the main file. The next step needs that, as it edits the copy
    // beside a ledger that must be valid.
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(store))->valid(key->bytes));

    // A hand-edited copy beside a valid ledger is a tampering too, and is written again from the ledger.
    ledgerTestEdit(NetTrailFiles::knownCopy(store), "Hidden");
    const auto copyEdited = NetTrailLedger::load(key->bytes, false, std::nullopt, now, utc, store);
    EXPECT_TRUE(copyEdited.tampered);
    EXPECT_EQ(copyEdited.source, Source::main);
    EXPECT_EQ(copyEdited.detail,
              "the known-owners ledger's copy does not match its signature; written again from the ledger");
    const auto copyAgain = NetTrailFiles::read<KnownOwners>(NetTrailFiles::knownCopy(store));
    ASSERT_TRUE(copyAgain);
    EXPECT_TRUE(copyAgain->valid(key->bytes));
    EXPECT_EQ(copyAgain->expected, std::vector<std::string>{"Kept"});

    // Both edited: rebuilt from the days, learning since the oldest day's start; nothing of the failed files is
    // carried over, so an owner written into their expected lists still alerts.
    ASSERT_TRUE(NetTrailFiles::write(ledgerTestDay("2025-03-02", ledgerTestMarch1 + 30 * 3'600, "X"),
                                     *NetTrailFiles::day("2025-03-02", NetTrailFiles::days(store)), store));
    ASSERT_TRUE(NetTrailFiles::write(ledgerTestDay("2025-03-01", ledgerTestMarch1 + 20 * 3'600, "Y"),
                                     *NetTrailFiles::day("2025-03-01", NetTrailFiles::days(store)), store));
    ledgerTestEdit(NetTrailFiles::known(store), "Hidden");
    ledgerTestEdit(NetTrailFiles::knownCopy(store), "Hidden");
    // The switch-on date passed here is March 6, later than the oldest stored day, so the day's
    // start wins.
    const auto rebuilt = NetTrailLedger::load(key->bytes, false, ledgerTestMarch1 + 5 * 86'400, now, utc, store);
    EXPECT_TRUE(rebuilt.tampered);
    EXPECT_EQ(rebuilt.source, Source::rebuilt);
    EXPECT_EQ(rebuilt.ledger.learningSince, ledgerTestMarch1);
    // "Kept" is gone too: expected owners were held only in the two failed files, and the days
    // cannot restore them.
    EXPECT_TRUE(rebuilt.ledger.expected.empty());
    EXPECT_FALSE(rebuilt.ledger.knows("Hidden"));
    // X and Y come back from the entries of the two stored days.
    EXPECT_TRUE(rebuilt.ledger.knows("X"));
    EXPECT_TRUE(rebuilt.ledger.knows("Y"));
    EXPECT_EQ(rebuilt.detail,
              "the known-owners ledger does not match its signature, its copy does not match its signature; rebuilt "
              "from 2 stored days, without the failed files' expected owners (trail expect names them again)");
    for (const auto& file : {NetTrailFiles::known(store), NetTrailFiles::knownCopy(store)}) {
        const auto stored = NetTrailFiles::read<KnownOwners>(file);
        ASSERT_TRUE(stored) << file;
        EXPECT_TRUE(stored->valid(key->bytes));
        EXPECT_FALSE(stored->knows("Hidden")) << file;
    }
    // The same tampering once more is found once more.
    ledgerTestEdit(NetTrailFiles::known(store), "Hidden");
    ledgerTestEdit(NetTrailFiles::knownCopy(store), "Hidden");
    // This is detected only because the rebuild left both files validly signed; the edit is judged
    // afresh and not remembered from before.
    const auto again = NetTrailLedger::load(key->bytes, false, std::nullopt, now, utc, store);
    EXPECT_TRUE(again.tampered);
    EXPECT_FALSE(again.ledger.knows("Hidden"));
    // An earlier switch-on comes first.
    EXPECT_EQ(NetTrailLedger::load("another key", false, ledgerTestMarch1 - 86'400, now, utc, store)
                  .ledger.learningSince,
              ledgerTestMarch1 - 86'400);

    // A removed key: a new one, tampered, and a ledger rebuilt under it.
    std::filesystem::remove(keyFile);
    const auto newKey = NetTrailKey::load(keyFile);
    ASSERT_TRUE(newKey);
    EXPECT_TRUE(newKey->made);
    // Unlike on the first run, a key just made now meets existing ledger files, which it cannot
    // verify, so the same flag goes with a tampering.
    const auto afterKey = NetTrailLedger::load(newKey->bytes, newKey->made, std::nullopt, now, utc, store);
    EXPECT_TRUE(afterKey.tampered);
    EXPECT_EQ(afterKey.source, Source::rebuilt);
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(store))->valid(newKey->bytes));
}

TEST(NetTrailLedgerTest, DamagedFilesAreTamperingsAndGiveNothing) {
    test::TempFolder home;
    const auto store = home / "store";
    const Calendar utc("UTC", "en_US");
    const Date now = ledgerTestMarch1 + 10 * 86'400;
    // Any string serves as the signing key here; no key file is involved.
    const std::string key(32, 'k');
    KnownOwners ledger(ledgerTestMarch1);
    ledger.expected.push_back("Kept");
    // Saving writes the ledger and its copy, so the copy is there to fall back on when the main
    // file is damaged.
    ASSERT_TRUE(NetTrailLedger::save(ledger, key, store));

    // The JSON breaks off after "owners", so the file cannot be parsed, and the "Hidden" in its
    // readable part must not surface.
    std::ofstream(NetTrailFiles::known(store), std::ios::trunc) << R"({"expected":["Hidden"],"owners":)";
    const auto fromCopy = NetTrailLedger::load(key, false, std::nullopt, now, utc, store);
    EXPECT_TRUE(fromCopy.tampered);
    EXPECT_EQ(fromCopy.ledger.expected, std::vector<std::string>{"Kept"});
    EXPECT_EQ(fromCopy.detail, "the known-owners ledger is damaged (not readable as a record of the trail); its "
                               "valid copy is used");

    // A copy past the size limit is not read at all.
    ASSERT_EQ(::truncate(NetTrailFiles::knownCopy(store).c_str(), off_t{300} << 20), 0);
    std::ofstream(NetTrailFiles::known(store), std::ios::trunc) << "not JSON";
    const auto rebuilt = NetTrailLedger::load(key, false, std::nullopt, now, utc, store);
    EXPECT_TRUE(rebuilt.tampered);
    // With both files damaged and no day stored, the source is still rebuilt and not fresh, so the
    // loss is not mistaken for a first run.
    EXPECT_EQ(rebuilt.source, NetTrailLedger::Loaded::Source::rebuilt);
    EXPECT_TRUE(rebuilt.ledger.expected.empty());
    EXPECT_EQ(rebuilt.detail, "the known-owners ledger is damaged (not readable as a record of the trail), its copy "
                              "is damaged (larger than 64 MiB); rebuilt from 0 stored days, without the failed "
                              "files' expected owners (trail expect names them again)");
}

}  // namespace
}  // namespace vorna
