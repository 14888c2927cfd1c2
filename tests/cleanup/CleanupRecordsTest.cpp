// Tests of the clean-up run result and the built-in target tables.
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupResult.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/ScopedVariable.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace vorna {
namespace {

// The golden text fixes the written form: the keys stand in alphabetical order, there are no
// spaces, and each "/" is escaped as "\/". The skipped targets form an object from id to reason,
// not a list of pairs.
TEST(CleanupResult, GoldenTextAndRequiredKeys) {
    Cleanup::Result result{{"npm-cache"}, {{"xcode-derived-data", "swift-build is running"}}, 4096, {"/h/x: gone"}};
    const auto text = Json::write(result.toJson());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"cleaned":["npm-cache"],"errors":["\/h\/x: gone"],"freedBytes":4096,)"
                     R"("skipped":{"xcode-derived-data":"swift-build is running"}})");
    EXPECT_EQ(Cleanup::Result::fromJson(result.toJson()), result);
    // Each round erases one key from a fresh copy, so a failure points at that key alone. A
    // missing key makes the read fail; it is not filled in with an empty value.
    for (const char* key : {"cleaned", "skipped", "freedBytes", "errors"}) {
        auto json = result.toJson();
        json.erase(key);
        EXPECT_FALSE(Cleanup::Result::fromJson(json)) << key;
    }
    // An empty array holds as little as an empty object, yet the wrong type is enough to reject
    // the result.
    auto json = result.toJson();
    json["skipped"] = nlohmann::json::array();
    EXPECT_FALSE(Cleanup::Result::fromJson(json));
}

TEST(CleanupTargets, IdListsAndTable) {
    const auto fixed = Cleanup::fixedIDs();
    const auto& dynamic = Cleanup::dynamicIDs();
    ASSERT_EQ(fixed.size(), 11u);
    EXPECT_EQ(fixed.front(), "xcode-derived-data");
    EXPECT_EQ(fixed.back(), "huggingface-models");
    ASSERT_EQ(dynamic.size(), 13u);
    // The two lists share no id, so an id alone tells which of them it belongs to.
    for (const auto& id : fixed) EXPECT_EQ(std::count(dynamic.begin(), dynamic.end(), id), 0) << id;
    // Vectors compare element by element, so the order of the ids is checked as well as their
    // presence.
    EXPECT_EQ(Cleanup::finderIDs(),
              (std::vector<std::string>{"temp-files", "old-logs", "partial-downloads", "homebrew-old",
                                        "device-support", "old-simulator-runtimes", "old-app-versions",
                                        "old-tool-versions", "simulator-images-installed", "simulator-images-spare"}));
    EXPECT_EQ(std::vector<std::string>(dynamic.begin(), dynamic.begin() + 3),
              (std::vector<std::string>{"unavailable-simulators", "installers", "project-build-folders"}));
    // One folder for each target is what lets the folder test below look at folders.front() alone.
    for (const auto& target : Cleanup::targets()) {
        EXPECT_EQ(target.folders.size(), 1u) << target.id;
        EXPECT_EQ(target.removal, Cleanup::Removal::contents) << target.id;
        EXPECT_EQ(target.recommended, target.id != "huggingface-models") << target.id;
    }
    EXPECT_EQ(Cleanup::targets()[0].busy, Cleanup::buildToolNames());
    EXPECT_TRUE(Cleanup::projectBuildFoldersTarget().busy.contains("bun"));
    EXPECT_TRUE(Cleanup::projectBuildFoldersTarget().busy.contains("swift-build"));
    // The build folder itself goes here, while the targets of the table only lose their contents
    // and keep the folder.
    EXPECT_EQ(Cleanup::projectBuildFoldersTarget().removal, Cleanup::Removal::remove);
}

TEST(CleanupTargets, BusyNamesAreExact) {
    const auto& models = Cleanup::targets().back();
    ASSERT_EQ(models.id, "huggingface-models");
    // Names match whole and by case: "Python" and "python3" count as busy, but "Python3" does not.
    // The reason for skipping quotes the name that was found, for example "python3 is running".
    for (const char* name : {"Python", "python", "python3"}) {
        EXPECT_EQ(Cleanup::makeItem(models, {}, {name}).skipped, std::string(name) + " is running");
    }
    for (const char* name : {"Python3", "PYTHON", "python2"}) {
        EXPECT_FALSE(Cleanup::makeItem(models, {}, {name}).skipped) << name;
    }
}

TEST(CleanupTargets, LinuxFoldersFollowTheCacheHome) {
    test::CleanupHome fixture;
    test::TempFolder outside;
    struct Case {
        const char* name;
        std::optional<std::string> cacheHome;
        std::string pip;          // the folder of "pip-cache" here
        std::string huggingface;  // the folder of "huggingface-models" here
    };
    // A cache home beneath home is shortened to the "~" form, and one outside stays absolute. A
    // relative value is ignored as if the variable were unset, so "relative/c" still gives
    // "~/.cache/pip".
    const std::vector<Case> cases = {
        {"unset", std::nullopt, "~/.cache/pip", "~/.cache/huggingface"},
        {"inside home", fixture.at("caches"), "~/caches/pip", "~/caches/huggingface"},
        {"outside home", (outside / "c").string(), (outside / "c/pip").string(), (outside / "c/huggingface").string()},
        {"relative", "relative/c", "~/.cache/pip", "~/.cache/huggingface"},
    };
    // The folder is worked out at each call, so a call must come after the variable of its case is
    // set.
    const auto folderOf = [&](std::string_view id) {
        const auto& all = Cleanup::targets();
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.id == id; });
        return Cleanup::folderHere(found->folders.front(), fixture.context);
    };
    for (const Case& c : cases) {
        test::ScopedVariable variable("XDG_CACHE_HOME", c.cacheHome);
        EXPECT_EQ(folderOf("pip-cache"), c.pip) << c.name;
        EXPECT_EQ(folderOf("huggingface-models"), c.huggingface) << c.name;
        // These two folders do not lie in the cache home and stay the same in every case.
        EXPECT_EQ(folderOf("xcode-derived-data"), "~/Library/Developer/Xcode/DerivedData") << c.name;
        EXPECT_EQ(folderOf("npm-cache"), "~/.npm/_cacache") << c.name;
        // With the folder in place, the answer below turns on where it lies and not on whether it
        // exists. A cache outside home is found but is still no safe path to clean.
        std::filesystem::create_directories(Cleanup::expandTilde(c.pip, fixture.context));
        EXPECT_EQ(Cleanup::isSafePath(c.pip, fixture.context), c.pip.starts_with("~")) << c.name;
    }
    test::ScopedVariable variable("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(folderOf("homebrew-cache"), "~/.cache/Homebrew");
    EXPECT_EQ(folderOf("yarn-cache"), "~/.cache/yarn");
    EXPECT_EQ(folderOf("go-build-cache"), "~/.cache/go-build");
    EXPECT_EQ(folderOf("swiftpm-cache"), "~/.cache/org.swift.swiftpm");
}

}  // namespace
}  // namespace vorna
