// Integration: connect, disconnect, status and the hooks on a fake home with a fake claude; the JSON edit, the
// runner and the search for claude; the link's move to the app's new name.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/Integration.h"
#include "VornaCore/module/SelfUpdate.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using nlohmann::json;

/// A home, a config home and a data folder of their own, a login shell that finds nothing and, unless asked
/// otherwise, a fake claude in ".local/bin" that appends its arguments to "claude-args" and exits `status`.
struct FakeHome {
    test::TempFolder temp;
    Integration::Places places;
    explicit FakeHome(const std::string& homeName = "home", bool withClaude = true, int claudeStatus = 0) {
        places.home = temp / homeName;
        places.configHome = temp / "config";
        places.dataFolders = {temp / "data"};
        fs::create_directories(places.home);
        places.loginShell = test::fakeTool(temp.path(), "shell", "echo 'Welcome!'; exit 0");
        if (withClaude) {
            fs::create_directories(places.home / ".local/bin");
            test::fakeTool(places.home / ".local/bin", "claude",
                           "echo \"$*\" >> '" + (temp / "claude-args").string() + "'\necho claude says\nexit " +
                               std::to_string(claudeStatus));
        }
    }
    fs::path settings() const { return places.claudeSettings(); }
    std::string claudeArgs() const { return Files::read(temp / "claude-args").value_or(""); }
    void installDesktop() {
        fs::create_directories(temp / "data/applications");
        ASSERT_TRUE(Files::atomicWrite(temp / "data/applications/claude-desktop.desktop", "[Desktop Entry]\n"));
    }
    json settingsJson() const { return Json::parse(Files::read(settings()).value_or("")).value_or(nullptr); }
};

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::string ourCommand(const FakeHome& home) { return Integration::linkPath(home.places.home).string() + " hook"; }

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
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CLI: " + link.string() + " \u2192 " + program,
                         "Claude Code: MCP server velmo-vorna added (user scope)",
                         "Claude Code: hooks added to " + home.settings().string()}));
    EXPECT_EQ(fs::read_symlink(link), program);
    EXPECT_EQ(home.claudeArgs(), "mcp remove velmo-vorna --scope user\n"
                                 "mcp add --transport stdio --scope user velmo-vorna -- " + link.string() + " mcp\n");
    const std::string hook = link.string() + " hook";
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
    const auto again = Integration::connect(program, home.places);
    EXPECT_EQ(again[0], lines[0]);
    EXPECT_EQ(home.settingsJson(), first) << "each group once";
    EXPECT_TRUE(fs::exists(home.settings().string() + ".bak-qovvorna"));
    ASSERT_TRUE(Files::atomicWrite(home.places.claudeState(), R"({"mcpServers":{"velmo-vorna":{}}})"));
    const auto status = Integration::status(home.places);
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
    EXPECT_FALSE(fs::exists(without.temp / "claude-args"));
    EXPECT_TRUE(without.settingsJson().contains("hooks"));
}

TEST(Integration, AUsersOwnGroupsStayFirst) {
    FakeHome home;
    const json own = ourGroup("/usr/bin/guard check", 3, "Bash");
    ASSERT_TRUE(Files::atomicWrite(home.settings(), json{{"hooks", {{"PreToolUse", {own}}}}, {"model", "opus"}}.dump()));
    Integration::connect("/bin/true", home.places);
    const auto settings = home.settingsJson();
    EXPECT_EQ(settings["model"], "opus");
    ASSERT_EQ(settings["hooks"]["PreToolUse"].size(), 3u);
    EXPECT_EQ(settings["hooks"]["PreToolUse"][0], own);
    EXPECT_EQ(settings["hooks"]["PreToolUse"][1], ourGroup(ourCommand(home), 5, "Bash|Task|Agent"));
    EXPECT_EQ(settings["hooks"]["PreToolUse"][2], ourGroup(ourCommand(home), 90, "mcp__Claude_Code_iOS_Simulator__.*"));

    Integration::disconnect(home.places);
    EXPECT_EQ(home.settingsJson(), (json{{"hooks", {{"PreToolUse", {own}}}}, {"model", "opus"}}));
}

TEST(Integration, RefreshRepairsAnOlderTableOnlyWithTheLink) {
    FakeHome home;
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
    EXPECT_EQ(home.settingsJson()["hooks"]["PreToolUse"].size(), 2u);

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
    home.installDesktop();
    const auto lines = Integration::connect(test::fakeTool(home.temp.path(), "rureredo", "exit 0"), home.places);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Claude Desktop: MCP server added (restart Claude to load it)");
    EXPECT_EQ(Json::parse(Files::read(home.places.desktopConfig()).value_or("")),
              (json{{"mcpServers", {{"velmo-vorna", {{"args", {"mcp"}}, {"command", home.places.linkPath().string()}}}}}}));
    EXPECT_TRUE(Integration::status(home.places).claudeDesktopMCP);

    EXPECT_EQ(Integration::disconnect(home.places),
              (std::vector<std::string>{"Claude Code: MCP server removed", "Claude Code: hooks removed",
                                        "Claude Desktop: MCP server removed"}));
    EXPECT_EQ(home.settingsJson(), json::object());
    EXPECT_EQ(Json::parse(Files::read(home.places.desktopConfig()).value_or("")), (json{{"mcpServers", json::object()}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.places.linkPath())));

    FakeHome empty("home", false);
    EXPECT_TRUE(Integration::disconnect(empty.places).empty());
    EXPECT_FALSE(fs::exists(empty.settings())) << "no settings file is created";
}

TEST(Integration, BrokenSettingsStayUntouched) {
    for (const std::string& content : {std::string("{not json"), std::string("[1,2]")}) {
        FakeHome home;
        ASSERT_TRUE(Files::atomicWrite(home.settings(), content));
        const auto lines = Integration::connect("/bin/true", home.places);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "Claude Code: hooks added to " + home.settings().string());
        EXPECT_EQ(lines[3], home.settings().string() + " left unchanged: it holds no JSON object");
        EXPECT_TRUE(Integration::leftUnchanged(lines[3]));
        EXPECT_EQ(Integration::disconnect(home.places).back(), lines[3]);
        EXPECT_EQ(Files::read(home.settings()), content);
        EXPECT_FALSE(fs::exists(home.settings().string() + ".bak-qovvorna"));
    }
    FakeHome folder;
    fs::create_directories(folder.settings());
    Integration::connect("/bin/true", folder.places);
    EXPECT_TRUE(fs::is_directory(folder.settings()));
    FakeHome fifo;
    fs::create_directories(fifo.settings().parent_path());
    ASSERT_EQ(::mkfifo(fifo.settings().c_str(), 0600), 0);
    Integration::connect("/bin/true", fifo.places);
    EXPECT_TRUE(fs::is_fifo(fifo.settings()));
}

TEST(Integration, ModesAndLinksOfTheUsersFilesAreKept) {
    FakeHome home;
    home.installDesktop();
    const json config{{"mcpServers", {{"other", {{"command", "/x"}, {"env", {{"TOKEN", "secret"}}}}}}}};
    ASSERT_TRUE(Files::atomicWrite(home.places.desktopConfig(), config.dump(), 0600));
    // The settings are a dotfile manager's link into its own folder.
    const fs::path managed = home.temp / "dotfiles/claude-settings.json";
    ASSERT_TRUE(Files::atomicWrite(managed, R"({"theme":"dark"})", 0640));
    fs::create_directories(home.settings().parent_path());
    fs::create_symlink(managed, home.settings());

    Integration::connect("/bin/true", home.places);
    EXPECT_EQ(modeOf(home.places.desktopConfig()), 0600u);
    EXPECT_EQ(modeOf(home.places.desktopConfig().string() + ".bak-qovvorna"), 0600u);
    EXPECT_EQ(Files::read(home.places.desktopConfig().string() + ".bak-qovvorna"), config.dump());
    EXPECT_TRUE(fs::is_symlink(home.settings()));
    EXPECT_EQ(modeOf(managed), 0640u);
    const auto written = Json::parse(Files::read(managed).value_or(""));
    EXPECT_TRUE(written && written->contains("hooks") && (*written)["theme"] == "dark");
}

TEST(Integration, TheLinkPathNeverLosesAProgramOrAFolder) {
    FakeHome installed;
    const fs::path link = installed.places.linkPath();
    fs::create_directories(link.parent_path());
    test::fakeTool(link.parent_path(), "rureredo", "exit 0");
    const std::string viaPrefix = (installed.temp / "prefix-bin").string();
    fs::create_symlink(link.parent_path(), viaPrefix);
    const std::string program = viaPrefix + "/rureredo";  // the same file by another path
    EXPECT_EQ(Integration::connect(program, installed.places)[0], "CLI: " + link.string() + " \u2192 " + program);
    Integration::disconnect(installed.places);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));

    FakeHome folder;
    fs::create_directories(folder.places.linkPath() / "keep");
    EXPECT_EQ(Integration::connect("/bin/true", folder.places)[0],
              "CLI link failed: " + folder.places.linkPath().string() + " exists and is not a link");
    Integration::disconnect(folder.places);
    EXPECT_TRUE(fs::is_directory(folder.places.linkPath() / "keep"));

    FakeHome relinked;
    fs::create_directories(relinked.places.linkPath().parent_path());
    fs::create_symlink("/opt/old/rureredo", relinked.places.linkPath());
    Integration::connect("/bin/true", relinked.places);
    EXPECT_EQ(fs::read_symlink(relinked.places.linkPath()), "/bin/true");
}

TEST(Integration, AHomeWithShellCharactersRunsTheLinkedProgramAndNothingElse) {
    FakeHome home("it's home $(touch pwned)");
    const std::string program =
        test::fakeTool(home.temp.path(), "linked", "echo \"$1\" > '" + (home.temp / "marker").string() + "'");
    Integration::connect(program, home.places);
    const auto command = home.settingsJson()["hooks"]["SessionStart"][0]["hooks"][0]["command"].get<std::string>();
    EXPECT_EQ(command, "'" + home.temp.path().string() + "/it'\\''s home $(touch pwned)/.local/bin/rureredo' hook");
    const auto outcome = ChildProcess::run({.program = "/bin/sh", .arguments = {"-c", command},
                                            .workingDirectory = home.temp.path().string()},
                                           {.timeout = 30});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(Files::read(home.temp / "marker"), "hook\n");
    EXPECT_FALSE(fs::exists(home.temp / "pwned"));
    EXPECT_FALSE(fs::exists(home.places.home / "pwned"));
    EXPECT_TRUE(Integration::status(home.places).claudeCodeHooks) << "the quoted command counts as ours";
}

TEST(Integration, EditJSONKeepsAOneTimeCopyAndSortsKeys) {
    test::TempFolder temp;
    const fs::path file = temp / "a/b/config.json";
    EXPECT_TRUE(Integration::editJSON(file, [](json& root) { root["url"] = "https://x.org/p"; }));
    EXPECT_EQ(Files::read(file), "{\n  \"url\": \"https://x.org/p\"\n}\n");
    EXPECT_FALSE(fs::exists(file.string() + ".bak-qovvorna"));
    EXPECT_EQ(modeOf(file), 0600u);

    ASSERT_TRUE(Files::atomicWrite(file, R"({"z":1,"a":{"y":2,"b":3}})", 0644));
    EXPECT_TRUE(Integration::editJSON(file, [](json& root) { root["m"] = true; }));
    EXPECT_EQ(Files::read(file), "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"m\": true,\n  \"z\": 1\n}\n");
    EXPECT_EQ(Files::read(file.string() + ".bak-qovvorna"), R"({"z":1,"a":{"y":2,"b":3}})");
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_TRUE(Integration::editJSON(file, [](json& root) { root["n"] = 1; }));
    EXPECT_EQ(Files::read(file.string() + ".bak-qovvorna"), R"({"z":1,"a":{"y":2,"b":3}})");

    // A file above the limit is not read, and so not changed.
    const fs::path huge = temp / "huge.json";
    { std::ofstream(huge) << "{}"; }
    fs::resize_file(huge, (std::uintmax_t{16} << 20) + 1);
    const auto refused = Integration::editJSON(huge, [](json& root) { root["n"] = 1; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "it is no regular file of at most 16 MB that can be read");
    EXPECT_EQ(fs::file_size(huge), (std::uintmax_t{16} << 20) + 1);
}

TEST(Integration, RunCollectsBothStreamsAndBoundsTheWait) {
    test::TempFolder temp;
    const auto errors = test::fakeTool(temp.path(), "errors", "echo 'only here' >&2; printf '\\377'; exit 3");
    EXPECT_EQ(Integration::run(errors, {}), (Integration::RunResult{3, "only here\n\xEF\xBF\xBD"}));
    EXPECT_EQ(Integration::run((temp / "missing").string(), {}),
              (Integration::RunResult{-1, "cannot run " + (temp / "missing").string()}));
    const auto hangs = test::fakeTool(temp.path(), "hangs", "sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Integration::run(hangs, {}, 1), (Integration::RunResult{-1, hangs + " did not end in 1 s"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Integration, FindClaudeTakesTheHomeFirstThenTheLoginShell) {
    FakeHome home;
    fs::create_directories(home.places.home / ".npm-global/bin");
    test::fakeTool(home.places.home / ".npm-global/bin", "claude", "exit 0");
    EXPECT_EQ(Integration::findClaude(home.places), (home.places.home / ".local/bin/claude").string());

    if (fs::exists("/opt/homebrew/bin/claude") || fs::exists("/usr/local/bin/claude")) GTEST_SKIP();
    FakeHome none("home", false);
    EXPECT_EQ(Integration::findClaude(none.places), std::nullopt) << "a greeting is no path";
    none.places.loginShell = test::fakeTool(none.temp.path(), "answering", "echo ' /opt/claude/bin/claude '");
    EXPECT_EQ(Integration::findClaude(none.places), "/opt/claude/bin/claude");
    none.places.loginShell = test::fakeTool(none.temp.path(), "failing", "echo /opt/claude; exit 1");
    EXPECT_EQ(Integration::findClaude(none.places), std::nullopt);
}

TEST(Integration, RelinkFromOldNameMovesOnlyALinkIntoTheFormerApp) {
    test::TempFolder temp;
    const auto product = SelfUpdate::Product::vorna();
    ASSERT_TRUE(product.formerName);
    const fs::path apps = temp / "Applications";
    const fs::path bundle = apps / (product.name + ".app");
    fs::create_directories(bundle / "Contents/MacOS");
    test::fakeTool(bundle / "Contents/MacOS", "rureredo", "exit 0");
    const std::string old = (apps / (*product.formerName + ".app") / "Contents/MacOS/rureredo").string();
    const fs::path link = temp / "bin/rureredo";
    fs::create_directories(link.parent_path());

    fs::create_symlink(old, link);
    EXPECT_FALSE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{temp / "elsewhere"}));
    EXPECT_EQ(fs::read_symlink(link), old);
    EXPECT_FALSE(Integration::relinkFromOldName(temp / "Other/x.app", link, std::vector<fs::path>{temp / "Other"}));
    EXPECT_TRUE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{temp / "elsewhere", apps}));
    EXPECT_EQ(fs::read_symlink(link), bundle / "Contents/MacOS/rureredo");

    fs::remove(link);
    fs::create_symlink("/usr/bin/rureredo", link);
    EXPECT_FALSE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{apps}));
    EXPECT_EQ(fs::read_symlink(link), "/usr/bin/rureredo");
    fs::remove(link);
    ASSERT_TRUE(Files::atomicWrite(link, "a file"));
    EXPECT_FALSE(Integration::relinkFromOldName(bundle, link, std::vector<fs::path>{apps}));
    EXPECT_EQ(Files::read(link), "a file");
}

}  // namespace
