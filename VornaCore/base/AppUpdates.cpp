// AppUpdates: reading the numbers of version texts and comparing them.
#include "VornaCore/base/AppUpdates.h"

#include "VornaCore/base/Text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <optional>

namespace vorna::AppUpdates {
namespace {

// A character counts as a number character by the numeric type of its first scalar, so a digit carrying a
// combining mark still belongs to its run (and then keeps the run from reading as ASCII decimal).
bool isNumberCharacter(const std::string& character) {
    int32_t offset = 0;
    UChar32 scalar;
    U8_NEXT(character.data(), offset, static_cast<int32_t>(character.size()), scalar);
    return scalar >= 0 && Text::isNumeric(static_cast<char32_t>(scalar));
}

constexpr std::size_t digitsKept = 9;  // below 1,000,000,000: reading never overflows

std::optional<int64_t> asciiDecimal(const std::vector<std::string>& run) {
    int64_t value = 0;
    for (std::size_t index = 0; index < std::min(run.size(), digitsKept); ++index) {
        const std::string& character = run[index];
        if (character.size() != 1 || character[0] < '0' || character[0] > '9') return std::nullopt;
        value = value * 10 + (character[0] - '0');
    }
    return value;
}

}  // namespace

namespace {

// ASCII text, as nearly every version text is: each byte is one character (a CR LF pair, the one grapheme of
// two ASCII bytes, holds no digit), and only "0" to "9" are number characters, so the runs are read from the
// bytes without the grapheme walk.
std::vector<int64_t> asciiComponents(std::string_view text) {
    std::vector<int64_t> components;
    std::size_t index = 0;
    while (index < text.size()) {
        if (text[index] < '0' || text[index] > '9') {
            ++index;
            continue;
        }
        int64_t value = 0;
        for (std::size_t kept = 0; index < text.size() && text[index] >= '0' && text[index] <= '9'; ++index, ++kept) {
            if (kept < digitsKept) value = value * 10 + (text[index] - '0');
        }
        components.push_back(value);
    }
    return components;
}

}  // namespace

std::vector<int64_t> versionComponents(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        return asciiComponents(text);
    }
    std::vector<int64_t> components;
    std::vector<std::string> run;
    const auto closeRun = [&] {
        if (run.empty()) return;
        if (auto value = asciiDecimal(run)) components.push_back(*value);
        run.clear();
    };
    for (std::string& character : Text::graphemes(text)) {
        if (isNumberCharacter(character)) {
            run.push_back(std::move(character));
        } else {
            closeRun();
        }
    }
    closeRun();
    return components;
}

bool isNewer(std::string_view candidate, std::string_view reference) {
    const std::vector<int64_t> first = versionComponents(candidate);
    const std::vector<int64_t> second = versionComponents(reference);
    if (first.empty() || second.empty()) return false;
    for (std::size_t index = 0; index < std::max(first.size(), second.size()); ++index) {
        const int64_t left = index < first.size() ? first[index] : 0;
        const int64_t right = index < second.size() ? second[index] : 0;
        if (left != right) return left > right;
    }
    return false;
}

std::string osVersionText(int major, int minor, int patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace vorna::AppUpdates
