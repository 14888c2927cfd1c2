// Output: printing records and reporting refusals on the standard streams, through the display filter.
#include "Vorna_CLI/Output.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace vorna::cli::Output {
namespace {

/// Terminal columns a filtered text takes: one per code point that does not continue another character. Wide
/// and combining characters are rare in these texts; counting bytes would misalign every accented name.
std::size_t displayWidth(std::string_view text) {
    // UTF-8 continuation bytes have 10 as their top bits and are skipped: "é" is C3 A9, where C3
    // counts and A9 does not, giving one column for two bytes.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

}  // namespace

int fail(std::string_view reason) {
    warn(reason);
    return 1;
}

void warn(std::string_view warning) { std::cerr << "rureredo: " << Text::oneLine(warning) << "\n"; }

int json(const nlohmann::json& value) {
    // The value becomes text in full before anything is printed, so a failed conversion leaves
    // standard output untouched.
    const auto text = Json::write(value);
    if (!text) return fail(text.error().message);
    return verbatim(*text);
}

int verbatim(std::string_view text) {
    std::cout << text << "\n";
    return 0;
}

int line(std::string_view text) {
    std::cout << Text::oneLine(text) << "\n";
    return 0;
}

int lines(const std::vector<std::string>& texts) {
    for (const auto& text : texts) line(text);
    return 0;
}

std::vector<std::string> wrapped(std::string_view text, std::size_t width, std::size_t indent) {
    std::vector<std::string> result;
    std::string current;
    std::size_t currentWidth = 0;
    // The indent is added only when a line is stored. `current` and `currentWidth` therefore never
    // include it, and the fit test below has to add it as `start`.
    const auto finish = [&] {
        result.push_back((result.empty() ? std::string() : std::string(indent, ' ')) + current);
        current.clear();
        currentWidth = 0;
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        // An empty word comes from a leading, trailing or repeated space; skipping it folds runs
        // of spaces into one.
        if (word.empty()) continue;
        const std::size_t start = result.empty() ? 0 : indent;
        const std::size_t wordWidth = displayWidth(word);
        // The 1 is the joining space. With width 10 and indent 2, "alpha beta gamma" keeps "alpha
        // beta" (5 + 1 + 4 = 10) and moves "gamma" to the next line. An empty `current` never
        // breaks, so an overlong word causes no blank line before it.
        if (!current.empty() && start + currentWidth + 1 + wordWidth > width) finish();
        if (!current.empty()) {
            current += ' ';
            ++currentWidth;
        }
        current += word;
        currentWidth += wordWidth;
    }
    // Empty text still yields one empty line, which `columns` relies on when it takes
    // `parts.front()`.
    if (!current.empty() || result.empty()) finish();
    return result;
}

std::vector<std::string> columns(const std::vector<std::pair<std::string, std::string>>& rows, std::size_t width) {
    std::vector<std::pair<std::string, std::string>> cells;
    std::size_t left = 0;
    for (const auto& [first, second] : rows) {
        cells.emplace_back(Text::oneLine(first), Text::oneLine(second));
        left = std::max(left, displayWidth(cells.back().first));
    }
    // Below this the second column would be a word a line; it then starts on a line of its own.
    constexpr std::size_t narrowest = 24;
    // Two spaces of indent, the widest first cell and a gap of three. With a widest cell of 20 the
    // second column starts after 25 columns, so side-by-side layout needs a width of at least 49.
    const std::size_t column = 2 + left + 3;
    std::vector<std::string> lines;
    for (const auto& [first, second] : cells) {
        const std::string head = "  " + first + std::string(left - displayWidth(first) + 3, ' ');
        // Width 0 means no wrapping: each row stays one line, however long.
        if (width == 0) {
            lines.push_back(head + second);
            continue;
        }
        if (width >= column + narrowest) {
            auto parts = wrapped(second, width - column, 0);
            lines.push_back(head + parts.front());
            for (std::size_t k = 1; k < parts.size(); ++k) lines.push_back(std::string(column, ' ') + parts[k]);
            continue;
        }
        // The width is compared before 2 is subtracted, because the unsigned difference would wrap
        // round on a tiny width. Neither cell is wrapped to less than 24 columns, so on a very
        // narrow terminal lines may run past the width.
        for (auto& part : wrapped(first, width > 2 + narrowest ? width - 2 : narrowest, 2)) lines.push_back("  " + part);
        for (auto& part : wrapped(second, width > 6 + narrowest ? width - 6 : narrowest, 0)) {
            lines.push_back("      " + part);
        }
    }
    return lines;
}

std::size_t terminalWidth() {
    winsize size{};
    // A terminal can report zero columns when its size was never set; that also falls back to 80,
    // since 0 would turn wrapping off in `columns`.
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (const auto& each : texts) {
        if (!text.empty()) text += separator;
        text += each;
    }
    return text;
}

std::string isoDate(Date date) { return Json::isoText(date); }

}  // namespace vorna::cli::Output
