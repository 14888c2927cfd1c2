// PseudoFile: whole-file reads that survive interrupted calls, and the strict number and table parsers.
#include "VornaCore/base/PseudoFile.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace vorna::PseudoFile {

namespace {

bool isSpace(char c) {
    // The set is spelled out instead of calling std::isspace, which depends on the locale and is
    // undefined for a negative char such as a UTF-8 byte.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The whole text must be consumed: for "42 kB" from_chars reads 42 but stops at the space, before
// `end`, so the result is absent. A number too large for the type and a "-" on the unsigned form
// come back as errors, as does a leading "+".
template <class Number>
std::optional<Number> parseWhole(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string below(const std::string& root, std::string_view folder, std::string_view relative) {
    std::string path = root;
    // Stripping every trailing slash turns "/" into an empty string, so an empty root and "/" give
    // the same path, and "/fixture//" gives "/fixture/proc/...".
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    path += '/';
    path += folder;
    path += '/';
    path += relative;
    return path;
}

std::optional<std::string> readFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read may return less than the buffer holds, so only a count of 0 marks the end.
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            // An error midway drops the text gathered so far, so a caller does not mistake part of
            // a file for all of it.
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::string> readValue(const std::string& path) {
    auto text = readFile(path);
    if (!text) {
        return std::nullopt;
    }
    // trim returns a view into the local `text`, so the result has to be copied out before the
    // function returns.
    return std::string(trim(*text));
}

std::optional<std::int64_t> readInteger(const std::string& path) {
    const auto text = readFile(path);
    return text ? parseInteger(trim(*text)) : std::nullopt;
}

std::optional<std::uint64_t> readUnsigned(const std::string& path) {
    const auto text = readFile(path);
    return text ? parseUnsigned(trim(*text)) : std::nullopt;
}

std::optional<std::map<std::string, std::string>> readTable(const std::string& path) {
    const auto text = readFile(path);
    return text ? parseTable(*text) : std::nullopt;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    return parseWhole<std::int64_t>(text);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    return parseWhole<std::uint64_t>(text);
}

std::optional<std::map<std::string, std::string>> parseTable(std::string_view text) {
    std::map<std::string, std::string> table;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline. Without the npos case, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (trim(line).empty()) {
            continue;
        }
        // Only the first colon divides the line, so "a: b:c" gives key "a" and value "b:c". A line
        // ending in its colon gives an empty value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = trim(line.substr(0, colon));
        if (key.empty()) {
            return std::nullopt;
        }
        table.emplace(std::string(key), std::string(trim(line.substr(colon + 1))));
    }
    return table;
}

}  // namespace vorna::PseudoFile
