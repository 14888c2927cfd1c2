// ShelfActions: shell quoting, free names, image types, the zip action and the recent screenshots.
#include "VornaCore/notch/ShelfActions.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Paths.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UUID.h"
#include "VornaCore/notch/MimeTypes.h"
#include "VornaCore/notch/Shelf.h"
#include "VornaCore/notch/ZipNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace vorna::Shelf {

namespace {

namespace fs = std::filesystem;

/// The most steps of ICU's engine one name pattern may take on one name: the patterns are settings, and one
/// that backtracks wildly must not stall the walk.
constexpr std::int32_t screenshotPatternSteps = 100;

bool shelfShellSafe(char c) {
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

std::string ActionError::reason() const {
    switch (which) {
        case Case::nothing: return "there is nothing to do";
        case Case::differentFolders: return "the paths do not all lie in one folder";
        case Case::failed: break;
    }
    return text.empty() ? "the action failed" : text;
}

bool onDisk(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string shellQuoted(std::string_view text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), shelfShellSafe)) return std::string(text);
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

bool isImage(std::string_view path, const std::vector<fs::path>& roots) {
    return MimeTypes::read(roots).isImagePath(path);
}

bool isImage(std::string_view path) { return isImage(path, MimeTypes::roots()); }

namespace {

// The last line of `text` that holds more than white space, trimmed.
std::string compressLastLine(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = Text::trimmed(std::string_view(text).substr(from, end - from));
        if (!line.empty()) return line;
        if (start == std::string::npos) break;
        end = start;
    }
    return {};
}

}  // namespace

ActionResult compress(const std::vector<std::string>& paths, const Archiver& archiver) {
    if (paths.empty()) return ActionError::nothing();
    std::vector<std::string> files;
    for (const auto& path : paths) {
        std::string file = standard(path);
        if (!file.starts_with('/') || file == "/") return ActionError::nothing();
        files.push_back(std::move(file));
    }
    const auto parentOf = [](const std::string& file) {
        const auto slash = file.rfind('/');
        return slash == 0 ? std::string("/") : file.substr(0, slash);
    };
    const std::string folder = parentOf(files.front());
    for (const auto& file : files) {
        if (parentOf(file) != folder) return ActionError::differentFolders();
    }
    const auto nameOf = [](const std::string& file) { return file.substr(file.rfind('/') + 1); };
    const std::string base = files.size() == 1 ? shelfNameParts(nameOf(files.front())).first : "Archive";
    const fs::path target = freeURL(fs::path(folder) / (base + ".zip"));

    // The shell only changes into the folder; the folder, the archiver and every name reach it as arguments of
    // their own, never inside its text, so no name is read by the shell and no single argument grows with the
    // number of names (Linux caps one at 128 KiB). Each name goes as "./NAME", which zip stores without the
    // "./": a lone "-" would be its standard input even after "--".
    std::vector<std::string> arguments{"-c", std::string(compressScript), "sh", folder, archiver.zip, "-r", "-q", "-y",
                                       target.string(), "--"};
    for (const auto& file : files) arguments.push_back("./" + nameOf(file));
    const Bounded::Result run = archiver.run(archiver.shell, arguments, archiver.limit);
    if (run.status == 0 && onDisk(target.string())) {
        // zip marks names as UTF-8 only where the machine has the one locale it asks for; the archive stays
        // whole when this fails, with its names unmarked.
        static_cast<void>(ZipNames::markUtf8(target));
        return target;
    }
    ::unlink(target.c_str());
    if (run.timedOut) return ActionError::failed("timeout");
    // Info-ZIP writes its own errors ("zip error: Nothing to do!") to standard output.
    std::string reason = Text::trimmed(Text::validUtf8(run.errors));
    if (reason.empty()) reason = compressLastLine(Text::validUtf8(run.output));
    return ActionError::failed(reason);
}

fs::path screenshotFolder(const Defaults& suite, const fs::path& home, const fs::path& configHome) {
    if (const auto setting = suite.string(screenshotFolderKey); setting && !setting->empty()) {
        const std::string folder = Paths::standardized(*setting, home.string());
        if (folder.starts_with('/')) return folder;
    }
    const Xdg::UserDirs dirs = Xdg::userDirs(home.string(), configHome);
    const fs::path screenshots = fs::path(dirs.pictures) / "Screenshots";
    struct stat status {};
    if (::stat(screenshots.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return screenshots;
    return dirs.desktop;
}

std::vector<std::string> defaultScreenshotNames() {
    return {
        R"(^Screenshot from \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2})",  // GNOME
        R"(^Screenshot_\d{8}_\d{6})",                                // KDE Spectacle
        R"(^Screenshot_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})",      // Xfce
    };
}

std::string screenshotAttribute(const Defaults& suite) {
    const auto setting = suite.string(screenshotAttributeKey);
    if (!setting || setting->empty() || setting->find('\0') != std::string::npos) {
        return std::string(defaultScreenshotAttribute);
    }
    return *setting;
}

std::vector<std::string> screenshotNames(const Defaults& suite) {
    return suite.stringList(screenshotNamesKey).value_or(defaultScreenshotNames());
}

ScreenshotMark screenshotMark(std::string_view attribute, const std::vector<std::string>& names) {
    auto patterns = std::make_shared<std::vector<Regex>>();
    for (const auto& name : names) {
        if (auto pattern = Regex::compile(name, Regex::caseInsensitive, screenshotPatternSteps)) {
            patterns->push_back(std::move(*pattern));
        }
    }
    return [xattr = "user." + std::string(attribute), patterns](const fs::path& file) {
        if (::lgetxattr(file.c_str(), xattr.c_str(), nullptr, 0) > 0) return true;
        const icu::UnicodeString name = Text::unicode(file.filename().string());
        return std::any_of(patterns->begin(), patterns->end(),
                           [&](const Regex& pattern) { return pattern.firstMatch(name).has_value(); });
    };
}

ScreenshotMark screenshotMark(const Defaults& suite) {
    return screenshotMark(screenshotAttribute(suite), screenshotNames(suite));
}

std::vector<fs::path> recentScreenshots(const fs::path& folder, Date now, std::int64_t limit,
                                        const ScreenshotMark& mark, const MimeTypes& types) {
    if (limit <= 0) return {};
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return {};
    struct Entry {
        fs::path path;
        Date created;
    };
    std::vector<Entry> entries;
    const int descriptor = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with('.') || !types.isImagePath(name)) continue;
        struct statx status {};
        if (::statx(descriptor, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_BTIME | STATX_MTIME, &status) != 0) {
            continue;
        }
        if (!(status.stx_mask & STATX_TYPE) || !S_ISREG(status.stx_mode)) continue;
        const auto seconds = [](const statx_timestamp& stamp) {
            return Date::fromSince1970(static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9);
        };
        Date created;
        if (status.stx_mask & STATX_BTIME) {
            created = seconds(status.stx_btime);
        } else if (status.stx_mask & STATX_MTIME) {
            created = seconds(status.stx_mtime);
        } else {
            continue;
        }
        if (now - created < 86400 && created <= now + 60) entries.push_back({folder / entry->d_name, created});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.created > b.created; });
    std::vector<fs::path> taken;
    for (const auto& entry : entries) {
        if (static_cast<std::int64_t>(taken.size()) >= limit) break;
        if (mark(entry.path)) taken.push_back(entry.path);
    }
    return taken;
}

}  // namespace vorna::Shelf
