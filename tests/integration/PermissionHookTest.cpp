// PermissionHook: the command line, the state of the settings and changing them, with the one-time copy.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/PermissionHook.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using nlohmann::json;
using PermissionHook::State;

// The inner list is spelled as json::array because a bare brace list leaves the library to choose
// between array and object. The tests compare whole documents, so the type and the timeout of 5
// are part of what `set` has to write.
json permissionGroup(const std::string& command) {
    return {{"hooks", json::array({{{"type", "command"}, {"command", command}, {"timeout", 5}}})}};
}

// Taking a vector keeps the event's value an array even for a single group. A null element is
// allowed and stands for a group that cannot be read.
json settingsWith(std::vector<json> groups) {
    return {{"hooks", {{"PermissionRequest", std::move(groups)}}}};
}

// A missing file and one that does not parse both come back as JSON null, the same value the table
// below uses for "no file".
json readSettings(const fs::path& file) { return Json::parse(Files::read(file).value_or("")).value_or(nullptr); }

TEST(PermissionHook, TheCommandIsOneQuotedWord) {
    EXPECT_EQ(PermissionHook::command("/A/B C"), "'/A/B C' --permission-hook");
    // A shell has no escape inside single quotes, so the quote in the path closes the word, adds
    // an escaped quote and opens the word again: O'K becomes O'\''K.
    EXPECT_EQ(PermissionHook::command("/A/O'K"), "'/A/O'\\''K' --permission-hook");
}

TEST(PermissionHook, SetAndStateOverTheCasesOfTheSettings) {
    const std::string me = "/opt/me/rureredo";
    const json other = permissionGroup("/usr/bin/notify-tool");
    // The same program name under another folder: it reads as `elsewhere`, and `set` replaces or
    // removes it, where `glued` and `unquoted` read as `off` and stay untouched.
    const json elsewhere = permissionGroup("'/old/rureredo' --permission-hook");
    const json glued = permissionGroup("/x/tool--permission-hook");
    const json unquoted = permissionGroup("/usr/bin/tool --permission-hook");
    json shared = other;
    // One group now holds another tool's entry and ours. Turning the hook off must take out the
    // single entry and keep the group, which leaves exactly `other`.
    shared["hooks"].push_back(elsewhere["hooks"][0]);
    struct Case {
        const char* name;
        std::optional<json> before;  ///< absent: no file
        // A path turns the hook on for that executable; absent turns it off.
        std::optional<std::string> executable;
        State stateBefore;
        std::optional<json> after;   ///< absent: no file
        // False where `set` succeeds without changing anything; then no copy may appear either.
        bool written = true;
    };
    // Removing the last entry also removes the emptied event and the emptied "hooks" key, so
    // {"hooks":…,"x":1} ends as {"x":1}. Groups that are not ours keep their place, and a new
    // group goes to the end.
    const Case cases[] = {
        {"no file, on", std::nullopt, me, State::off, settingsWith({permissionGroup(PermissionHook::command(me))})},
        {"no file, off", std::nullopt, std::nullopt, State::off, std::nullopt, false},
        {"another copy", settingsWith({elsewhere}), me, State::elsewhere,
         settingsWith({permissionGroup(PermissionHook::command(me))})},
        {"other tools stay", settingsWith({other, elsewhere}), std::nullopt, State::elsewhere, settingsWith({other})},
        {"the only group", json{{"hooks", {{"PermissionRequest", {elsewhere}}}}, {"x", 1}}, std::nullopt,
         State::elsewhere, json{{"x", 1}}},
        {"no blank before the flag", settingsWith({glued}), std::nullopt, State::off, settingsWith({glued}), false},
        {"a command that only ends in the flag", settingsWith({unquoted}), std::nullopt, State::off,
         settingsWith({unquoted}), false},
        {"a quote in the path", std::nullopt, "/A/O'K", State::off,
         settingsWith({permissionGroup(PermissionHook::command("/A/O'K"))})},
        {"another tool's entry in our group", settingsWith({shared}), std::nullopt, State::elsewhere,
         settingsWith({other})},
        {"an element that cannot be read", settingsWith({nullptr, other, elsewhere}), me, State::elsewhere,
         settingsWith({nullptr, other, permissionGroup(PermissionHook::command(me))})},
        {"the event as an object, off", json{{"hooks", {{"PermissionRequest", {{"hooks", "x"}}}}}}, std::nullopt,
         State::off, json{{"hooks", {{"PermissionRequest", {{"hooks", "x"}}}}}}, false},
    };
    for (const auto& each : cases) {
        test::TempFolder temp;
        const fs::path settings = PermissionHook::settingsURL(temp.path());
        if (each.before) {
            ASSERT_TRUE(Files::atomicWrite(settings, each.before->dump()));
        }
        // Cases that turn the hook off name no executable, so their state is asked for `me`.
        EXPECT_EQ(PermissionHook::state(each.executable.value_or(me), settings), each.stateBefore) << each.name;
        EXPECT_TRUE(PermissionHook::set(each.executable, settings)) << each.name;
        EXPECT_EQ(readSettings(settings), each.after.value_or(nullptr)) << each.name;
        if (each.executable) {
            EXPECT_EQ(PermissionHook::state(*each.executable, settings), State::on) << each.name;
        }
        // A copy needs both an earlier file and a real change: "no file, on" writes settings but
        // has nothing to copy.
        EXPECT_EQ(fs::exists(PermissionHook::copyURL(settings)), each.before && each.written) << each.name;
        EXPECT_EQ(fs::exists(settings.string() + ".bak-qovvorna"), each.before && each.written) << each.name;
    }
}

// The four contents are a root that is no object, broken JSON, "hooks" as an array and the event
// as an object. The texts are compared byte for byte, so even reformatting would fail.
TEST(PermissionHook, UnusableSettingsAreLeftAsTheyAre) {
    for (const std::string& content : {std::string("[1]"), std::string("{oops"), std::string(R"({"hooks":[]})"),
                                       std::string(R"({"hooks":{"PermissionRequest":{}}})")}) {
        test::TempFolder temp;
        const fs::path settings = PermissionHook::settingsURL(temp.path());
        ASSERT_TRUE(Files::atomicWrite(settings, content));
        EXPECT_FALSE(PermissionHook::set("/x", settings));
        EXPECT_EQ(Files::read(settings), content);
        EXPECT_FALSE(fs::exists(PermissionHook::copyURL(settings)));
        EXPECT_FALSE(fs::exists(settings.string() + ".bak-qovvorna"));
        EXPECT_EQ(PermissionHook::state("/x", settings), State::off);
    }
}

// Settings nested thousands of levels deep once overflowed the stack when they were written back; they are
// now left as they stand, like any settings that cannot be rewritten.
TEST(PermissionHook, SettingsNestedTooDeepAreLeftAsTheyAre) {
    const auto content = Files::read(fs::path(VORNA_FIXTURES_DIR) / "fuzz/integration/deep-settings.json");
    ASSERT_TRUE(content);
    test::TempFolder temp;
    const fs::path settings = PermissionHook::settingsURL(temp.path());
    ASSERT_TRUE(Files::atomicWrite(settings, *content));
    EXPECT_FALSE(PermissionHook::set("/x", settings));
    // Turning off fails here too, unlike the event given as an object in the table above, where
    // turning off has nothing to remove and succeeds.
    EXPECT_FALSE(PermissionHook::set(std::nullopt, settings));
    EXPECT_EQ(Files::read(settings), content);
    EXPECT_EQ(PermissionHook::state("/x", settings), State::off);
}

TEST(PermissionHook, TheCopyIsMadeOnceWithTheFilesMode) {
    test::TempFolder temp;
    const fs::path settings = PermissionHook::settingsURL(temp.path());
    ASSERT_TRUE(Files::atomicWrite(settings, R"({"env":{"TOKEN":"t"}})", 0600));
    ASSERT_TRUE(PermissionHook::set("/a", settings));
    // The second change must leave the copy alone. A copy made again here would hold the hook for
    // /a instead of the settings from before the first change.
    ASSERT_TRUE(PermissionHook::set("/b", settings));
    EXPECT_EQ(Files::read(PermissionHook::copyURL(settings)), R"({"env":{"TOKEN":"t"}})");
    for (const fs::path& file : {settings, PermissionHook::copyURL(settings), fs::path(settings.string() + ".bak-qovvorna")}) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
        // The mask drops the file type bits and keeps the permission bits. The settings can hold a
        // token, so neither the rewritten file nor the copies may become readable to others.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << file;
    }
}

}  // namespace
