// Move suggestions in the store's "moves" queue: the file form, listing, answering and ids that cannot name a file.
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/store/VornaStore.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;
using Relocation::Suggestion;

// Takes suggestions through a temporary store as JSON files: suggest writes to moves/pending,
// pendingSuggestions reads that folder oldest first, resolve leaves the answer in moves/done, and
// suggestion finds one by id. Each test has its own store, so they share nothing. Within the first
// test the steps build on each other, so their order matters.
TEST(RelocationSuggestions, StoredListedAnsweredAndLookedUp) {
    TempFolder store;
    const fs::path pending = store / "moves/pending";
    auto first = Suggestion::make({"npm-cache"}, "disk is full", Date::fromSince2001(100));
    auto second = Suggestion::make({"pip-cache"}, "same instant", Date::fromSince2001(100));
    auto older = Suggestion::make({"gradle-cache"}, "older", Date::fromSince2001(50));
    for (const auto& made : {first, second, older}) ASSERT_TRUE(Relocation::suggest(made, store.path()));
    writeText(pending / "note.txt", "{}");
    // Copied from a valid file so that the lack of a status is the one thing that can keep it out
    // of the list.
    auto bad = nlohmann::json::parse(readText(pending / (first.id + ".json")));
    bad.erase("status");
    writeText(pending / "bad.json", bad.dump());

    const auto file = nlohmann::json::parse(readText(pending / (first.id + ".json")));
    EXPECT_EQ(file["created"], 100);
    EXPECT_FALSE(file.contains("answeredAt"));
    const auto listed = Relocation::pendingSuggestions(store.path());
    // Five files lie in the folder; the text file and the one without a status are passed over
    // without failing the listing.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], older);
    // Equal dates keep the listing order, whichever the folder gives.
    EXPECT_EQ(std::set<std::string>({listed[1].id, listed[2].id}), std::set<std::string>({first.id, second.id}));

    auto answered = first;
    answered.status = "approved";
    answered.moved = {"npm-cache"};
    answered.answeredAt = Date::fromSince2001(200);
    writeText(store / "moves/done" / (first.id + ".json"), "");  // a stale answer is replaced
    ASSERT_TRUE(Relocation::resolve(answered, store.path()));
    EXPECT_FALSE(fs::exists(pending / (first.id + ".json")));
    EXPECT_EQ(nlohmann::json::parse(readText(store / "moves/done" / (first.id + ".json")))["answeredAt"], 200);
    EXPECT_EQ(Relocation::suggestion(first.id, store.path()), answered);
    // Suggesting an answered id again puts its pending file back, yet the lookup must still return
    // the answer. The pending count therefore returns from two to three.
    ASSERT_TRUE(Relocation::suggest(first, store.path()));
    EXPECT_EQ(Relocation::suggestion(first.id, store.path()), answered);
    EXPECT_EQ(Relocation::pendingSuggestions(store.path()).size(), 3u);
}

TEST(RelocationSuggestions, IdsThatCannotNameAFileAreRefused) {
    TempFolder store;
    for (const std::string id : {"../x", "a/b", "", ".."}) {
        auto made = Suggestion::make({"npm-cache"}, "r", Date::fromSince2001(1));
        made.id = id;
        EXPECT_FALSE(Relocation::suggest(made, store.path())) << id;
        EXPECT_FALSE(Relocation::resolve(made, store.path())) << id;
        EXPECT_EQ(Relocation::suggestion(id, store.path()), std::nullopt) << id;
    }
    EXPECT_FALSE(fs::exists(store / "x.json"));
    // The id has to be refused before any folder is made. From moves/pending, "../x" would lead to
    // moves/x.json, which this check rules out too.
    EXPECT_FALSE(fs::exists(store / "moves"));
}

}  // namespace
}  // namespace vorna::test
