// The records file: its golden form, reading that refuses partial content, saving aside what did not decode,
// and the locked read-change-write across processes.
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/base/Files.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

TEST(RelocationRecords, SavedInTheGoldenFormAndReadBack) {
    RelocationBed bed;
    // The values are given by position, so the last two are regrows (true) and fallback (false),
    // as the golden text shows. volumeMount and volumeID are left unset, and the text has no keys
    // for them.
    const std::vector<Relocation::Record> list = {
        {"npm-cache", "npm cache", "/home/u/.npm", "/media/u/Big/Velmo Brisko — box/.npm", "Big", 4096,
         Date::fromSince1970(1700000000), true, false},
    };
    Relocation::saveRecords(list, bed.context);
    // The whole text is compared, so the order of the keys, the indent of two spaces, the
    // unescaped dash and the missing newline at the end are all part of the form. The date
    // 1700000000 comes out as 2023-11-14T22:13:20Z.
    EXPECT_EQ(readText(bed.context.recordsFile),
              "[\n"
              "  {\n"
              "    \"bytes\": 4096,\n"
              "    \"date\": \"2023-11-14T22:13:20Z\",\n"
              "    \"destination\": \"/media/u/Big/Velmo Brisko — box/.npm\",\n"
              "    \"fallback\": false,\n"
              "    \"id\": \"npm-cache\",\n"
              "    \"regrows\": true,\n"
              "    \"source\": \"/home/u/.npm\",\n"
              "    \"title\": \"npm cache\",\n"
              "    \"volumeName\": \"Big\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(Relocation::records(bed.context), list);
    // The mask drops the set-id and sticky bits; what remains must be exactly 0700, so neither the
    // group nor others get into the store.
    EXPECT_EQ(fs::status(bed.context.store).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(RelocationRecords, TheVolumeOfANewerRecordIsKeptAndAnOlderOneReadsWithout) {
    RelocationBed bed;
    auto known = bed.record("known");
    known.volumeMount = "/media/u/Big";
    known.volumeID = "fsid:00000001000000ff";
    Relocation::saveRecords({known, bed.record("older")}, bed.context);
    const auto json = nlohmann::json::parse(readText(bed.context.recordsFile));
    EXPECT_EQ(json[0]["volumeMount"], "/media/u/Big");
    EXPECT_EQ(json[0]["volumeID"], "fsid:00000001000000ff");
    // An unset volume is written as no key at all rather than as null, and reading such an element
    // gives back a record equal to the one saved.
    EXPECT_FALSE(json[1].contains("volumeMount"));
    EXPECT_EQ(Relocation::records(bed.context), (std::vector{known, bed.record("older")}));

    auto wrong = json;
    // An optional key may be missing, but a wrong type in it is damage: the number 7 in the first
    // record makes the whole file unreadable, including the second record, which is sound.
    wrong[0]["volumeID"] = 7;
    writeText(bed.context.recordsFile, wrong.dump());
    EXPECT_TRUE(Relocation::records(bed.context).empty());
    EXPECT_TRUE(Relocation::readRecords(bed.context).damaged);
}

TEST(RelocationRecords, ARecordsFileNamedByNoAbsolutePathIsNeverWritten) {
    RelocationBed bed;
    for (const std::string name : {"", "relocations.json"}) {
        bed.context.recordsFile = name;
        // The callback adds a record and returns true, so the name alone can be what stops the
        // write.
        const auto saved = Relocation::changeRecords(bed.context, [&](std::vector<Relocation::Record>& list) {
            list.push_back(bed.record("x"));
            return true;
        });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, "the records file \"" + name + "\" is not an absolute path");
    }
    // Relative names would resolve against the test's current folder, so that is where stray files
    // are looked for.
    EXPECT_FALSE(fs::exists("relocations.json"));
    EXPECT_FALSE(fs::exists(".lock"));
}

TEST(RelocationRecords, AnyBadElementOrFormReadsAsNoRecords) {
    RelocationBed bed;
    Relocation::saveRecords({bed.record("a"), bed.record("b")}, bed.context);
    auto json = nlohmann::json::parse(readText(bed.context.recordsFile));
    // The first element stays good. One required key missing from the second still gives an empty
    // list, so a caller never works on half of the records.
    json[1].erase("fallback");
    // After the missing key come an empty file, a cut text, an object where an array belongs, and
    // a record whose date is a number instead of text.
    for (const std::string& text : {json.dump(), std::string(), std::string("[{\"id\":"), std::string("{}"),
                                    std::string(R"([{"id":"a","title":"a","source":"/s","destination":"/d",)"
                                                R"("volumeName":"v","bytes":1,"date":1700000000,)"
                                                R"("regrows":true,"fallback":false}])")}) {
        writeText(bed.context.recordsFile, text);
        EXPECT_TRUE(Relocation::records(bed.context).empty()) << text;
        // An empty list alone could also mean that nothing was moved; `damaged` tells the two
        // apart.
        EXPECT_TRUE(Relocation::readRecords(bed.context).damaged) << text;
    }
}

TEST(RelocationRecords, ANamedRecordsFileIsUsedWhileTheStoreIsStillCreated) {
    RelocationBed bed;
    // The folder "elsewhere" is not made here, so the change has to create it along with the file.
    bed.context.recordsFile = bed.root / "elsewhere" / "moves.json";
    EXPECT_TRUE(Relocation::changeRecords(bed.context, [&](std::vector<Relocation::Record>& list) {
        list.push_back(bed.record("x"));
        return true;
    }));
    EXPECT_TRUE(fs::is_directory(bed.context.store));
    EXPECT_TRUE(fs::exists(bed.context.recordsFile));
    EXPECT_EQ(Relocation::records(bed.context), std::vector{bed.record("x")});
}

TEST(RelocationRecords, AnUndecodableFileIsSetAsideNeverLost) {
    RelocationBed bed;
    const std::string file = bed.context.recordsFile.string();
    // The first name for setting aside is taken already. The damaged text must therefore go to
    // ".unreadable-2", and the older one must keep its content.
    writeText(file + ".unreadable", "older");
    writeText(file, "[{\"truncated");
    EXPECT_TRUE(Relocation::readRecords(bed.context).damaged);
    EXPECT_TRUE(Relocation::changeRecords(bed.context, [&](std::vector<Relocation::Record>& list) {
        // The change starts from an empty list, as nothing of the damaged file is offered to the
        // callback.
        EXPECT_TRUE(list.empty());
        list.push_back(bed.record("x"));
        return true;
    }));
    EXPECT_FALSE(Relocation::readRecords(bed.context).damaged);
    EXPECT_EQ(readText(file + ".unreadable"), "older");
    EXPECT_EQ(readText(file + ".unreadable-2"), "[{\"truncated");
    EXPECT_EQ(Relocation::records(bed.context), std::vector{bed.record("x")});
}

TEST(RelocationRecords, NothingChangedWritesNothing) {
    RelocationBed bed;
    Relocation::saveRecords({bed.record("a")}, bed.context);
    const auto before = Files::identity(bed.context.recordsFile);
    // Returning false says that the list was left alone; the file's identity before and after
    // shows that it was not written again.
    EXPECT_TRUE(Relocation::changeRecords(bed.context, [](std::vector<Relocation::Record>&) { return false; }));
    EXPECT_EQ(Files::identity(bed.context.recordsFile), before);
}

// Eight processes each add 50 records, 400 in all, with ids from "0-0" to "7-49". Were the lock
// not held from the read to the write, two processes could start from the same list, and the later
// write would drop the other's record.
TEST(RelocationRecords, LockedChangesOfManyProcessesKeepEveryRecord) {
    RelocationBed bed;
    constexpr int processes = 8;
    constexpr int saves = 50;
    std::vector<pid_t> children;
    for (int process = 0; process < processes; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int save = 0; save < saves; ++save) {
                const auto saved = Relocation::changeRecords(bed.context, [&](std::vector<Relocation::Record>& list) {
                    list.push_back(bed.record(std::to_string(process) + "-" + std::to_string(save)));
                    return true;
                });
                // A child cannot report through gtest to its parent, so a failed save becomes exit
                // code 1, which the wait loop checks.
                if (!saved) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // Waiting starts after the last fork; waiting inside the first loop would run the children one
    // after another and the lock would never be contended.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Relocation::records(bed.context).size(), std::size_t{processes * saves});
}

}  // namespace
}  // namespace vorna::test
