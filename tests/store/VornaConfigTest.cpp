// VornaConfig: the built-in configuration, its exact JSON, and loading "config.json" from a store folder.
#include "VornaCore/store/VornaConfig.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vorna::VornaConfig;
namespace Json = vorna::Json;

// Checks that a configuration survives the trip between JSON and VornaConfig, and that loading a
// store folder yields either the whole configuration in its "config.json" or the built-in one.
// Expected texts come from fixture files, read with one trailing newline dropped so that a final
// newline doesn't count in an exact comparison. Tests that touch the disk make their own
// TempFolder, put the file there, and pass load() the folder rather than the file.
std::string fixture(const std::string& name) {
    auto text = vorna::Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "store" / "config" / name);
    EXPECT_TRUE(text) << name;
    if (!text) return {};
    if (!text->empty() && text->back() == '\n') text->pop_back();
    return *text;
}

// A failed write is recorded with EXPECT, since ASSERT can't be used in a function that returns a
// value; the empty text returned then fails the caller's comparison too.
std::string storeText(const VornaConfig& config) {
    auto written = Json::write(config.toJson());
    EXPECT_TRUE(written.ok());
    return written.ok() ? *written : std::string();
}

// ASSERT leaves only this helper when it fails, so the calling test still goes on to its load().
void putConfig(const vorna::test::TempFolder& store, const std::string& text) {
    ASSERT_TRUE(vorna::Files::atomicWrite(store / "config.json", text).ok());
}

TEST(VornaConfig, BuiltInListsInTheirOrderAndWritesItsGoldenText) {
    const VornaConfig& config = VornaConfig::builtIn();
    EXPECT_EQ(config.agentCommands.size(), 15u);
    EXPECT_EQ(config.agentCommands.front(), "claude");
    EXPECT_EQ(config.agentCommands.back(), "kiro-cli");
    EXPECT_EQ(config.agentArgumentMarkers.size(), 7u);
    EXPECT_EQ(config.aiApps.size(), 10u);
    EXPECT_EQ(config.neverSuggest, (std::vector<std::string>{"com.okrat.VelmoVorna", "com.apple.finder"}));
    // An unset optional, which is not the same as an empty list of roots.
    EXPECT_FALSE(config.projectRoots);

    const std::string golden = fixture("default.json");
    EXPECT_EQ(storeText(config), golden);
    const auto parsed = Json::parse(golden);
    ASSERT_TRUE(parsed);
    // The reverse trip: reading the golden text must give an equal configuration, not merely one
    // that parses.
    EXPECT_EQ(VornaConfig::fromJson(*parsed), config);
}

TEST(VornaConfig, LoadsAHandWrittenFileAndIgnoresUnknownKeys) {
    vorna::test::TempFolder store;
    putConfig(store, fixture("hand-written.json"));
    const VornaConfig expected{
        .agentCommands = {"claude", "my-agent"},
        .agentArgumentMarkers = {"@acme/agent-cli"},
        .aiApps = {"Claude"},
        .neverSuggest = {},
        .projectRoots = std::vector<std::string>{"/home/ada/src", "/srv/Проекты"},
    };
    EXPECT_EQ(VornaConfig::load(store.path()), expected);
    // Writing gives the store's own form of the same values, so the result is compared with a
    // second fixture and not with the hand-written text.
    EXPECT_EQ(storeText(expected), fixture("hand-written-stored.json"));
}

TEST(VornaConfig, OnlyAWholeConfigurationIsUsedAndNothingIsMerged) {
    // The four lists without their outer braces, so that a row can wrap them as one object, add a
    // further key or place a second value behind them.
    const std::string lists =
        R"("agentCommands":["a","b"],"agentArgumentMarkers":["m"],"aiApps":["App"],"neverSuggest":["com.x"])";
    const VornaConfig fromLists{.agentCommands = {"a", "b"},
                                .agentArgumentMarkers = {"m"},
                                .aiApps = {"App"},
                                .neverSuggest = {"com.x"}};
    struct Row {
        const char* what;
        std::optional<std::string> file;  ///< absent: no "config.json" at all
        VornaConfig expected;
    };
    const VornaConfig& builtIn = VornaConfig::builtIn();
    // One bad part rejects the whole file: with "projectRoots" as text, the four good lists are
    // dropped as well. Four empty lists are a valid configuration and must not fall back to the
    // built-in one.
    const std::vector<Row> rows = {
        {"no file", std::nullopt, builtIn},
        {"empty file", "", builtIn},
        {"not JSON", "{\"agentCommands\": [", builtIn},
        {"two values", "{" + lists + "}{}", builtIn},
        {"invalid UTF-8", "{" + lists + ",\"x\":\"\xff\"}", builtIn},
        {"an array", "[{" + lists + "}]", builtIn},
        {"only agentCommands", R"({"agentCommands":["mine"]})", builtIn},
        {"a list holding a number", R"({"agentCommands":["a",1],"agentArgumentMarkers":[],"aiApps":[],)"
                                    R"("neverSuggest":[]})",
         builtIn},
        {"a null list", R"({"agentCommands":null,"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[]})",
         builtIn},
        {"projectRoots as text", "{" + lists + R"(,"projectRoots":"/src"})", builtIn},
        {"four lists", "{" + lists + "}", fromLists},
        {"null projectRoots", "{" + lists + R"(,"projectRoots":null})", fromLists},
        {"four empty lists", R"({"agentCommands":[],"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[]})",
         VornaConfig{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh folder for each row, so that no row can load the file of the row before it.
        vorna::test::TempFolder store;
        // An absent text writes no file, while "" writes an empty one; both rows expect the
        // built-in configuration.
        if (row.file) putConfig(store, *row.file);
        EXPECT_EQ(VornaConfig::load(store.path()), row.expected);
    }
}

TEST(VornaConfig, UnreadableFileOrMissingStoreGivesTheBuiltIn) {
    vorna::test::TempFolder store;
    // A folder under the file's name exists but can't be read as text, whatever user runs the
    // tests.
    std::filesystem::create_directory(store / "config.json");
    EXPECT_EQ(VornaConfig::load(store.path()), VornaConfig::builtIn());
    EXPECT_EQ(VornaConfig::load(store / "never-created"), VornaConfig::builtIn());
}

TEST(VornaConfig, ReadsTheFileAnewOnEveryLoad) {
    vorna::test::TempFolder store;
    putConfig(store, R"({"agentCommands":["one"],"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[]})");
    EXPECT_EQ(VornaConfig::load(store.path()).agentCommands, std::vector<std::string>{"one"});
    // Replaces the file in the same folder: a result kept from the first load would still say
    // "one".
    putConfig(store, R"({"agentCommands":["two"],"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[]})");
    EXPECT_EQ(VornaConfig::load(store.path()).agentCommands, std::vector<std::string>{"two"});
    std::filesystem::remove(store / "config.json");
    EXPECT_EQ(VornaConfig::load(store.path()), VornaConfig::builtIn());
}

}  // namespace
