// CLIHelp: the help switch, ignored after "--" and inside the text of a send command.
#include "VornaCore/base/CLIHelp.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vorna::CLIHelp {

namespace {

template <std::size_t N>
bool beginsWith(const std::vector<std::string>& words, std::size_t count,
                const std::array<std::string_view, N>& prefix) {
    return count >= N && std::equal(prefix.begin(), prefix.end(), words.begin());
}

}  // namespace

bool wanted(const std::vector<std::string>& words) {
    static constexpr std::array<std::string_view, 2> send{"term", "send"};
    static constexpr std::array<std::string_view, 3> externalSend{"term", "external", "send"};

    std::size_t count = static_cast<std::size_t>(
        std::find(words.begin(), words.end(), "--") - words.begin());
    // The word right after a send prefix is still examined; later ones are the message itself.
    if (beginsWith(words, count, send)) {
        count = std::min(count, send.size() + 1);
    }
    if (beginsWith(words, count, externalSend)) {
        count = std::min(count, externalSend.size() + 1);
    }
    return std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const std::string& word) { return word == "--help" || word == "-h"; });
}

}  // namespace vorna::CLIHelp
