// SysfsNames: directory listings under an injectable root and the trimming of attribute texts.
#include "VornaCore/drives/SysfsNames.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace vorna::SysfsNames {

// Lists sysfs folders below a root that the caller chooses and cleans the texts read from them.
// The numbered listing filters the sorted one and orders it again by value, and joining two texts
// trims both first. Nothing here throws for a folder that is missing: the listing is just empty.
// No state is kept between calls.
std::vector<std::string> sorted(const std::string& root, std::string_view folder) {
    std::vector<std::string> names;
    std::error_code error;
    const auto path = std::filesystem::path(root) / "sys" / folder;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> numbered(const std::string& root, std::string_view folder, std::string_view prefix) {
    std::vector<std::pair<unsigned long, std::string>> found;
    for (auto& name : sorted(root, folder)) {
        // A name that is the bare prefix has no number to parse.
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        unsigned long number = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, number);
        // The digits must reach the end of the name: with the prefix "nvme", "nvme0" stays and
        // "nvme0n1" is dropped, as is a number too large for the type.
        if (error != std::errc() || end != last) continue;
        found.emplace_back(number, std::move(name));
    }
    // Pairs compare by number first, so 2 precedes 10; the name decides only between equal
    // numbers.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& entry : found) names.push_back(std::move(entry.second));
    return names;
}

std::optional<std::string> blankTrimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    constexpr std::string_view blanks = " \t\n\r";
    const auto first = text->find_first_not_of(blanks);
    // A text of blanks alone becomes empty, not absent, so a caller can still tell it from a
    // failed read.
    if (first == std::string::npos) return std::string();
    const auto last = text->find_last_not_of(blanks);
    return text->substr(first, last - first + 1);
}

std::string joined(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    std::string name;
    for (const auto& part : {blankTrimmed(first), blankTrimmed(second)}) {
        // Skipping empty parts keeps a stray space out of the result when only one text is
        // present.
        if (!part || part->empty()) continue;
        if (!name.empty()) name += ' ';
        name += *part;
    }
    return name;
}

}  // namespace vorna::SysfsNames
