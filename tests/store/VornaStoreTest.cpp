// Tests of VornaStore: where the store is, creating it, record ids, and the JSON save and load.
#include "VornaCore/store/VornaStore.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

namespace vorna {
namespace {

namespace fs = std::filesystem;

using Variables = std::map<std::string, std::string>;

// Exercises VornaStore from choosing its folder to reading records back. The location rules are
// tested through a lookup over a map, so those cases don't depend on the process's real
// environment; one separate test changes a real variable and puts it back. Tests of folder modes
// set the umask around the calls and restore it before asserting, because it belongs to the whole
// process and a failed ASSERT would skip the restore. The JSON tests compare the exact text on
// disk and then what is read from it.
fs::path resolve(const Variables& variables, const fs::path& current = "/work",
                 const fs::path& accountHome = "/home/account") {
    return VornaStore::resolveDirectory(
        [&](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            // Unset gives nullopt and set but empty gives "", so the cases can cover both.
            if (found == variables.end()) return std::nullopt;
            return found->second;
        },
        current, accountHome);
}

// The mask drops the file type and keeps the permission and special bits: a folder's 040700
// becomes 0700. If stat fails, the zeroed struct gives 0 after the failure is recorded.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(VornaStoreDirectory, FollowsTheEnvironment) {
    // A named store is used as it stands, while a data home gets "VelmoVorna" added. Relative
    // paths differ too: the named "state/here" is joined to "/work", but a relative data home is
    // passed over for HOME. The untrimmed name starts with a space, not a slash, so it counts as
    // relative.
    const struct {
        const char* label;
        Variables variables;
        fs::path expected;
    } cases[] = {
        {"named store", {{"RAZEDIRE_ZUDEV_ODI", "/srv/store"}, {"XDG_DATA_HOME", "/data"}}, "/srv/store"},
        {"named store is not trimmed", {{"RAZEDIRE_ZUDEV_ODI", " /srv/store "}}, "/work/ /srv/store "},
        {"relative named store", {{"RAZEDIRE_ZUDEV_ODI", "state/here"}}, "/work/state/here"},
        {"empty name falls back", {{"RAZEDIRE_ZUDEV_ODI", ""}, {"XDG_DATA_HOME", "/data"}}, "/data/VelmoVorna"},
        {"data home", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/me"}}, "/data/VelmoVorna"},
        {"relative data home is ignored",
         {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/me"}},
         "/home/me/.local/share/VelmoVorna"},
        {"empty data home", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/me"}}, "/home/me/.local/share/VelmoVorna"},
        {"home only", {{"HOME", "/home/me"}}, "/home/me/.local/share/VelmoVorna"},
        {"no home", {}, "/home/account/.local/share/VelmoVorna"},
        {"empty home", {{"HOME", ""}}, "/home/account/.local/share/VelmoVorna"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(resolve(item.variables), item.expected) << item.label;
    }
}

TEST(VornaStoreDirectory, IsKeptForTheProcess) {
    // This call makes sure the folder has been chosen before the variable changes below.
    const fs::path first = VornaStore::directory();
    const char* before = std::getenv("RAZEDIRE_ZUDEV_ODI");
    // Copied because setenv may invalidate the text getenv pointed to; afterwards `before` only
    // tells whether the variable was set.
    const std::string saved = before ? before : "";
    ::setenv("RAZEDIRE_ZUDEV_ODI", "/somewhere/else/entirely", 1);
    EXPECT_EQ(VornaStore::directory(), first);
    if (before) ::setenv("RAZEDIRE_ZUDEV_ODI", saved.c_str(), 1);
    else ::unsetenv("RAZEDIRE_ZUDEV_ODI");
}

TEST(VornaStoreDirectory, EnsureCreatesAPrivateFolderAndLeavesAnExistingOne) {
    test::TempFolder temp;
    const fs::path store = temp / "data" / "VelmoVorna";
    const mode_t previous = ::umask(0077);
    const auto created = VornaStore::ensureDirectory(store);
    ::umask(previous);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(modeOf(store), 0700u);

    const fs::path shared = temp / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    ASSERT_TRUE(VornaStore::ensureDirectory(shared));
    // The existing folder keeps 0755: ensureDirectory succeeds without tightening it.
    EXPECT_EQ(modeOf(shared), 0755u);

    ASSERT_TRUE(Files::atomicWrite(temp / "file", "x"));
    // A regular file at the path is an error, not an existing store.
    EXPECT_FALSE(VornaStore::ensureDirectory(temp / "file"));
}

TEST(VornaStoreDirectory, WhicheverWriterComesFirstTheFoldersItCreatesArePrivate) {
    test::TempFolder temp;
    // Under 0022 a folder made with the usual 0777 would end as 0755, so finding 0700 below shows
    // that the mode was asked for and not left to the umask.
    const mode_t previous = ::umask(0022);
    const fs::path store = temp / "fresh" / "VelmoVorna";
    const auto json = VornaStore::writeJSON(nlohmann::json::object(), store / "suggestions" / "pending" / "a.json");
    const auto text = VornaStore::writeFile(temp / "other" / "VelmoVorna" / "status.json", "{}");
    ::umask(previous);
    ASSERT_TRUE(json) << json.error().message;
    ASSERT_TRUE(text) << text.error().message;
    // Includes the folders above the store and below it, since the writers create missing parents
    // on the way to the file.
    for (const fs::path& folder : {temp / "fresh", store, store / "suggestions", store / "suggestions" / "pending",
                                   temp / "other" / "VelmoVorna"}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    // A folder that exists keeps its mode.
    fs::create_directory(temp / "shared");
    ::chmod((temp / "shared").c_str(), 0755);
    ASSERT_TRUE(VornaStore::writeFile(temp / "shared" / "x.json", "{}"));
    EXPECT_EQ(modeOf(temp / "shared"), 0755u);
}

TEST(VornaStoreIds, AreFreshUpperCaseVersion4Uuids) {
    std::set<std::string> seen;
    for (int round = 0; round < 100; ++round) {
        const std::string id = VornaStore::newId();
        // ASSERT, because the fixed indexes 14 and 19 below need the full length: 32 hex digits
        // and 4 dashes make 36.
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t index = 0; index < id.size(); ++index) {
            if (index == 8 || index == 13 || index == 18 || index == 23) {
                EXPECT_EQ(id[index], '-') << id;
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[index])) || (id[index] >= 'A' && id[index] <= 'F'))
                    << id;
            }
        }
        // The first digit of the third group holds the UUID version.
        EXPECT_EQ(id[14], '4') << id;
        // The first digit of the fourth group holds the variant: its top two bits are 10, which
        // leaves 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(VornaStoreJson, WritesTheStoreFormCreatingFolders) {
    test::TempFolder temp;
    const fs::path file = temp / "a" / "b" / "value.json";
    // The keys are given out of order and the date has a fraction, so the expected text shows both
    // the sorting and the cut to whole seconds.
    const nlohmann::json value{{"zeta", "x/y"},
                               {"alpha", {{"when", Json::encodeDate(Date{1709287200.75}, Json::DateForm::iso8601)}}},
                               {"list", {1, 2.5}}};
    ASSERT_TRUE(VornaStore::writeJSON(value, file));
    EXPECT_EQ(Files::read(file), R"({"alpha":{"when":"2024-03-01T10:00:00Z"},"list":[1,2.5],"zeta":"x\/y"})");

    const auto read = VornaStore::readJSON(file);
    ASSERT_TRUE(read);
    // The .75 was lost on writing, so the date read back is 1709287200 exactly.
    EXPECT_EQ(Json::getDate((*read)["alpha"], "when", Json::DateForm::iso8601), Date{1709287200});
    EXPECT_EQ((*read)["zeta"], "x/y");
}

TEST(VornaStoreJson, RefusesNonFiniteNumbersKeepingTheOldFile) {
    test::TempFolder temp;
    const fs::path file = temp / "value.json";
    ASSERT_TRUE(VornaStore::writeJSON({{"cpu", 1.5}}, file));
    // JSON has no form for NaN or infinity, and nlohmann's own dump would write null in their
    // place.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_FALSE(VornaStore::writeJSON({{"cpu", bad}}, file));
        EXPECT_EQ(Files::read(file), R"({"cpu":1.5})");
    }
    // No temporary is left behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(VornaStoreJson, ReadsOtherLayoutsAndTreatsBadFilesAsAbsent) {
    test::TempFolder temp;
    ASSERT_TRUE(Files::atomicWrite(temp / "spaced.json", "{\n  \"b\" : 2,\n  \"a\" : [ 1 ]\n}\n"));
    // Objects compare by content, so the file's spacing and key order don't matter here.
    EXPECT_EQ(VornaStore::readJSON(temp / "spaced.json"), (nlohmann::json{{"a", {1}}, {"b", 2}}));

    ASSERT_TRUE(Files::atomicWrite(temp / "broken.json", "{\"a\":"));
    ASSERT_TRUE(Files::atomicWrite(temp / "two.json", "{} {}"));
    fs::create_directory(temp / "folder.json");
    // Absent, cut short, two values in one file, and a folder: each gives no value.
    for (const char* name : {"missing.json", "broken.json", "two.json", "folder.json"}) {
        EXPECT_FALSE(VornaStore::readJSON(temp / name)) << name;
    }
}

}  // namespace
}  // namespace vorna
