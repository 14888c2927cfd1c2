// Tests of the clean-up preview and run over a fixture home with a fake du and a fake brew whose dry run fixes
// exact sizes, and the golden text of the action log's detail.
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupPreview.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/store/VornaConfig.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> previewIDs(const std::vector<Cleanup::Item>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

struct PreviewHome : test::CleanupHome {
    std::string bin = folder("../bin");
    PreviewHome() {
        context.temporary = folder("tmp");
        context.tools.xcrun = bin + "/absent-xcrun";
        context.tools.osascript = bin + "/absent-osascript";
        context.imagesRoot = at("no-assets");
        // Sizes in kilobytes by folder name: 20480 KiB is exactly the 20 MiB floor.
        context.tools.du = test::fakeTool(bin, "du",
                                          "case \"$3\" in *_cacache) echo \"30720\t$3\";; *DerivedData) echo "
                                          "\"20480\t$3\";; *) echo \"20479\t$3\";; esac");
    }
    void brewFreeing(const std::string& figure) {
        context.tools.brew = {test::fakeTool(bin, "brew",
                                             "if [ \"$3\" = -n ]; then echo 'Would remove: /c/wget/1 (1 file)'; echo "
                                             "'approximately " + figure + "'; fi")};
    }
};

TEST(CleanupPreview, PreviewAndRun) {
    PreviewHome fixture;
    fixture.file(".npm/_cacache/index", "x");
    fixture.file("Library/Developer/Xcode/DerivedData/App/x", "x");
    fixture.folder(".cache/pip");  // empty: no item
    fs::create_directories(fixture.at(".cache"));
    fixture.file("Library/Caches-elsewhere/yarn/x");
    fixture.brewFreeing("20971520B");
    VornaConfig config;
    config.projectRoots = std::vector<std::string>{};

    auto items = Cleanup::preview(config, 10, false, fixture.context);
    EXPECT_EQ(previewIDs(items), (std::vector<std::string>{"npm-cache", "xcode-derived-data", "homebrew-old"}));
    EXPECT_EQ(items[2].bytes, 20'971'520);

    fixture.brewFreeing("20971519B");
    items = Cleanup::preview(config, 10, false, fixture.context);
    EXPECT_EQ(previewIDs(items), (std::vector<std::string>{"npm-cache", "xcode-derived-data"}));

    // A running "swift-build" holds the derived data back.
    const std::string busy = fixture.bin + "/swift-build";
    fs::copy_file("/bin/sleep", busy);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(busy.c_str(), "swift-build", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(200'000);
    const auto result = Cleanup::run({"npm-cache", "npm-cache", "nope", "", "xcode-derived-data"}, "owner", "test",
                                     config, true, false, fixture.context);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(result.cleaned, std::vector<std::string>{"npm-cache"});
    EXPECT_EQ(result.skipped, (std::map<std::string, std::string>{{"", "nothing to clean"},
                                                                  {"nope", "nothing to clean"},
                                                                  {"xcode-derived-data", "swift-build is running"}}));
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(fs::is_directory(fixture.at(".npm/_cacache")));
    EXPECT_TRUE(fs::is_empty(fixture.at(".npm/_cacache")));
    std::ifstream log(fixture.context.store / "actions.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("\"cleanup\""), std::string::npos);
    EXPECT_NE(lines[0].find("0.0 GB \u00B7 contents \u00B7 1 path(s) \u00B7 test"), std::string::npos) << lines[0];

    const auto empty = Cleanup::run({}, "owner", "", config, true, false, fixture.context);
    EXPECT_TRUE(empty.cleaned.empty());
    EXPECT_TRUE(empty.skipped.empty());
}

TEST(CleanupPreview, ActionDetailGoldenText) {
    Cleanup::Item item;
    item.bytes = 3'221'225'472;
    item.removal = Cleanup::Removal::contents;
    item.paths = {"/a", "/b"};
    EXPECT_EQ(Cleanup::actionDetail(item, 0, "owner"), "3.0 GB \u00B7 contents \u00B7 2 path(s) \u00B7 owner");
    item.bytes.reset();
    EXPECT_EQ(Cleanup::actionDetail(item, 7, ""), "? GB \u00B7 contents \u00B7 2 path(s) \u00B7 7 error(s)");

    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale: the German half is skipped";
    item.bytes = 3'221'225'472;
    const std::string german = Cleanup::actionDetail(item, 0, "owner");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(german, "3.0 GB \u00B7 contents \u00B7 2 path(s) \u00B7 owner");
}

}  // namespace
}  // namespace vorna
