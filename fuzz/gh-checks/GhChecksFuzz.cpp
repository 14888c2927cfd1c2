// Fuzz target: what `gh` prints, as the pull-request checks read it: its answer on standard output, its error
// output after a failure, and a check's stored form.
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/notch/GitHubChecks.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto checks = GitHubChecks::parse(text)) {
        for (const auto& check : *checks) {
            if (!check.url.starts_with(GitHubChecks::defaultWebPrefix)) std::abort();
        }
        if (GitHubChecks::attention(*checks).size() > checks->size()) std::abort();
    }
    const std::string error = GitHubChecks::failure(text);
    if (error.empty() || Text::validUtf8(error) != error || Text::graphemeCount(error) > GitHubChecks::longestError ||
        error.find_first_of("\n\r\v\f") != std::string::npos) {
        std::abort();
    }
    if (const auto json = Json::parse(text)) {
        const auto check = PullRequestCheck::fromJson(*json);
        if (check && PullRequestCheck::fromJson(check->toJson()) != check) std::abort();
    }
    return 0;
}
