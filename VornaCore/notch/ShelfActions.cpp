// ShelfActions: shell quoting, free names, image types, the zip action and the recent screenshots.
#include "VornaCore/notch/ShelfActions.h"

#include "VornaCore/base/UUID.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace vorna::Shelf {

namespace {

namespace fs = std::filesystem;

bool shellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+=:,@%").find(c) != std::string_view::npos;
}

/// The name's base and extension by the last dot; a name that starts with its only dot, or ends in one, has no
/// extension.
std::pair<std::string, std::string> shelfNameParts(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

bool onDisk(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string shellQuoted(std::string_view text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), shellSafe)) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

fs::path freeURL(const fs::path& file, const std::function<bool(const std::string&)>& exists) {
    if (!exists(file.string())) return file;
    const fs::path folder = file.parent_path();
    const auto [base, extension] = shelfNameParts(file.filename().string());
    const std::string dotted = extension.empty() ? std::string() : "." + extension;
    for (int n = 2; n <= 999; ++n) {
        fs::path candidate = folder / (base + " " + std::to_string(n) + dotted);
        if (!exists(candidate.string())) return candidate;
    }
    return folder / (UUID::random().text() + dotted);
}

}  // namespace vorna::Shelf
