// SelfUpdate: the manifest reader, the newer-release rule and check, and the installed-bundle readers.
#include "VornaCore/module/SelfUpdate.h"

#include "tests/module/ModuleFixtures.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace SelfUpdate = vorna::SelfUpdate;
using SelfUpdate::Release;
using vorna::test::infoPlist;
using vorna::test::writeFile;

namespace {

// Covers the reading half of the update: parse turns manifest text into a Release or nothing,
// isNewer and check weigh that release against a running copy, and the bundle readers take
// identifiers and versions from Info.plist files. Nothing goes over the network, because check
// gets its fetch as a function and the tests pass one that returns prepared text. Manifests are
// put together from strings, so a case can hold members of the wrong type or broken JSON. The
// bundle readers get their roots as arguments and look at folders inside a temp folder.
const std::string digest(64, 'a');

std::string manifest(const std::string& members) { return "{" + members + "}"; }

// Gives the members without braces and without a trailing comma, so a case adds a member by
// appending text that starts with a comma: required() + R"(,"build":42)" inside manifest makes a
// complete object.
std::string required(const std::string& url = "https://velmo.app/apps/day/VelmoDay-2.0.tar.gz",
                     const std::string& sha = digest) {
    return R"("version":"2.0","url":")" + url + R"(","sha256":")" + sha + R"(")";
}

}  // namespace

TEST(SelfUpdateTest, ParseReadsTheBuildAsTextOrWholeNumber) {
    struct Case {
        const char* build;
        const char* expected;
    };
    // A build that cannot be used does not spoil the manifest; it reads as 0. 42.0 counts as whole
    // and becomes 42, while 4.5 does not. Text is kept as it stands, spaces included.
    for (const auto& [build, expected] : {Case{"", "0"}, Case{R"(,"build":42)", "42"},
                                          Case{R"(,"build":42.0)", "42"}, Case{R"(,"build":" 7b ")", " 7b "},
                                          Case{R"(,"build":4.5)", "0"}, Case{R"(,"build":true)", "0"},
                                          Case{R"(,"build":null)", "0"}, Case{R"(,"build":[1])", "0"}}) {
        SCOPED_TRACE(build);
        const auto release = SelfUpdate::parse(manifest(required() + build));
        ASSERT_TRUE(release);
        EXPECT_EQ(*release, (Release{"2.0", expected, "https://velmo.app/apps/day/VelmoDay-2.0.tar.gz", digest}));
    }
}

TEST(SelfUpdateTest, ParseKeepsDigestsOfSixtyFourHexDigitsInLowerCase) {
    // 16 digits and 48 more make the 64 that a SHA-256 digest has in hex.
    const std::string upper = "ABCDEF0123456789" + std::string(48, 'F');
    const auto release = SelfUpdate::parse(manifest(required("https://velmo.app/a", upper)));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->sha256, "abcdef0123456789" + std::string(48, 'f'));

    // One digit too few, one too many, and the right length with a character that is not a hex
    // digit.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                   std::string(63, 'a') + " "}) {
        EXPECT_FALSE(SelfUpdate::parse(manifest(required("https://velmo.app/a", bad)))) << bad;
    }
}

TEST(SelfUpdateTest, ParseRefusesAddressesOffTheMakersHostOrNotHttps) {
    for (const char* url : {"http://velmo.app/a.tar.gz", "HTTPS://velmo.app/a.tar.gz", "https://evil.example/a",
                            "https://velmo.app@evil.example/a", "https://velmo.app.evil.example/a",
                            "https://velmo.apP.evil.example/a", "ftp://velmo.app/a", "velmo.app/a", "",
                            "https://velmo.app/a b"}) {
        EXPECT_FALSE(SelfUpdate::parse(manifest(required(url)))) << url;
    }
    // A port does not change the host, so it is accepted.
    EXPECT_TRUE(SelfUpdate::parse(manifest(required("https://velmo.app:8443/a"))));
    EXPECT_TRUE(SelfUpdate::parse(manifest(required("https://localhost:4433/a")), "localhost"));
    // The host passed to parse takes the place of the default one; without it localhost is
    // refused.
    EXPECT_FALSE(SelfUpdate::parse(manifest(required("https://localhost:4433/a"))));
    // Host names know no case: the same host written otherwise is the same host, in the address or the setting.
    EXPECT_TRUE(SelfUpdate::parse(manifest(required("https://VELMO.app/a"))));
    EXPECT_TRUE(SelfUpdate::parse(manifest(required("https://LOCALHOST:4433/a")), "localhost"));
    EXPECT_TRUE(SelfUpdate::parse(manifest(required("https://localhost:4433/a")), "LocalHost"));
}

TEST(SelfUpdateTest, ParseRefusesWhatIsNotAManifestWithoutFailing) {
    // A parser that calls itself for every bracket could run out of stack at 200,000 levels, so
    // the nesting has to be refused without following it down.
    const std::string deep(200'000, '[');
    // Among these are a valid manifest wrapped in an array, one followed by a second object, and
    // text with the byte 0xff, which is not valid UTF-8. The result must be empty each time, not
    // an exception.
    for (const std::string& text :
         {std::string("not json"), std::string("[") + manifest(required()) + "]", std::string("\"text\""),
          manifest(R"("url":"https://velmo.app/a","sha256":")" + digest + R"(")"),
          manifest(R"("version":2,"url":"https://velmo.app/a","sha256":")" + digest + R"(")"),
          manifest(R"("version":"2","url":["https://velmo.app/a"],"sha256":")" + digest + R"(")"),
          manifest(R"("version":"2","url":"https://velmo.app/a")"), deep + std::string(200'000, ']'), deep,
          manifest(required()) + "{}", std::string("{\"version\":\"\xff\"}")}) {
        EXPECT_FALSE(SelfUpdate::parse(text)) << text.substr(0, 80);
    }
    // A long manifest is read like any other: its size is limited by the fetch, not here.
    const std::string padded = manifest(required() + R"(,"notes":")" + std::string(4'000'000, 'x') + R"(")");
    EXPECT_TRUE(SelfUpdate::parse(padded));
}

TEST(SelfUpdateTest, NewerComparesBuildFirstThenVersion) {
    struct Case {
        const char* version;
        const char* build;
        bool newer;
    };
    // Against a running copy of version 1.2, build 7.
    for (const auto& [version, build, newer] : {
             // The first three are newer for different reasons: with equal builds 1.10 beats 1.2
             // because positions compare as numbers, an equal version leaves it to build 8 over 7,
             // and build 9 wins although 1.1 is older. With the build beta, 1.3 still wins by its
             // version.
             Case{"1.10", "7", true},   // 10 is greater than 2
             Case{"1.2", "8", true},    // same version, greater build
             Case{"1.1", "9", true},    // an older version with a greater build
             Case{"1.2", "7", false},   // equal
             Case{"1.2.0", "7", false}, // a missing position counts 0
             Case{"beta", "7", false},  // a version without digits is never newer
             Case{"1.3", "beta", true},
             Case{"1.1", "6", false},
         }) {
        SCOPED_TRACE(std::string(version) + " / " + build);
        EXPECT_EQ(SelfUpdate::isNewer(Release{version, build, "", ""}, "1.2", "7"), newer);
    }
}

TEST(SelfUpdateTest, CheckFetchesTheFeedAndGivesOnlyANewerRelease) {
    const SelfUpdate::Product product{"Velmo Day", "com.okrat.VelmoDay", "https://velmo.app/apps/day/version.json",
                                      std::nullopt};
    std::vector<std::string> asked;
    // The fetch below refers to this variable, so giving it a new value later changes what the
    // server seems to answer.
    std::string body = manifest(required() + R"(,"build":"12")");
    const vorna::Http::Fetch fetch = [&](const std::string& url) -> vorna::Result<std::string> {
        asked.push_back(url);
        return body;
    };

    const auto newer = SelfUpdate::check(product, "1.9", "11", fetch);
    ASSERT_TRUE(newer.ok()) << newer.error().message;
    ASSERT_TRUE(*newer);
    EXPECT_EQ((*newer)->build, "12");
    // Exactly one request, to the product's feed: the check does not load the archive.
    EXPECT_EQ(asked, std::vector<std::string>{product.feed});

    // Nothing newer is a success with an empty value, which callers must keep apart from an error.
    const auto current = SelfUpdate::check(product, "2.0", "12", fetch);
    ASSERT_TRUE(current.ok());
    EXPECT_FALSE(*current);

    // The check installs no older version, whatever build number its manifest gives it; an equal version
    // (a missing position counts 0) or a version without digits leaves it to the build.
    struct Running {
        const char* version;
        const char* build;
        bool offered;
    };
    // The feed offers 2.0 with build 12. For a running 2.1 with build 1 the greater build alone
    // would make it newer, yet the check holds it back because 2.0 is older. A running 2.0.0
    // equals 2.0, so 12 over 11 decides; against 1.9 the version wins although 12 is less than 99.
    for (const auto& [version, build, offered] : {Running{"2.1", "1", false}, Running{"2.0.1", "11", false},
                                                  Running{"2.0.0", "11", true}, Running{"beta", "11", true},
                                                  Running{"1.9", "99", true}}) {
        SCOPED_TRACE(std::string(version) + " / " + build);
        const auto found = SelfUpdate::check(product, version, build, fetch);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found->has_value(), offered);
    }

    // The fetch succeeds but its text is no manifest, which must be an error and not pass for
    // being up to date.
    body = "<html>maintenance</html>";
    const auto unreadable = SelfUpdate::check(product, "1.0", "1", fetch);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message, "cannot parse response");

    // An error from the fetch is handed on with its own message, so the user sees the real cause.
    const vorna::Http::Fetch failing = [](const std::string&) -> vorna::Result<std::string> {
        return vorna::Error{"GET x answered with HTTP status 500"};
    };
    const auto failed = SelfUpdate::check(product, "1.0", "1", failing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "GET x answered with HTTP status 500");
}

TEST(SelfUpdateTest, ReleaseKeepsItsFourStringsInJson) {
    const Release release{"2.0", "12", "https://velmo.app/a", digest};
    EXPECT_EQ(Release::fromJson(release.toJson()), release);
    nlohmann::json numeric = release.toJson();
    // Stricter than parse: there a number is accepted as build and a missing one becomes 0, while
    // here both refuse the whole object.
    numeric["build"] = 12;
    EXPECT_FALSE(Release::fromJson(numeric));
    numeric.erase("build");
    EXPECT_FALSE(Release::fromJson(numeric));
}

// Two roots in a temp folder, so that a test can tell the order of roots from the order of names.
class InstalledBundlesTest : public testing::Test {
protected:
    // Writes nothing but the Info.plist, which is enough for the readers. Calling it again for the
    // same root and file replaces the earlier plist.
    void install(const std::filesystem::path& root, const std::string& file, const std::string& plist) {
        writeFile(root / file / "Contents/Info.plist", plist);
    }

    vorna::test::TempFolder temp;
    std::filesystem::path first = temp / "Applications";
    std::filesystem::path second = temp / "home/Applications";
};

TEST_F(InstalledBundlesTest, EveryRootIsSearchedForTheCurrentNameBeforeTheFormerOne) {
    const auto vorna = SelfUpdate::Product::vorna();
    install(first, "Velmo Vorna.app", infoPlist("com.okrat.VelmoVorna", "1.0", "10"));
    install(second, "Velmo Brisko.app", infoPlist("com.okrat.VelmoVorna", "2.0", "20"));
    // The former name lies in the first root and the current one in the second. Going root by root
    // would give 1.0; looking for the current name in every root first gives 2.0.
    const auto found = SelfUpdate::installed(vorna, {first, second});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (SelfUpdate::Installed{second.string() + "/Velmo Brisko.app", "2.0", "20"}));

    // Under another identifier a bundle of the right name is someone else's app.
    install(second, "Velmo Brisko.app", infoPlist("com.example.Other", "2.0", "20"));
    // The bundle with the current name no longer counts, so the search goes on to the former name
    // instead of ending empty.
    const auto former = SelfUpdate::installed(vorna, {first, second});
    ASSERT_TRUE(former);
    EXPECT_EQ(*former, (SelfUpdate::Installed{first.string() + "/Velmo Vorna.app", "1.0", "10"}));

    EXPECT_FALSE(SelfUpdate::installed(vorna, {temp / "nowhere"}));
}

TEST_F(InstalledBundlesTest, MissingVersionsReadAsZero) {
    // The version is there but is an integer and not a string, and the build is missing; both read
    // as 0. The matching identifier alone makes it the product's bundle.
    install(first, "Velmo Day.app", R"(<plist><dict><key>CFBundleIdentifier</key><string>com.okrat.VelmoDay</string>
        <key>CFBundleShortVersionString</key><integer>2</integer></dict></plist>)");
    const SelfUpdate::Product day{"Velmo Day", "com.okrat.VelmoDay", "https://velmo.app/apps/day/version.json", {}};
    EXPECT_EQ(SelfUpdate::installed(day, {first}),
              (SelfUpdate::Installed{first.string() + "/Velmo Day.app", "0", "0"}));
}

TEST_F(InstalledBundlesTest, HostAnswersModulesFromLevelTwoAsNumberOrDecimalText) {
    struct Case {
        const char* value;
        bool answers;
    };
    // Text must be a whole decimal number with at most one sign in front and nothing after it, so
    // "2 " and "+-2" fail. The number of twenty nines exceeds 64 bits and is refused, not cut
    // down. The empty case leaves the key out altogether.
    for (const auto& [value, answers] :
         {Case{"<string>2</string>", true}, Case{"<integer>3</integer>", true}, Case{"<string>+2</string>", true},
          Case{"<real>2.5</real>", true}, Case{"<integer>1</integer>", false}, Case{"<string>two</string>", false},
          Case{"<string>2 </string>", false}, Case{"<string>+-2</string>", false}, Case{"<true/>", false},
          Case{"<string>99999999999999999999</string>", false}, Case{"", false}}) {
        SCOPED_TRACE(value);
        const std::string extra = *value ? std::string("<key>VelmoModuleRequests</key>") + value : "";
        install(first, "Velmo Brisko.app", infoPlist("com.okrat.VelmoVorna", "3.1", "1", extra));
        const auto host = SelfUpdate::brisko(first / "Velmo Brisko.app");
        ASSERT_TRUE(host);
        // The host is found whatever its level, so an older host can be told from a missing one by
        // the flag.
        EXPECT_EQ(*host, (SelfUpdate::Brisko{"3.1", answers}));
        EXPECT_EQ(SelfUpdate::answersModules({first}), answers);
    }
    // The level would be high enough, so it is the foreign identifier that makes both readers
    // refuse this bundle.
    install(second, "Velmo Brisko.app", infoPlist("com.example.Other", "3.1", "1", "<key>VelmoModuleRequests</key>"
                                                                                   "<integer>5</integer>"));
    EXPECT_FALSE(SelfUpdate::brisko(second / "Velmo Brisko.app"));
    EXPECT_FALSE(SelfUpdate::brisko(temp / "missing.app"));
    EXPECT_FALSE(SelfUpdate::answersModules({second}));
}

TEST_F(InstalledBundlesTest, RunningCopyIsTheBundleEnclosingTheExecutable) {
    vorna::test::makeBundle(first / "Velmo Day.app", "com.okrat.VelmoDay", "4.2");
    const auto executable = first / "Velmo Day.app/Contents/MacOS/velmo-day";
    std::filesystem::create_directories(temp / "bin");
    std::filesystem::create_symlink(executable, temp / "bin/velmo-day");

    // Started through a link outside the bundle, the path has to be resolved first; its own
    // folder, bin, lies in no bundle. The version and build then come from the bundle's plist, and
    // the 9.9 and 99 passed in are ignored.
    const auto running = SelfUpdate::runningCopy("9.9", "99", temp / "bin/velmo-day");
    EXPECT_EQ(running.bundle, std::filesystem::canonical(first / "Velmo Day.app"));
    EXPECT_EQ(running.version, "4.2");
    EXPECT_EQ(running.build, "1");

    writeFile(temp / "build/velmo-day", "", 0755);
    // With no bundle around the executable there is no plist to read, so the values passed in are
    // used.
    const auto loose = SelfUpdate::runningCopy("9.9", "99", temp / "build/velmo-day");
    EXPECT_FALSE(loose.bundle);
    EXPECT_EQ(loose.version, "9.9");
    EXPECT_EQ(loose.build, "99");
}
