// LoginItem: writing, reading and removing the autostart entry, with the Desktop Entry quoting rules.
#include "Velmo_Day/ModuleRuntime/LoginItem.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/process/DesktopEntry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace LoginItem {

namespace {

namespace fs = std::filesystem;

/// An Exec argument holding any of these characters must be quoted.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

/// The escapes of a key-file string value, which a reader undoes before it looks at the quoting.
std::string keyFileEscaped(std::string_view value) {
    // The result is at least as long as the input, so the reservation is a lower bound: each
    // escaped character adds one byte, as "a\b" with three characters becomes "a\\b" with four.
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// Resolves the running file first, then looks for its bundle. A copy in a bundle is answered by
// the link or by its own path, and the PATH search runs for a copy outside a bundle or one whose
// path cannot be resolved.
std::optional<fs::path> installedProgram(const fs::path& executable, std::string_view name,
                                         std::string_view searchPath) {
    std::error_code error;
    const fs::path running = fs::canonical(executable, error);
    if (const auto bundle = vorna::SelfUpdate::enclosingBundle(executable); bundle && !error) {
        // "<prefix>/lib/okrat/<bundle>" puts the link at "<prefix>/bin/<name>".
        fs::path prefix = bundle->parent_path();
        const fs::path appRoot(vorna::ModuleSettings::prefixAppRoot);
        // One step up for each component of the app root: with "lib/okrat", a bundle in
        // /usr/lib/okrat climbs twice, through /usr/lib to /usr.
        for (auto part = appRoot.begin(); part != appRoot.end(); ++part) prefix = prefix.parent_path();
        const fs::path link = prefix / "bin" / name;
        // A missing link sets `error`, and a link to another copy compares unequal; both fall back
        // to the running program.
        if (fs::canonical(link, error) == running && !error) return link;
        return running;
    }
    // The `<=` lets the last element through, since no colon follows it. For "/a:/b" (size 5) the
    // starts are 0 and 3, and the next, 6, ends the loop.
    for (std::size_t start = 0; start <= searchPath.size();) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const fs::path folder(searchPath.substr(start, end - start));
        start = end + 1;
        // An empty or relative element depends on the current folder, while `enable` accepts
        // absolute paths alone.
        if (!folder.is_absolute()) continue;
        const fs::path candidate = folder / name;
        // `access` also succeeds for a folder that can be searched, so the file type is checked as
        // well.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

fs::path defaultFolder() {
    return vorna::Xdg::configHome() / "autostart";
}

fs::path file(const fs::path& folder, std::string_view bundleID) {
    return folder / (std::string(bundleID) + ".desktop");
}

// The layers go on in the reverse of the order a reader removes them. For `a$b`, quoting gives
// `"a\$b"`, and the key-file step doubles the backslash to `"a\\$b"`; escaping for the key file
// first would leave the quoting backslash to be consumed too early.
std::string execArgument(std::string_view argument) {
    std::string quoted;
    if (argument.empty() || argument.find_first_of(reserved) != std::string_view::npos) {
        quoted += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    // A lone "%" would start a field code, also inside quotes.
    std::string literal;
    literal.reserve(quoted.size());
    for (const char c : quoted) {
        literal += c;
        if (c == '%') literal += '%';
    }
    return keyFileEscaped(literal);
}

// The name goes through the key-file escapes alone, because it is no command argument; a line
// break in it becomes "\n" and cannot begin another key. The login argument holds no reserved
// character and needs no quoting.
std::string entryText(std::string_view name, const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + keyFileEscaped(name) + "\n"
           "Exec=" + execArgument(executable.string()) + " " + std::string(fromLoginArgument) + "\n";
}

bool enabled(const fs::path& folder, std::string_view bundleID) {
    const auto text = vorna::Files::read(file(folder, bundleID));
    if (!text || !vorna::DesktopEntry::parse(*text)) return false;
    // The comparison is exact: a missing key or another spelling of the value leaves the entry
    // enabled.
    return vorna::DesktopEntry::value(*text, "Desktop Entry", "Hidden") != "true";
}

vorna::Status enable(const fs::path& folder, std::string_view bundleID, std::string_view name,
                     const fs::path& executable) {
    // Tested before the absolute check, which an empty path would also fail, but with a message
    // that hides the real cause.
    if (executable.empty()) {
        return vorna::Error{"no installed copy of " + std::string(name) + " to start at login (this one runs from a "
                            "build folder)"};
    }
    if (!executable.is_absolute()) return vorna::Error{"not an absolute program path: " + executable.string()};
    return vorna::Files::atomicWrite(file(folder, bundleID), entryText(name, executable), 0644);
}

vorna::Status disable(const fs::path& folder, std::string_view bundleID) {
    const fs::path entry = file(folder, bundleID);
    // ENOENT counts as success, so switching off twice, or before the folder exists, is harmless.
    if (::unlink(entry.c_str()) == 0 || errno == ENOENT) return {};
    return vorna::Error{"cannot remove " + entry.string() + ": " + std::strerror(errno)};
}

}  // namespace LoginItem
