// RemoteRun: the release steps refused for a remote run, matched on the joined, lower-cased command line.
#include "VornaCore/lending/RemoteRun.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vorna;

struct RefusalCase {
    std::vector<std::string> command;
    std::optional<std::string> refusal;
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    for (const auto& word : row.command) *out << "'" << word << "' ";
}

std::string step(const std::string& entry) { return "\"" + entry + "\" is a release, signing or install step"; }

const RefusalCase refusalCases[] = {
    {{"xcodebuild", "-exportArchive", "-archivePath", "a.xcarchive"}, "xcodebuild -exportArchive is a release step"},
    {{"xcodebuild", "-scheme", "App", "archive"}, "xcodebuild archive is a release step"},
    {{"sh", "-c", "xcodebuild archive;true"}, "xcodebuild archive is a release step"},
    {{"sh", "-c", "xcodebuild 'archive'"}, "xcodebuild archive is a release step"},
    {{"XCODEBUILD", "ARCHIVE"}, "xcodebuild archive is a release step"},
    {{"xcodebuild", "-scheme", "MyArchive", "build"}, std::nullopt},
    {{"xcodebuild", "-archivePath", "out", "build"}, std::nullopt},
    {{"/usr/bin/security", "find-identity"}, step("security")},
    {{"security"}, step("security")},
    {{"securityd"}, std::nullopt},
    {{"CODESIGN", "-s", "x", "a.app"}, step("codesign")},
    {{"git", "push-all"}, step("git push")},
    {{"git", "pull"}, std::nullopt},
    {{"git", "-C", "x", "push"}, std::nullopt},
    {{"./scripts/install.sh"}, step("install.sh")},
    {{}, std::nullopt},
    {{"", ""}, std::nullopt},
    {{"xcrun", "notarytool", "submit", "&&", "codesign"}, step("codesign")},
    {{"npm", "publish"}, step("npm publish")},
    {{"fastlane", "beta"}, step("fastlane")},
    {{"upload-dmgs"}, step("upload-dmgs")},
    {{"\xff\xfe", "GH", "Release", "create"}, step("gh release")},
};

class RefusalCases : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalCases, Refusal) { EXPECT_EQ(RemoteRun::refusal(GetParam().command), GetParam().refusal); }

INSTANTIATE_TEST_SUITE_P(RemoteRun, RefusalCases, testing::ValuesIn(refusalCases));

TEST(RemoteRun, AMegabyteCommandIsAnswered) {
    // Blanks and near-misses of every entry make each search walk the whole text.
    std::string big;
    while (big.size() < 1'000'000) big += "codesig git pus securit xcodebuil ";
    EXPECT_EQ(RemoteRun::refusal({big}), std::nullopt);
    EXPECT_EQ(RemoteRun::refusal({big, "xcodebuild", "archive"}), "xcodebuild archive is a release step");
}

}  // namespace
