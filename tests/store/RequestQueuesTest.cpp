// RequestQueues: exact queue files, pending lists, answering without loss, look-ups, scans, ids and the marker.
#include "VornaCore/cleanup/RequestQueues.h"

#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/store/ScanRequest.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace Store = vorna::VornaStore;
using vorna::CleanupSuggestion;
using vorna::Date;
using vorna::QuitSuggestion;
using vorna::UninstallSuggestion;
using vorna::test::TempFolder;
using Store::ScanRequest;

// A whole second, so records that use it unchanged compare equal after being stored and read back.
const Date created = Date::fromSince1970(1700000000);  // 2023-11-14T22:13:20Z

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An unreadable
// fixture is reported by name, and the empty text then goes to the comparison.
std::string golden(const std::string& name) {
    const auto text = vorna::Files::read(fs::path(VORNA_FIXTURES_DIR) / "store" / "queues" / name);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
}

// The placeholder keeps a missing or unreadable file apart from an empty one and shows up in the
// failure message.
std::string contentOf(const fs::path& file) { return vorna::Files::read(file).value_or("<unreadable>"); }

// Writes straight to disk without going through the queues, so tests can plant damaged, misplaced
// or oddly named files. Binary mode keeps the bytes as given, and an existing file is replaced.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

/// Every file below `folder`, relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    // A missing folder gives an empty list, where the iterator would throw.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are left out, so a newly made empty folder does not change the result.
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no fixed order, so two listings can be compared only after sorting.
    std::sort(files.begin(), files.end());
    return files;
}

// Fills in every part of an answer, so a lost field shows up in the round trip. One item lacks a
// bundle id, and 4294967296 is 2^32, one more than an unsigned 32-bit number can hold.
QuitSuggestion answeredQuit() {
    QuitSuggestion suggestion;
    suggestion.id = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    suggestion.created = created;
    suggestion.source = "velmo-cli";
    suggestion.reason = "Memory/swap pressure";
    suggestion.items = {
        {"Xcode", "/Applications/Xcode.app", "com.apple.dt.Xcode", 501, 12.5, 4294967296},
        {"Preview", "/System/Applications/Preview.app", std::nullopt, 777, 0.25, 1048576},
    };
    suggestion.status = "quit";
    // The two items are split between quit and kept by their paths, so each list has one entry to
    // carry through the file.
    suggestion.quit = {"/Applications/Xcode.app"};
    suggestion.kept = {"/System/Applications/Preview.app"};
    suggestion.answeredAt = created + 90;
    return suggestion;
}

CleanupSuggestion answeredCleanup() {
    // The values are given by position and must follow the order of the struct's fields.
    // 5368709120 is 5 * 2^30, again too large for 32 bits.
    return CleanupSuggestion{"0E984725-C51C-4BF4-9960-E1C80E27ABA0",
                             created,
                             "Startup disk 95% full / low on space",
                             {"xcode-derived-data", "npm-cache"},
                             "cleaned",
                             {"xcode-derived-data"},
                             5368709120,
                             created + 600};
}

UninstallSuggestion answeredUninstall() {
    // Also filled by position. The Cyrillic reason and the space in the path check that such text
    // survives storing, and the two booleans differ so that a swap would be noticed.
    return UninstallSuggestion{"9B2E3D47-1F0A-4C8E-8A5B-2D6F7E8C9A10",
                               created,
                               "Не открывалось 90 дней",
                               "/Applications/Old Tool.app",
                               "Old Tool",
                               "removed",
                               true,
                               false,
                               734003200,
                               created + 3600};
}

CleanupSuggestion pendingCleanup(std::string id, Date when) {
    CleanupSuggestion suggestion = CleanupSuggestion::make("disk full", {"npm-cache"}, when);
    // make takes no id, so a chosen one is set afterwards; tests rely on it for file names and for
    // reading the order of a list.
    suggestion.id = std::move(id);
    return suggestion;
}

// Takes any range of records with an id, so cleanups and scans share it. The order is kept, since
// the tests compare it.
std::vector<std::string> ids(const auto& records) {
    std::vector<std::string> result;
    for (const auto& record : records) result.push_back(record.id);
    return result;
}

// ---- Exact files ----

TEST(RequestQueues, AnsweredSuggestionsAreStoredInTheirExactTextAndReadBack) {
    TempFolder store;
    const auto quit = answeredQuit();
    const auto cleanup = answeredCleanup();
    const auto uninstall = answeredUninstall();

    // No request was added first: an answer is saved under "done" even when no pending file
    // exists.
    ASSERT_TRUE(Store::resolve(quit, store.path()));
    ASSERT_TRUE(Store::resolveCleanup(cleanup, store.path()));
    ASSERT_TRUE(Store::resolveUninstall(uninstall, store.path()));

    // The file is named after the id, and its whole text is compared, so a change in key order or
    // spacing fails as well.
    EXPECT_EQ(contentOf(store / "suggestions/done" / (quit.id + ".json")), golden("suggestion-done.json"));
    EXPECT_EQ(contentOf(store / "cleanups/done" / (cleanup.id + ".json")), golden("cleanup-done.json"));
    EXPECT_EQ(contentOf(store / "uninstalls/done" / (uninstall.id + ".json")), golden("uninstall-done.json"));

    // The look-up gives an optional; an empty one never equals a record, so this also checks that
    // something was found.
    EXPECT_EQ(Store::suggestion(quit.id, store.path()), quit);
    EXPECT_EQ(Store::cleanup(cleanup.id, store.path()), cleanup);
    EXPECT_EQ(Store::uninstall(uninstall.id, store.path()), uninstall);
}

TEST(RequestQueues, ScanRequestIsStoredInItsExactTextWithWholeSeconds) {
    TempFolder store;
    // The extra 0.75 seconds must disappear on storing; without it the test could not show that
    // dates are cut to whole seconds.
    const ScanRequest request{"3C1D5E7F-2A4B-4C6D-8E0F-1A2B3C4D5E6F", created + 0.75, "/", "/home/owner/Projects"};

    ASSERT_TRUE(Store::addScan(request, store.path()));

    EXPECT_EQ(contentOf(store / "scans/pending" / (request.id + ".json")), golden("scan-pending.json"));
    // What should come back is the same request with the fraction gone, and nothing else changed.
    ScanRequest whole = request;
    whole.created = created;
    EXPECT_EQ(Store::pendingScans(store.path()), std::vector{whole});
}

TEST(RequestQueues, GoldenFilesWrittenWithOtherKeyOrderAndSpacingReadTheSame) {
    TempFolder store;
    const auto reformatted = [](const std::string& text) {
        auto json = nlohmann::ordered_json::parse(text);
        nlohmann::ordered_json reversed;
        // ordered_json keeps keys in the order of insertion, so walking backwards reverses them.
        // Only the top level is turned round; nested objects keep their order.
        for (auto it = json.rbegin(); it != json.rend(); ++it) reversed[it.key()] = it.value();
        // A key the readers do not know must be ignored and not make the record unreadable.
        reversed["unknownKey"] = {1, 2};
        return reversed.dump(2);
    };
    // These are answered records in a pending folder, under a name that is not their id. They are
    // still listed, because the list goes by folder and content, not by status or file name.
    put(store / "suggestions/pending/a.json", reformatted(golden("suggestion-done.json")));
    put(store / "cleanups/pending/a.json", reformatted(golden("cleanup-done.json")));
    put(store / "uninstalls/pending/a.json", reformatted(golden("uninstall-done.json")));

    EXPECT_EQ(Store::pendingSuggestions(store.path()), std::vector{answeredQuit()});
    EXPECT_EQ(Store::pendingCleanups(store.path()), std::vector{answeredCleanup()});
    EXPECT_EQ(Store::pendingUninstalls(store.path()), std::vector{answeredUninstall()});
}

// ---- Pending lists ----

TEST(RequestQueues, PendingListKeepsDecodableJsonFilesOldestFirst) {
    TempFolder store;
    const fs::path pending = store / "cleanups/pending";
    // Added out of order, at 20, 0 and 10 seconds, so the expected order can come only from the
    // creation dates.
    ASSERT_TRUE(Store::addCleanup(pendingCleanup("NEWEST", created + 20), store.path()));
    ASSERT_TRUE(Store::addCleanup(pendingCleanup("OLDEST", created), store.path()));
    ASSERT_TRUE(Store::addCleanup(pendingCleanup("MIDDLE", created + 10), store.path()));
    // Five seconds older than OLDEST, so if one of the next three files were accepted, OTHER would
    // head the list.
    const std::string valid = pendingCleanup("OTHER", created - 5).toJson().dump();
    // The extension is compared with case: .JSON is passed over, as are .txt and a name with no
    // extension, though all three hold a valid record.
    put(pending / "capitals.JSON", valid);
    put(pending / "text.txt", valid);
    put(pending / "noextension", valid);
    // Valid JSON but an incomplete record. Like the garbage below, it is skipped and does not
    // spoil the rest of the list.
    put(pending / "broken.json", R"({"id":"BROKEN"})");
    put(pending / "garbage.json", "not json");
    fs::create_directories(pending / "folder.json");  // cannot be read as a file

    EXPECT_EQ(ids(Store::pendingCleanups(store.path())), (std::vector<std::string>{"OLDEST", "MIDDLE", "NEWEST"}));
}

TEST(RequestQueues, PendingRequestsMadeAtTheSameSecondKeepTheFolderListingOrder) {
    TempFolder store;
    for (const char* id : {"A", "B", "C", "D", "E", "F"}) {
        // All six dates are equal, so sorting by date has nothing to decide and must leave the
        // requests in the order they were read.
        ASSERT_TRUE(Store::addScan(ScanRequest{id, created, std::nullopt, std::nullopt}, store.path()));
    }
    std::vector<std::string> listed;
    // The expected order is read from the folder itself, as it depends on the file system and need
    // not be A to F. The stem drops .json and leaves the id.
    for (const auto& entry : fs::directory_iterator(store / "scans/pending")) listed.push_back(entry.path().stem());

    EXPECT_EQ(ids(Store::pendingScans(store.path())), listed);
}

TEST(RequestQueues, MissingQueueFoldersListNothing) {
    TempFolder store;
    EXPECT_TRUE(Store::pendingSuggestions(store.path()).empty());
    // Here even the store folder is missing; in the other three calls it exists but holds no
    // queue.
    EXPECT_TRUE(Store::pendingCleanups(store / "absent").empty());
    EXPECT_TRUE(Store::pendingUninstalls(store.path()).empty());
    EXPECT_TRUE(Store::pendingScans(store.path()).empty());
}

// ---- Answering and looking up ----

TEST(RequestQueues, AnsweringMovesTheRequestToDoneAndTheLastAnswerStays) {
    TempFolder store;
    auto suggestion = pendingCleanup("ONE", created);
    ASSERT_TRUE(Store::addCleanup(suggestion, store.path()));
    // A look-up finds a request that is still pending, not only an answered one.
    EXPECT_EQ(Store::cleanup("ONE", store.path()), suggestion);

    suggestion.status = "declined";
    suggestion.answeredAt = created + 5;
    ASSERT_TRUE(Store::resolveCleanup(suggestion, store.path()));
    EXPECT_TRUE(Store::pendingCleanups(store.path()).empty());
    // Checks the file itself as well, since an empty list could also mean a file that is there but
    // cannot be decoded.
    EXPECT_FALSE(fs::exists(store / "cleanups/pending/ONE.json"));
    EXPECT_EQ(Store::cleanup("ONE", store.path()), suggestion);

    // Again, with the pending file already gone: the later answer replaces the earlier one.
    suggestion.status = "cleaned";
    ASSERT_TRUE(Store::resolveCleanup(suggestion, store.path()));
    EXPECT_EQ(Store::cleanup("ONE", store.path())->status, "cleaned");
}

TEST(RequestQueues, LookUpPrefersAReadableDoneRecordOverThePendingOne) {
    TempFolder store;
    auto pending = pendingCleanup("ID", created);
    auto done = pending;
    done.status = "cleaned";
    ASSERT_TRUE(Store::addCleanup(pending, store.path()));
    // Planted by hand, because resolveCleanup would remove the pending file, and both files must
    // exist for this test.
    put(store / "cleanups/done/ID.json", done.toJson().dump());
    EXPECT_EQ(Store::cleanup("ID", store.path()), done);

    // A done file that does not decode, or cannot be read, falls through to the pending one.
    put(store / "cleanups/done/ID.json", R"({"id":"ID"})");
    EXPECT_EQ(Store::cleanup("ID", store.path()), pending);
    // The file has to go first, as a folder cannot be created where a file of that name stands.
    fs::remove(store / "cleanups/done/ID.json");
    fs::create_directories(store / "cleanups/done/ID.json");
    EXPECT_EQ(Store::cleanup("ID", store.path()), pending);

    EXPECT_EQ(Store::cleanup("UNKNOWN", store.path()), std::nullopt);
}

TEST(RequestQueues, AFailedAnswerLeavesTheRequestPending) {
    TempFolder store;
    auto quit = answeredQuit();
    // The pending version differs from answeredQuit in status and answer date. The comparison at
    // the end can therefore tell an untouched request from one overwritten with its answer.
    quit.status = QuitSuggestion::pendingStatus;
    quit.answeredAt.reset();
    const auto cleanup = pendingCleanup("C", created);
    auto uninstall = answeredUninstall();
    const ScanRequest scan{"S", created, std::nullopt, "/home"};
    ASSERT_TRUE(Store::addSuggestion(quit, store.path()));
    ASSERT_TRUE(Store::addCleanup(cleanup, store.path()));
    ASSERT_TRUE(Store::addUninstall(uninstall, store.path()));
    ASSERT_TRUE(Store::addScan(scan, store.path()));
    // A regular file where each "done" folder belongs: no answer can be saved, even by root.
    for (const char* queue : {"suggestions", "cleanups", "uninstalls", "scans"}) put(store / queue / "done", "");

    // The answer must be saved before the pending file is removed; in the reverse order this
    // failure would lose the request.
    EXPECT_FALSE(Store::resolve(answeredQuit(), store.path()));
    EXPECT_FALSE(Store::resolveCleanup(cleanup, store.path()));
    EXPECT_FALSE(Store::resolveUninstall(uninstall, store.path()));
    EXPECT_FALSE(Store::resolveScan("S", "result", store.path()));

    // Compares whole records, so the requests must be both present and unchanged after the failed
    // answers.
    EXPECT_EQ(Store::pendingSuggestions(store.path()), std::vector{quit});
    EXPECT_EQ(Store::pendingCleanups(store.path()), std::vector{cleanup});
    EXPECT_EQ(Store::pendingUninstalls(store.path()), std::vector{uninstall});
    EXPECT_EQ(Store::pendingScans(store.path()), std::vector{scan});
}

// ---- Scans ----

TEST(RequestQueues, ScanResultIsTheResolvedTextByteForByte) {
    TempFolder store;
    ASSERT_TRUE(Store::addScan(ScanRequest{"SCAN", created, "/", std::nullopt}, store.path()));
    // A request that is only pending has no result yet, so the look-up gives nothing and does not
    // return the request's own text.
    EXPECT_EQ(Store::scanResult("SCAN", store.path()), std::nullopt);

    // Not one JSON document: a second line with non-ASCII letters follows the object. Parsing and
    // writing it again could not return these bytes.
    const std::string result = "{\"root\":\"/home\",\"size\":1.0}\nsecond line: Größe ✓";
    ASSERT_TRUE(Store::resolveScan("SCAN", result, store.path()));
    EXPECT_EQ(Store::scanResult("SCAN", store.path()), result);
    EXPECT_EQ(contentOf(store / "scans/done/SCAN.json"), result);
    EXPECT_TRUE(Store::pendingScans(store.path()).empty());

    // 0xFF and 0xFE can never occur in UTF-8. Reading replaces each of them with one U+FFFD and
    // keeps the text around them, so a damaged result is still returned.
    put(store / "scans/done/BAD.json", "ok \xFF\xFE end");
    EXPECT_EQ(Store::scanResult("BAD", store.path()), "ok \uFFFD\uFFFD end");
}

// ---- Ids ----

TEST(RequestQueues, IdsThatAreNotOneFileNameAreRefusedEverywhere) {
    // The length 3 is needed for the last id: without it the text would end at the null byte and
    // become "a", an ordinary id.
    const std::string refused[] = {"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)};
    for (const auto& id : refused) {
        // Names the id in each failure below and prints the null byte visibly.
        SCOPED_TRACE(testing::PrintToString(id));
        TempFolder root;
        // The store lies one level below the temporary folder, so the listing of the root also
        // shows files written beside the store.
        const fs::path store = root / "store";
        // A well-formed record where a path built from the id would lead, so a look-up that used it would find it.
        auto planted = pendingCleanup(id, created);
        // For the id "a/b", joining folder, id and .json gives exactly this path.
        put(store / "cleanups/pending/a/b.json", planted.toJson().dump());
        put(store / "cleanups/done/a/b.json", planted.toJson().dump());
        put(store / "scans/done/a/b.json", "planted");
        // Taken after planting, so the comparison at the end shows any file the refused calls
        // added or removed.
        const auto before = filesBelow(root.path());

        auto quit = answeredQuit();
        quit.id = id;
        auto uninstall = answeredUninstall();
        uninstall.id = id;
        const ScanRequest scan{id, created, std::nullopt, std::nullopt};
        EXPECT_FALSE(Store::addSuggestion(quit, store));
        EXPECT_FALSE(Store::resolve(quit, store));
        EXPECT_FALSE(Store::addCleanup(planted, store));
        EXPECT_FALSE(Store::resolveCleanup(planted, store));
        EXPECT_FALSE(Store::addUninstall(uninstall, store));
        EXPECT_FALSE(Store::resolveUninstall(uninstall, store));
        EXPECT_FALSE(Store::addScan(scan, store));
        EXPECT_FALSE(Store::resolveScan(id, "result", store));

        // Look-ups answer a refused id just like an unknown one, with nothing; for "a/b" that
        // holds although a readable record lies at that path.
        EXPECT_EQ(Store::suggestion(id, store), std::nullopt);
        EXPECT_EQ(Store::cleanup(id, store), std::nullopt);
        EXPECT_EQ(Store::uninstall(id, store), std::nullopt);
        EXPECT_EQ(Store::scanResult(id, store), std::nullopt);
        EXPECT_EQ(filesBelow(root.path()), before);
    }
}

TEST(RequestQueues, ALongIdIsAnOrdinaryRequest) {
    TempFolder store;
    // With .json the name has 205 bytes, below the 255 that common file systems allow for one
    // name.
    const std::string id(200, 'A');
    auto suggestion = pendingCleanup(id, created);
    ASSERT_TRUE(Store::addCleanup(suggestion, store.path()));
    EXPECT_EQ(ids(Store::pendingCleanups(store.path())), std::vector{id});
    suggestion.status = "cleaned";
    ASSERT_TRUE(Store::resolveCleanup(suggestion, store.path()));
    EXPECT_EQ(Store::cleanup(id, store.path()), suggestion);
    // No scan with this id was ever added: like the other answers, a result is stored without a
    // pending request.
    ASSERT_TRUE(Store::resolveScan(id, "done", store.path()));
    EXPECT_EQ(Store::scanResult(id, store.path()), "done");
}

// ---- Suggestion folders and the user-folders marker ----

TEST(RequestQueues, SuggestionFoldersAreInsideTheStore) {
    EXPECT_EQ(Store::pendingDir("/store"), fs::path("/store/suggestions/pending"));
    EXPECT_EQ(Store::doneDir("/store"), fs::path("/store/suggestions/done"));
}

TEST(RequestQueues, UserFoldersSwitchIsTheMarkerWithItsLatestDate) {
    TempFolder store;
    const fs::path marker = store / "cleanup-user-folders";
    EXPECT_FALSE(Store::scanUserFolders(store.path()));
    // Switching off what is already off succeeds and, as the empty listing below shows, creates no
    // file.
    EXPECT_TRUE(Store::setScanUserFolders(false, store.path(), created));
    EXPECT_FALSE(Store::scanUserFolders(store.path()));
    EXPECT_TRUE(filesBelow(store.path()).empty());

    ASSERT_TRUE(Store::setScanUserFolders(true, store.path(), created - 3600));
    // Switching on again must rewrite the marker: the golden text belongs to this date, not to the
    // one an hour earlier.
    ASSERT_TRUE(Store::setScanUserFolders(true, store.path(), created + 0.5));
    EXPECT_TRUE(Store::scanUserFolders(store.path()));
    EXPECT_EQ(contentOf(marker), golden("cleanup-user-folders"));

    ASSERT_TRUE(Store::setScanUserFolders(false, store.path(), created));
    EXPECT_FALSE(Store::scanUserFolders(store.path()));
}

}  // namespace
