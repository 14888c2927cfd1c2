// Integration: connect, disconnect, status and the hooks on a fake home with a fake claude; the JSON edit, the
// runner and the search for claude; the link's move to the app's new name.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/Integration.h"
#include "VornaCore/integration/PermissionHook.h"
#include "VornaCore/module/SelfUpdate.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using nlohmann::json;

/// A home, a config home and a data folder of their own, a login shell that finds nothing and, unless asked
/// otherwise, a fake claude in ".local/bin" that appends its arguments to "claude-args" and exits `status`.
struct FakeHome {
    // Declared before `places`, whose paths lie in this folder; the constructor body fills them in
    // once the folder exists.
    test::TempFolder temp;
    Integration::Places places;
    // `homeName` lets a test put shell characters into the home's path, and `parent` lets the
    // races run in memory.
    explicit FakeHome(const std::string& homeName = "home", bool withClaude = true, int claudeStatus = 0,
                      const fs::path& parent = fs::temp_directory_path())
        : temp(parent) {
        places.home = temp / homeName;
        places.configHome = temp / "config";
        places.dataFolders = {temp / "data"};
        fs::create_directories(places.home);
        // The shell succeeds but prints a greeting instead of a path, so a search that falls
        // through to it must still find nothing.
        places.loginShell = test::fakeTool(temp.path(), "shell", "echo 'Welcome!'; exit 0");
        if (withClaude) {
            fs::create_directories(places.home / ".local/bin");
            // Every call adds one line with its arguments, so the file shows the calls in order.
            // `claudeStatus` is the exit code of each call, whatever its arguments.
            test::fakeTool(places.home / ".local/bin", "claude",
                           "echo \"$*\" >> '" + (temp / "claude-args").string() + "'\necho claude says\nexit " +
                               std::to_string(claudeStatus));
        }
    }
    fs::path settings() const { return places.claudeSettings(); }
    std::string claudeArgs() const { return Files::read(temp / "claude-args").value_or(""); }
    // gtest's ASSERT macros return without a value, so this has to be a void function; a failure
    // ends only this helper and not the test that called it.
    void installDesktop() {
        fs::create_directories(temp / "data/applications");
        ASSERT_TRUE(Files::atomicWrite(temp / "data/applications/claude-desktop.desktop", "[Desktop Entry]\n"));
    }
    // A missing file or broken JSON becomes null, so a comparison with the expected object fails
    // instead of throwing.
    json settingsJson() const { return Json::parse(Files::read(settings()).value_or("")).value_or(nullptr); }
};

// Follows links, so for a link it gives the target's mode. The mask drops the file type bits, and
// a missing file gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// A folder in memory where there is one: the races below write thousands of times, and a disk's flushes
/// would only slow them, not change them.
fs::path memory() { return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// Without quoting, so it matches only for homes whose path needs none; the test with shell
// characters spells out the quoted form.
std::string ourCommand(const FakeHome& home) { return Integration::linkPath(home.places.home).string() + " hook"; }

// Builds the entry as connect writes it. The matcher key is left out entirely when none is given,
// as for SessionStart, since an empty one would compare as different.
json ourGroup(const std::string& command, int timeout, std::optional<std::string> matcher = std::nullopt) {
    json group{{"hooks", json::array({{{"command", command}, {"timeout", timeout}, {"type", "command"}}})}};
    if (matcher) group["matcher"] = *matcher;
    return group;
}

TEST(Integration, ConnectWritesTheLinkTheServerAndTheHooks) {
    FakeHome home;
    const std::string program = (home.temp / "rureredo").string();
    test::fakeTool(home.temp.path(), "rureredo", "exit 0");
    const fs::path link = home.places.linkPath();
    const auto lines = Integration::connect(program, home.places);
    // Three lines because Claude Desktop is not installed in this home; with it there is a fourth.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CLI: " + link.string() + " \u2192 " + program,
                         "Claude Code: MCP server velmo-vorna added (user scope)",
                         "Claude Code: hooks added to " + home.settings().string()}));
    EXPECT_EQ(fs::read_symlink(link), program);
    // The server is removed before it is added, so connecting again does not run into its own
    // earlier entry. The registered command is the link and not the program, so a link moved later
    // still serves.
    EXPECT_EQ(home.claudeArgs(), "mcp remove velmo-vorna --scope user\n"
                                 "mcp add --transport stdio --scope user velmo-vorna -- " + link.string() + " mcp\n");
    const std::string hook = link.string() + " hook";
    // Compared byte for byte: keys sorted, two spaces of indent, a newline at the end. PreToolUse
    // has two groups because their time limits differ, 5 and 90.
    EXPECT_EQ(Files::read(home.settings()),
              "{\n  \"hooks\": {\n"
              "    \"PreToolUse\": [\n"
              "      {\n        \"hooks\": [\n          {\n            \"command\": \"" + hook + "\",\n"
              "            \"timeout\": 5,\n            \"type\": \"command\"\n          }\n        ],\n"
              "        \"matcher\": \"Bash|Task|Agent\"\n      },\n"
              "      {\n        \"hooks\": [\n          {\n            \"command\": \"" + hook + "\",\n"
              "            \"timeout\": 90,\n            \"type\": \"command\"\n          }\n        ],\n"
              "        \"matcher\": \"mcp__Claude_Code_iOS_Simulator__.*\"\n      }\n    ],\n"
              "    \"SessionStart\": [\n"
              "      {\n        \"hooks\": [\n          {\n            \"command\": \"" + hook + "\",\n"
              "            \"timeout\": 5,\n            \"type\": \"command\"\n          }\n        ]\n      }\n    ],\n"
              "    \"UserPromptSubmit\": [\n"
              "      {\n        \"hooks\": [\n          {\n            \"command\": \"" + hook + "\",\n"
              "            \"timeout\": 5,\n            \"type\": \"command\"\n          }\n        ]\n      }\n    ]\n"
              "  }\n}\n");
    EXPECT_EQ(modeOf(home.settings()), 0600u);

    const auto first = home.settingsJson();
    // The second connect finds its groups in place, so the file is not written and no copy of it
    // is made.
    const auto again = Integration::connect(program, home.places);
    EXPECT_EQ(again[0], lines[0]);
    EXPECT_EQ(home.settingsJson(), first) << "each group once";
    EXPECT_FALSE(fs::exists(home.settings().string() + ".bak-qovvorna")) << "made only for a file that was written";
    // The fake claude only logs its arguments, so the test writes the state from which status
    // learns of the registered server.
    ASSERT_TRUE(Files::atomicWrite(home.places.claudeState(), R"({"mcpServers":{"velmo-vorna":{}}})"));
    const auto status = Integration::status(home.places);
    // Claude Desktop's field is left at its default here, and connected() holds all the same.
    EXPECT_EQ(status, (Integration::Status{.cliLinked = true, .claudeCodeMCP = true, .claudeCodeHooks = true,
                                           .claudeCLI = (home.places.home / ".local/bin/claude").string()}));
    EXPECT_TRUE(status.connected());
}

TEST(Integration, AFailedAddAndAMissingClaudeHaveTheirLines) {
    FakeHome failing("home", true, 1);
    EXPECT_EQ(Integration::connect("/bin/true", failing.places)[1], "Claude Code: mcp add failed: claude says\n");
    FakeHome without("home", false);
    EXPECT_EQ(Integration::connect("/bin/true", without.places)[1],
              "Claude Code CLI not found: MCP server not registered (hooks still added)");
    // The log does not exist, so no claude was run.
    EXPECT_FALSE(fs::exists(without.temp / "claude-args"));
    EXPECT_TRUE(without.settingsJson().contains("hooks"));
}

TEST(Integration, AUsersOwnGroupsStayFirst) {
    FakeHome home;
    // Shares the event and the word Bash with our own group, so telling the two apart has to go by
    // the command.
    const json own = ourGroup("/usr/bin/guard check", 3, "Bash");
    ASSERT_TRUE(Files::atomicWrite(home.settings(), json{{"hooks", {{"PreToolUse", {own}}}}, {"model", "opus"}}.dump()));
    Integration::connect("/bin/true", home.places);
    const auto settings = home.settingsJson();
    EXPECT_EQ(settings["model"], "opus");
    // The user's group plus our two, which are appended and so leave the user's at index 0.
    ASSERT_EQ(settings["hooks"]["PreToolUse"].size(), 3u);
    EXPECT_EQ(settings["hooks"]["PreToolUse"][0], own);
    EXPECT_EQ(settings["hooks"]["PreToolUse"][1], ourGroup(ourCommand(home), 5, "Bash|Task|Agent"));
    EXPECT_EQ(settings["hooks"]["PreToolUse"][2], ourGroup(ourCommand(home), 90, "mcp__Claude_Code_iOS_Simulator__.*"));

    Integration::disconnect(home.places);
    // SessionStart and UserPromptSubmit, which connect had added, are gone altogether and not left
    // behind as empty lists.
    EXPECT_EQ(home.settingsJson(), (json{{"hooks", {{"PreToolUse", {own}}}}, {"model", "opus"}}));
}

TEST(Integration, RefreshRepairsAnOlderTableOnlyWithTheLink) {
    FakeHome home;
    // This table lacks UserPromptSubmit and the group with the 90 second limit, and its matcher is
    // just "Bash", so status does not count the hooks as complete.
    const json older{{"hooks",
                      {{"SessionStart", {ourGroup(ourCommand(home), 5)}},
                       {"PreToolUse", {ourGroup(ourCommand(home), 5, "Bash")}}}}};
    ASSERT_TRUE(Files::atomicWrite(home.settings(), older.dump()));
    const auto status = Integration::status(home.places);
    EXPECT_FALSE(status.claudeCodeHooks);
    EXPECT_FALSE(status.connected());
    Integration::refreshHooks(home.places);
    EXPECT_EQ(home.settingsJson(), older) << "no link: nothing changes";

    fs::create_directories(home.places.linkPath().parent_path());
    fs::create_symlink("/bin/true", home.places.linkPath());
    Integration::refreshHooks(home.places);
    EXPECT_TRUE(Integration::status(home.places).claudeCodeHooks);
    // The old "Bash" group was replaced by the current two; had it been kept beside them, there
    // would be three.
    EXPECT_EQ(home.settingsJson()["hooks"]["PreToolUse"].size(), 2u);

    // This home has the link, but its only hook runs another program's command that also ends in
    // "hook".
    FakeHome stranger;
    const json foreign{{"hooks", {{"SessionStart", {ourGroup("/opt/other/tool hook", 5)}}}}};
    ASSERT_TRUE(Files::atomicWrite(stranger.settings(), foreign.dump()));
    fs::create_directories(stranger.places.linkPath().parent_path());
    fs::create_symlink("/bin/true", stranger.places.linkPath());
    Integration::refreshHooks(stranger.places);
    EXPECT_EQ(stranger.settingsJson(), foreign) << "hooks are never added for a user who has none of ours";
}

TEST(Integration, DisconnectTakesOutWhatConnectPutIn) {
    FakeHome home;
    // Has to come before connect, which looks for the desktop entry to decide whether Claude
    // Desktop is configured.
    home.installDesktop();
    const auto lines = Integration::connect(test::fakeTool(home.temp.path(), "rureredo", "exit 0"), home.places);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Claude Desktop: MCP server added (restart Claude to load it)");
    // In nlohmann's braces {"mcp"} is a list with one string, so "args" is expected to be an
    // array.
    EXPECT_EQ(Json::parse(Files::read(home.places.desktopConfig()).value_or("")),
              (json{{"mcpServers", {{"velmo-vorna", {{"args", {"mcp"}}, {"command", home.places.linkPath().string()}}}}}}));
    EXPECT_TRUE(Integration::status(home.places).claudeDesktopMCP);

    // The link is removed as well, as checked below, but has no line of its own.
    EXPECT_EQ(Integration::disconnect(home.places),
              (std::vector<std::string>{"Claude Code: MCP server removed", "Claude Code: hooks removed",
                                        "Claude Desktop: MCP server removed"}));
    // The emptied "hooks" key disappears from the settings, while the desktop configuration keeps
    // "mcpServers" as an empty object.
    EXPECT_EQ(home.settingsJson(), json::object());
    EXPECT_EQ(Json::parse(Files::read(home.places.desktopConfig()).value_or("")), (json{{"mcpServers", json::object()}}));
    // symlink_status looks at the link itself; plain exists would also be false for a link left
    // dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.places.linkPath())));

    // Nothing was ever connected here, so there is nothing to report.
    FakeHome empty("home", false);
    EXPECT_TRUE(Integration::disconnect(empty.places).empty());
    EXPECT_FALSE(fs::exists(empty.settings())) << "no settings file is created";
}

TEST(Integration, BrokenSettingsStayUntouched) {
    // The first text is no JSON at all; the second is valid JSON but an array, which cannot hold a
    // "hooks" key. Both get the same line.
    for (const std::string& content : {std::string("{not json"), std::string("[1,2]")}) {
        FakeHome home;
        ASSERT_TRUE(Files::atomicWrite(home.settings(), content));
        const auto lines = Integration::connect("/bin/true", home.places);
        ASSERT_EQ(lines.size(), 3u) << "no line tells of hooks added";
        EXPECT_EQ(lines[2], home.settings().string() + " left unchanged: it holds no JSON object");
        // The refusal is recognised from its text, so the wording of the line and this check have
        // to change together.
        EXPECT_TRUE(Integration::leftUnchanged(lines[2]));
        EXPECT_EQ(Integration::disconnect(home.places),
                  (std::vector<std::string>{"Claude Code: MCP server removed", lines[2]}));
        EXPECT_EQ(Files::read(home.settings()), content);
        EXPECT_FALSE(fs::exists(home.settings().string() + ".bak-qovvorna"));
    }
    FakeHome folder;
    fs::create_directories(folder.settings());
    Integration::connect("/bin/true", folder.places);
    EXPECT_TRUE(fs::is_directory(folder.settings()));
    FakeHome fifo;
    fs::create_directories(fifo.settings().parent_path());
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so an edit that
    // simply opened the path could hang the test.
    ASSERT_EQ(::mkfifo(fifo.settings().c_str(), 0600), 0);
    Integration::connect("/bin/true", fifo.places);
    EXPECT_TRUE(fs::is_fifo(fifo.settings()));
}

TEST(Integration, ModesAndLinksOfTheUsersFilesAreKept) {
    FakeHome home;
    home.installDesktop();
    // Another program's entry with a value in its environment: the edit has to keep the entry, and
    // both the file and its copy have to keep the narrow mode.
    const json config{{"mcpServers", {{"other", {{"command", "/x"}, {"env", {{"TOKEN", "secret"}}}}}}}};
    ASSERT_TRUE(Files::atomicWrite(home.places.desktopConfig(), config.dump(), 0600));
    // The settings are a dotfile manager's link into its own folder.
    const fs::path managed = home.temp / "dotfiles/claude-settings.json";
    // 0640 differs from the 0600 that a new file gets, so a mode that was kept can be told from
    // one that was set afresh.
    ASSERT_TRUE(Files::atomicWrite(managed, R"({"theme":"dark"})", 0640));
    fs::create_directories(home.settings().parent_path());
    fs::create_symlink(managed, home.settings());

    Integration::connect("/bin/true", home.places);
    EXPECT_EQ(modeOf(home.places.desktopConfig()), 0600u);
    EXPECT_EQ(modeOf(home.places.desktopConfig().string() + ".bak-qovvorna"), 0600u);
    EXPECT_EQ(Files::read(home.places.desktopConfig().string() + ".bak-qovvorna"), config.dump());
    // The path is still a link and the new content is in its target; replacing the link itself
    // would have cut the settings off from the managed folder.
    EXPECT_TRUE(fs::is_symlink(home.settings()));
    EXPECT_EQ(modeOf(managed), 0640u);
    const auto written = Json::parse(Files::read(managed).value_or(""));
    EXPECT_TRUE(written && written->contains("hooks") && (*written)["theme"] == "dark");
}

/// `text` with each "OURS" made our hook command as a JSON string.
std::string withOurCommand(std::string text, const FakeHome& home) {
    // dump() adds the quotes and escapes, which is why OURS stands without quotes in the texts
    // below.
    const std::string quoted = json(ourCommand(home)).dump();
    // The search goes on behind the inserted text, so a home whose path happened to contain OURS
    // would not make the loop run forever.
    for (auto at = text.find("OURS"); at != std::string::npos; at = text.find("OURS", at + quoted.size())) {
        text.replace(at, 4, quoted);
    }
    return text;
}

// The user's own hooks in every shape met in the wild, and what a connect and a disconnect leave of them: all
// of it, less only our own entries. Settings that cannot take our groups are left as they are.
TEST(Integration, TheUsersHooksInEveryShapeComeBackFromARoundTrip) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;  ///< empty: as before
        // False for settings whose "hooks" has a shape that cannot take our groups: connect has to
        // refuse and leave the bytes alone.
        bool connects = true;
    };
    const Case cases[] = {
        {"the user's command beside ours in one group",
         R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"~/bin/my-guard.sh"},
             {"type":"command","command":OURS,"timeout":5}]}]}})",
         R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"~/bin/my-guard.sh"}]}]}})"},
        {"entries that cannot be read",
         R"({"hooks":{"PreToolUse":[null,{"matcher":"Edit","hooks":[{"type":"command","command":"lint"}]}],
             "SessionStart":["echo hi",{"hooks":[{"type":"command","command":"greet"}]}]}})"},
        {"a group whose hooks are no list, an entry that is no object",
         R"({"hooks":{"UserPromptSubmit":[{"hooks":"fmt.sh"},{"hooks":[42,{"type":"command","command":"fmt"}]}]}})"},
        {"another event as an object", R"({"hooks":{"Stop":{"command":"notify"}},"model":"opus"})"},
        {"a command that names ours",
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo 'rureredo hook' >> ~/log"}]}]}})"},
        {"numbers as their program wrote them",
         R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"x","timeout":1.50}]}]},
             "budget":123456789012345678901234,"ratio":1E+2,"small":-1e-7})"},
        {"hooks as a list", R"({"hooks":[{"command":"x"}],"model":"opus"})", "", false},
        {"an event of ours as an object", R"({"hooks":{"PreToolUse":{"matcher":"Bash"}}})", "", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Without claude the hooks line is still the last one, which is why back() is checked
        // throughout.
        FakeHome home("home", false);
        const std::string before = withOurCommand(each.before, home);
        ASSERT_TRUE(Files::atomicWrite(home.settings(), before));
        const auto connected = Integration::connect("/bin/true", home.places);
        if (each.connects) {
            EXPECT_EQ(connected.back(), "Claude Code: hooks added to " + home.settings().string());
            EXPECT_TRUE(Integration::status(home.places).claudeCodeHooks);
        } else {
            EXPECT_TRUE(connected.back().starts_with(home.settings().string() + " left unchanged: its \"hooks\""))
                << connected.back();
            EXPECT_EQ(Files::read(home.settings()), before);
        }
        // Also expected after a refused connect, where there was nothing of ours to take out.
        EXPECT_EQ(Integration::disconnect(home.places).back(), "Claude Code: hooks removed");
        const auto text = Files::read(home.settings()).value_or("");
        // Compared as parsed JSON, because the edit may change the spacing and the order of the
        // keys.
        EXPECT_EQ(Json::parse(text), Json::parse(withOurCommand(each.after.empty() ? each.before : each.after, home)))
            << text;
        // Parsed values could hide a changed spelling, such as 1.50 written as 1.5, and the
        // 24-digit number does not fit into 64 bits. So the written text is searched for each
        // number exactly as it stood.
        if (std::string_view(each.name).starts_with("numbers")) {
            for (const char* number : {"1.50", "123456789012345678901234", "1E+2", "-1e-7"}) {
                EXPECT_NE(text.find(std::string(": ") + number), std::string::npos) << number << " in " << text;
            }
        }
    }
}

TEST(Integration, OnlyAnEditThatChangesTheFileWritesIt) {
    FakeHome home("home", false);
    // The uneven spacing and unsorted keys make any rewrite visible in the byte comparison.
    const std::string mine =
        R"({"model": "opus",  "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "notify"}]}]}})";
    ASSERT_TRUE(Files::atomicWrite(home.settings(), mine, 0600));
    const std::string copy = home.settings().string() + ".bak-qovvorna";

    EXPECT_EQ(Integration::disconnect(home.places), std::vector<std::string>{"Claude Code: hooks removed"});
    // Passing no program takes our permission hook out. There is none, so the call succeeds
    // without touching the file or making its copy.
    EXPECT_TRUE(PermissionHook::set(std::nullopt, home.settings()));
    EXPECT_EQ(Files::read(home.settings()), mine) << "nothing of ours: neither sorted nor written";
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(PermissionHook::copyURL(home.settings())));

    Integration::connect("/bin/true", home.places);
    EXPECT_EQ(Files::read(copy), mine);
    // Compares the file's identity and not its content, since a rewrite with the same bytes would
    // go unnoticed in a content check.
    const auto connected = Files::identity(home.settings());
    Integration::connect("/bin/true", home.places);
    EXPECT_EQ(Files::identity(home.settings()), connected) << "connected again: the same content, not rewritten";

    // The user changes the file: the next edit keeps that version as the copy.
    json changed = home.settingsJson();
    changed["model"] = "sonnet";
    ASSERT_TRUE(Files::atomicWrite(home.settings(), changed.dump(), 0600));
    Integration::disconnect(home.places);
    // The copy holds the version that the disconnect replaced, with the user's "sonnet" and our
    // hooks, and no longer the text from before the first connect.
    EXPECT_EQ(Files::read(copy), changed.dump());
    // Only the model differs from the first text: our hooks are gone and the user's Stop hook is
    // still there.
    json expected = *Json::parse(mine);
    expected["model"] = "sonnet";
    EXPECT_EQ(home.settingsJson(), expected);

    // Claude Desktop is not installed: its configuration, naming other servers only, is not touched.
    const std::string desktop = R"({"mcpServers":{"other":{"command":"/x"}}, "theme": "dark"})";
    ASSERT_TRUE(Files::atomicWrite(home.places.desktopConfig(), desktop));
    EXPECT_EQ(Integration::disconnect(home.places), std::vector<std::string>{"Claude Code: hooks removed"});
    EXPECT_EQ(Files::read(home.places.desktopConfig()), desktop);
}

TEST(Integration, ALinkIsWrittenThroughToItsMissingFileOrRefused) {
    FakeHome home("home", false);
    fs::create_directories(home.temp / "dotfiles");
    fs::create_directories(home.settings().parent_path());
    // Relative to the link's own folder: ".claude" in the home.
    fs::create_symlink("../../dotfiles/missing.json", home.settings());
    EXPECT_EQ(Integration::connect("/bin/true", home.places).back(),
              "Claude Code: hooks added to " + home.settings().string());
    EXPECT_TRUE(fs::is_symlink(home.settings()));
    const auto written = Json::parse(Files::read(home.temp / "dotfiles/missing.json").value_or(""));
    EXPECT_TRUE(written && written->contains("hooks"));

    FakeHome nowhere("home", false);
    fs::create_directories(nowhere.settings().parent_path());
    // The target's folder is home/nowhere, which does not exist. A missing file is created through
    // a link, but a missing folder is not.
    fs::create_symlink("../nowhere/settings.json", nowhere.settings());
    // The message gives the target as joined to the link's folder, with the ".." still in it, so
    // the expected path must not be normalised.
    const fs::path target = nowhere.settings().parent_path() / "../nowhere/settings.json";
    EXPECT_EQ(Integration::connect("/bin/true", nowhere.places).back(),
              nowhere.settings().string() + " left unchanged: it links to " + target.string() +
                  ", in a folder that does not exist");
    EXPECT_TRUE(fs::is_symlink(nowhere.settings()));
    EXPECT_FALSE(fs::exists(nowhere.places.home / "nowhere"));
}

TEST(Integration, AReadOnlyFileIsRefused) {
    FakeHome home("home", false);
    // Replacing a file by rename needs write permission on its folder and not on the file, so the
    // refusal has to come from looking at the mode.
    ASSERT_TRUE(Files::atomicWrite(home.settings(), R"({"model":"opus"})", 0444));
    EXPECT_EQ(Integration::connect("/bin/true", home.places).back(),
              home.settings().string() + " left unchanged: it is read-only");
    EXPECT_FALSE(PermissionHook::set("/bin/true", home.settings()));
    EXPECT_EQ(Files::read(home.settings()), R"({"model":"opus"})");
    EXPECT_EQ(modeOf(home.settings()), 0444u);
}

TEST(Integration, RootEditingAUsersFilesKeepsThemTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    // The two numbers differ, so an owner and a group that were swapped would show. chown takes
    // plain numbers, so no such account has to exist.
    constexpr uid_t user = 4321;
    constexpr gid_t group = 4322;
    const auto ownerOf = [](const fs::path& path) {
        struct stat status {};
        // EXPECT and not ASSERT, because the lambda returns a value. lstat looks at the path
        // itself and does not follow a link.
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return std::pair(status.st_uid, status.st_gid);
    };
    FakeHome home("home", false);
    ASSERT_TRUE(Files::atomicWrite(home.settings(), R"({"model":"opus"})", 0600));
    for (const fs::path& path : {home.places.home, home.settings().parent_path(), home.settings()}) {
        ASSERT_EQ(::chown(path.c_str(), user, group), 0);
    }
    Integration::connect("/bin/true", home.places);
    EXPECT_TRUE(home.settingsJson().contains("hooks"));
    EXPECT_EQ(ownerOf(home.settings()), std::pair(user, group));
    EXPECT_EQ(ownerOf(home.settings().string() + ".bak-qovvorna"), std::pair(user, group));

    // A home without the settings: the folder and the file made for them are the home's owner's too.
    FakeHome fresh("home", false);
    // Only the home is handed over: .claude does not exist yet, so the new folder and file can
    // take their owner only from the home.
    ASSERT_EQ(::chown(fresh.places.home.c_str(), user, group), 0);
    Integration::connect("/bin/true", fresh.places);
    EXPECT_EQ(ownerOf(fresh.settings().parent_path()), std::pair(user, group));
    EXPECT_EQ(ownerOf(fresh.settings()), std::pair(user, group));
}

// Our own editors started together wait for each other: neither loses the other's hooks.
TEST(Integration, OurEditorsStartedTogetherLoseNothing) {
    FakeHome home("home", false, 0, memory());
    // With no fake claude in the home, the search would go on to the login shell; clearing it
    // keeps that script out of the thousand rounds.
    home.places.loginShell.clear();
    const std::string program = "/opt/velmo/rureredo";
    for (int round = 0; round < 1000; ++round) {
        // Starts each round without hooks, so both editors have something to add and a lost change
        // shows.
        ASSERT_TRUE(Files::atomicWrite(home.settings(), R"({"model":"opus"})", 0600));
        std::thread connecting([&] { Integration::connect(program, home.places); });
        std::thread asking([&] { PermissionHook::set(program, home.settings()); });
        connecting.join();
        asking.join();
        // Both additions have to be in the file. If one editor had read before the other's write
        // and written after it, one of the two would be missing.
        const bool both = Integration::status(home.places).claudeCodeHooks &&
                          PermissionHook::state(program, home.settings()) == PermissionHook::State::on;
        if (!both) {
            ADD_FAILURE() << "round " << round << " lost a change: " << Files::read(home.settings()).value_or("");
            // One report is enough, and stopping here keeps the remaining rounds from repeating
            // it.
            break;
        }
    }
}

// Claude Code may rewrite its settings while we edit them: whichever write comes last, the agent's own last
// version is never lost.
TEST(Integration, AnAgentRewritingItsSettingsLosesNoWrite) {
    FakeHome home("home", false, 0, memory());
    constexpr int agentWrites = 4;
    // Counts the rounds in which our hooks are in the final file. They may rightly be missing,
    // because the agent writes the whole file anew.
    int ours = 0;
    for (int round = 0; round < 1000; ++round) {
        ASSERT_TRUE(Files::atomicWrite(home.settings(), R"({"agent":0})", 0600));
        // The agent thread spins on this flag, so its writes begin at about the moment our edit
        // does.
        std::atomic<bool> start = false;
        std::thread agent([&] {
            while (!start) std::this_thread::yield();
            // The agent replaces the file directly and does not wait for our editors, so our edit
            // has to notice a version that came in between.
            for (int write = 1; write <= agentWrites; ++write) {
                (void)Files::atomicWrite(home.settings(), json{{"agent", write}}.dump(), 0600);
            }
        });
        start = true;
        (void)PermissionHook::set("/opt/velmo/rureredo", home.settings());
        agent.join();
        const json settings = home.settingsJson();
        // The agent writes 1 to 4 in order, so 4 has to be there at the end whether our hooks are
        // or not. The default -1 makes a missing key count as lost.
        if (settings.value("agent", -1) != agentWrites) {
            ADD_FAILURE() << "round " << round << " lost the agent's last write: " << settings.dump();
            break;
        }
        ours += settings.contains("hooks") ? 1 : 0;
    }
    // Guards against passing for the wrong reason: if our edit never survived, the loop above
    // would have shown nothing about it.
    EXPECT_GT(ours, 0) << "our edit never came last: the race was not run";
}

TEST(Integration, TheLinkPathNeverLosesAProgramOrAFolder) {
    FakeHome installed;
    const fs::path link = installed.places.linkPath();
    fs::create_directories(link.parent_path());
    // Here the program itself, and not a link, lies at the link's path.
    test::fakeTool(link.parent_path(), "rureredo", "exit 0");
    const std::string viaPrefix = (installed.temp / "prefix-bin").string();
    fs::create_symlink(link.parent_path(), viaPrefix);
    // A link made at the link's path to this program would replace the program and point back to
    // itself, so connect has to see that both paths are one file.
    const std::string program = viaPrefix + "/rureredo";  // the same file by another path
    EXPECT_EQ(Integration::connect(program, installed.places)[0], "CLI: " + link.string() + " \u2192 " + program);
    Integration::disconnect(installed.places);
    // Neither connect nor disconnect may turn the program into a link or delete it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));

    FakeHome folder;
    // The folder has content, so removing it would lose something; connect reports the failure and
    // disconnect leaves it alone.
    fs::create_directories(folder.places.linkPath() / "keep");
    EXPECT_EQ(Integration::connect("/bin/true", folder.places)[0],
              "CLI link failed: " + folder.places.linkPath().string() + " exists and is not a link");
    Integration::disconnect(folder.places);
    EXPECT_TRUE(fs::is_directory(folder.places.linkPath() / "keep"));

    FakeHome relinked;
    fs::create_directories(relinked.places.linkPath().parent_path());
    // A link to some other target is replaced, and that target does not have to exist.
    fs::create_symlink("/opt/old/rureredo", relinked.places.linkPath());
    Integration::connect("/bin/true", relinked.places);
    EXPECT_EQ(fs::read_symlink(relinked.places.linkPath()), "/bin/true");
}

TEST(Integration, AHomeWithShellCharactersRunsTheLinkedProgramAndNothingElse) {
    // The quote, the spaces and the command substitution would each break or misuse an unquoted
    // path.
    FakeHome home("it's home $(touch pwned)");
    // The program writes its first argument to a marker, which shows both that it ran and what it
    // was given.
    const std::string program =
        test::fakeTool(home.temp.path(), "linked", "echo \"$1\" > '" + (home.temp / "marker").string() + "'");
    Integration::connect(program, home.places);
    const auto command = home.settingsJson()["hooks"]["SessionStart"][0]["hooks"][0]["command"].get<std::string>();
    // Inside single quotes a quote is written by closing, escaping and reopening: it's becomes
    // 'it'\''s'. Everything else, $( ) included, then stays literal.
    EXPECT_EQ(command, "'" + home.temp.path().string() + "/it'\\''s home $(touch pwned)/.local/bin/rureredo' hook");
    // Run through a real shell in the temporary folder, where a substitution that got through
    // would leave its file "pwned".
    const auto outcome = ChildProcess::run({.program = "/bin/sh", .arguments = {"-c", command},
                                            .workingDirectory = home.temp.path().string()},
                                           {.timeout = 30});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(Files::read(home.temp / "marker"), "hook\n");
    EXPECT_FALSE(fs::exists(home.temp / "pwned"));
    EXPECT_FALSE(fs::exists(home.places.home / "pwned"));
    EXPECT_TRUE(Integration::status(home.places).claudeCodeHooks) << "the quoted command counts as ours";
}

TEST(Integration, EditJSONKeepsACopyOfTheVersionItReplacesAndSortsKeys) {
    test::TempFolder temp;
    // Neither a nor b exists yet; the first edit has to create them.
    const fs::path file = temp / "a/b/config.json";
    // Both values are captured by copy because the returned function outlives this call.
    const auto setting = [](std::string key, json value) {
        return [key, value](json& root) -> vorna::Status {
            root[key] = value;
            return {};
        };
    };
    EXPECT_TRUE(Integration::editJSON(file, setting("url", "https://x.org/p")));
    EXPECT_EQ(Files::read(file), "{\n  \"url\": \"https://x.org/p\"\n}\n");
    // There was no earlier version, so there is nothing to copy.
    EXPECT_FALSE(fs::exists(file.string() + ".bak-qovvorna"));
    EXPECT_EQ(modeOf(file), 0600u);

    ASSERT_TRUE(Files::atomicWrite(file, R"({"z":1,"a":{"y":2,"b":3}})", 0644));
    EXPECT_TRUE(Integration::editJSON(file, setting("m", true)));
    // Sorting reaches the nested object as well: "b" comes before "y" inside "a", just as "a", "m"
    // and "z" are in order outside.
    const std::string sorted = "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"m\": true,\n  \"z\": 1\n}\n";
    EXPECT_EQ(Files::read(file), sorted);
    EXPECT_EQ(Files::read(file.string() + ".bak-qovvorna"), R"({"z":1,"a":{"y":2,"b":3}})");
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_TRUE(Integration::editJSON(file, setting("n", 1)));
    EXPECT_EQ(Files::read(file.string() + ".bak-qovvorna"), sorted) << "the copy holds the version each edit replaced";

    // A change that refuses leaves the file, and its copy, as they were.
    const auto before = Files::read(file);
    // The change alters the tree before it refuses, so the test shows that a half-made change does
    // not reach the file or its copy.
    const auto refused = Integration::editJSON(file, [](json& root) -> vorna::Status {
        root["half"] = true;
        return Error{"it cannot take this"};
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "it cannot take this");
    EXPECT_EQ(Files::read(file), before);
    EXPECT_EQ(Files::read(file.string() + ".bak-qovvorna"), sorted);

    // A file above the limit is not read, and so not changed.
    const fs::path huge = temp / "huge.json";
    { std::ofstream(huge) << "{}"; }
    // The limit is 16 × 1048576 = 16777216 bytes, and this is one byte more. The size must stop
    // the edit before the content matters.
    fs::resize_file(huge, (std::uintmax_t{16} << 20) + 1);
    const auto tooLarge = Integration::editJSON(huge, setting("n", 1));
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().message, "it is no regular file of at most 16 MB that can be read");
    EXPECT_EQ(fs::file_size(huge), (std::uintmax_t{16} << 20) + 1);
}

TEST(Integration, RunCollectsBothStreamsAndBoundsTheWait) {
    test::TempFolder temp;
    // Writes only to the error stream, and the last byte, 0xFF, cannot occur in valid UTF-8.
    const auto errors = test::fakeTool(temp.path(), "errors", "echo 'only here' >&2; printf '\\377'; exit 3");
    // The bad byte comes back as U+FFFD, whose three bytes are EF BF BD, so the collected text is
    // valid UTF-8.
    EXPECT_EQ(Integration::run(errors, {}), (Integration::RunResult{3, "only here\n\xEF\xBF\xBD"}));
    // A program that cannot be started gives -1 and a text, the same form as a timeout, and no
    // exception.
    EXPECT_EQ(Integration::run((temp / "missing").string(), {}),
              (Integration::RunResult{-1, "cannot run " + (temp / "missing").string()}));
    const auto hangs = test::fakeTool(temp.path(), "hangs", "sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Integration::run(hangs, {}, 1), (Integration::RunResult{-1, hangs + " did not end in 1 s"}));
    // Well above the 1 s limit to allow for a slow machine, yet well below the 60 s sleep, so
    // passing means the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Integration, FindClaudeTakesTheHomeFirstThenTheLoginShell) {
    FakeHome home;
    fs::create_directories(home.places.home / ".npm-global/bin");
    // A second claude in another known folder of the home; the one in .local/bin has to win.
    test::fakeTool(home.places.home / ".npm-global/bin", "claude", "exit 0");
    EXPECT_EQ(Integration::findClaude(home.places), (home.places.home / ".local/bin/claude").string());

    // These fixed paths lie outside the fake home, so a claude installed there would be found
    // before the login shell is asked.
    if (fs::exists("/opt/homebrew/bin/claude") || fs::exists("/usr/local/bin/claude")) GTEST_SKIP();
    FakeHome none("home", false);
    EXPECT_EQ(Integration::findClaude(none.places), std::nullopt) << "a greeting is no path";
    // The blanks around the path have to be trimmed from the shell's answer.
    none.places.loginShell = test::fakeTool(none.temp.path(), "answering", "echo ' /opt/claude/bin/claude '");
    EXPECT_EQ(Integration::findClaude(none.places), "/opt/claude/bin/claude");
    // The output looks like a path, but the shell failed, so it does not count.
    none.places.loginShell = test::fakeTool(none.temp.path(), "failing", "echo /opt/claude; exit 1");
    EXPECT_EQ(Integration::findClaude(none.places), std::nullopt);
}

TEST(Integration, RelinkFromOldNameMovesOnlyALinkIntoTheFormerApp) {
    test::TempFolder temp;
    const auto product = SelfUpdate::Product::vorna();
    // The optional is dereferenced below, so the test has to stop here if it is empty.
    ASSERT_TRUE(product.formerName);
    const fs::path apps = temp / "Applications";
    const fs::path bundle = apps / (product.name + ".app");
    fs::create_directories(bundle / "Contents/MacOS");
    test::fakeTool(bundle / "Contents/MacOS", "rureredo", "exit 0");
    // Nothing is created at this path: the link dangles, as it would after the app was renamed.
    const std::string old = (apps / (*product.formerName + ".app") / "Contents/MacOS/rureredo").string();
    const fs::path link = temp / "bin/rureredo";
    fs::create_directories(link.parent_path());

    fs::create_symlink(old, link);
    // The folder that holds the former app is not in the list, so the link is not taken for one of
    // ours.
    EXPECT_FALSE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{temp / "elsewhere"}));
    EXPECT_EQ(fs::read_symlink(link), old);
    // The link still points into apps, which is not among the folders given here either.
    EXPECT_FALSE(Integration::relinkFromOldName(temp / "Other/x.app", link, std::vector<fs::path>{temp / "Other"}));
    // One matching folder in the list is enough; here it is the second.
    EXPECT_TRUE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{temp / "elsewhere", apps}));
    EXPECT_EQ(fs::read_symlink(link), bundle / "Contents/MacOS/rureredo");

    fs::remove(link);
    // The same program name, but not inside the former app's bundle, so the link belongs to
    // someone else.
    fs::create_symlink("/usr/bin/rureredo", link);
    EXPECT_FALSE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{apps}));
    EXPECT_EQ(fs::read_symlink(link), "/usr/bin/rureredo");
    fs::remove(link);
    // A regular file in the link's place is not replaced.
    ASSERT_TRUE(Files::atomicWrite(link, "a file"));
    EXPECT_FALSE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{apps}));
    EXPECT_EQ(Files::read(link), "a file");
}

}  // namespace
