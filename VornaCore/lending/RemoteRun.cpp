// RemoteRun: the refused release steps and the match against a command line.
#include "VornaCore/lending/RemoteRun.h"

#include "VornaCore/base/Text.h"

#include <array>
#include <string_view>

namespace vorna::RemoteRun {
namespace {

/// Tested in this order; "security " keeps its blank so that "securityd" passes.
constexpr std::array<std::string_view, 21> refusedSteps{
    "codesign",       "productbuild",   "pkgbuild",          "notarytool",  "altool",      "stapler",
    "security ",      "devicectl",      "ios-deploy",        "gh release",  "git push",    "wrangler deploy",
    "npm publish",    "twine upload",   "fastlane",          "asc.py",      "release-ios.sh",
    "release-module.sh", "build-app.sh", "install.sh",       "upload-dmgs"};

bool isWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '\'' || c == '"'; }

bool hasWord(std::string_view text, std::string_view word) {
    std::size_t start = 0;
    while (start < text.size()) {
        while (start < text.size() && isWordSeparator(text[start])) ++start;
        std::size_t end = start;
        while (end < text.size() && !isWordSeparator(text[end])) ++end;
        if (end > start && text.substr(start, end - start) == word) return true;
        start = end;
    }
    return false;
}

std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> refusal(const std::vector<std::string>& command) {
    std::string joined;
    for (std::size_t index = 0; index < command.size(); ++index) {
        if (index > 0) joined += ' ';
        joined += command[index];
    }
    const std::string probe = Text::lowercased(joined) + ' ';

    if (probe.find("xcodebuild") != std::string::npos) {
        if (probe.find("-exportarchive") != std::string::npos) return "xcodebuild -exportArchive is a release step";
        if (hasWord(probe, "archive")) return "xcodebuild archive is a release step";
    }
    for (const auto entry : refusedSteps) {
        if (probe.find(entry) != std::string::npos) {
            return "\"" + std::string(withoutBlanks(entry)) + "\" is a release, signing or install step";
        }
    }
    return std::nullopt;
}

}  // namespace vorna::RemoteRun
