// MountTable: splitting and unescaping mountinfo lines.
#include "VornaCore/base/MountTable.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"

#include <algorithm>

namespace vorna::MountTable {
namespace {

/// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string unescapeOctal(std::string_view text) {
    // A backslash that does not begin three octal digits is copied as it stands, so no input
    // fails. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a space.
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Compares whole items between commas, so "ro" is not found inside "errors=remount-ro".
bool hasMountOption(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        const std::size_t comma = std::min(options.find(','), options.size());
        if (options.substr(0, comma) == option) return true;
        // The last option has no comma after it; the bound keeps the removal within the text,
        // leaves it empty and so ends the loop.
        options.remove_prefix(std::min(comma + 1, options.size()));
    }
    return false;
}

// Runs of spaces give no empty words. The words are views into `line` and live no longer than its
// text.
std::vector<std::string_view> mountWords(std::string_view line) {
    std::vector<std::string_view> result;
    while (!line.empty()) {
        const std::size_t end = std::min(line.find(' '), line.size());
        if (end > 0) result.push_back(line.substr(0, end));
        line.remove_prefix(std::min(end + 1, line.size()));
    }
    return result;
}

}  // namespace

// `options` holds the mount's options and the file system's in one list, so "ro" from either side
// is enough.
bool Mount::readOnly() const { return hasMountOption(options, "ro"); }

std::optional<std::pair<unsigned, unsigned>> Mount::numbers() const {
    const auto colon = device.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto major = PseudoFile::parseUnsigned(std::string_view(device).substr(0, colon));
    const auto minor = PseudoFile::parseUnsigned(std::string_view(device).substr(colon + 1));
    // Both numbers are checked against 32 bits before the casts, which would otherwise cut a
    // larger value down to a wrong device number.
    if (!major || !minor || *major > 0xfffffffful || *minor > 0xfffffffful) return std::nullopt;
    return std::pair{static_cast<unsigned>(*major), static_cast<unsigned>(*minor)};
}

// After the separator the three fields stand one space apart; an empty source (a mount of "") leaves two
// spaces in a row, so that part is split at each space rather than into words.
std::optional<Mount> parseLine(std::string_view line) {
    // The number of optional fields before the separator varies, so the separator is searched for
    // rather than counted to. Spaces inside paths are escaped, which is why unescaping has to wait
    // until the line is split.
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto fields = mountWords(line.substr(0, separator));
    const std::string_view tail = line.substr(separator + 3);
    const std::size_t afterType = tail.find(' ');
    // Without the check, `npos + 1` would wrap to 0 and search the tail from its start. With the
    // tail "tmpfs  rw" the spaces are at 5 and 6, and the source between them is empty.
    const std::size_t afterSource = afterType == std::string_view::npos ? afterType : tail.find(' ', afterType + 1);
    // Six words reach as far as the mount's own options; optional fields after them are accepted
    // and ignored.
    if (fields.size() < 6 || afterSource == std::string_view::npos) return std::nullopt;
    Mount mount;
    mount.device = std::string(fields[2]);
    mount.root = unescapeOctal(fields[3]);
    mount.path = unescapeOctal(fields[4]);
    mount.type = std::string(tail.substr(0, afterType));
    mount.source = unescapeOctal(tail.substr(afterType + 1, afterSource - afterType - 1));
    mount.options = std::string(fields[5]) + "," + std::string(tail.substr(afterSource + 1));
    return mount;
}

std::vector<Mount> parse(std::string_view text) {
    std::vector<Mount> mounts;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        // A line that does not parse is skipped without ending the read, and a last line without a
        // newline is still taken.
        if (auto mount = parseLine(text.substr(0, end))) mounts.push_back(std::move(*mount));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return mounts;
}

std::vector<Mount> read(const std::string& root) {
    const auto text = ProcFs::readFile("self/mountinfo", root);
    return text ? parse(*text) : std::vector<Mount>();
}

}  // namespace vorna::MountTable
