// Cleanup path safety and item building.
#include "VornaCore/cleanup/CleanupSafety.h"

#include "VornaCore/base/Paths.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/process/ProcessTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vorna::Cleanup {

namespace {

/// Characters (code points) of a UTF-8 text; a stray byte counts as one.
std::size_t safetyCharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is the bytes C3
        // A9 and counts as one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::optional<std::string> safetyRealPath(const std::string& path) {
    // realpath allocates the buffer itself when given null, so it must be released with free. On
    // failure errno has to reach the caller unchanged, as safetyRealPathOfExisting decides by it.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

/// The real path of `path`, whose missing tail is kept as written: a path about to be made or already gone is
/// judged by the part that exists. A missing component that is a dangling link has no real path.
std::optional<std::string> safetyRealPathOfExisting(const std::string& path) {
    std::string head = path;
    std::string tail;
    while (true) {
        if (auto resolved = safetyRealPath(head)) return tail.empty() ? *resolved : *resolved + tail;
        // Only a missing component lets the search move up. Other failures, such as a folder that
        // may not be searched or a loop of links, leave the path without a real path.
        if (errno != ENOENT) return std::nullopt;
        struct stat status {};
        if (::lstat(head.c_str(), &status) == 0) return std::nullopt;  // there, yet unresolvable: a dangling link
        const auto slash = head.rfind('/');
        if (slash == std::string::npos || slash == 0) return std::nullopt;
        // With only /home/ann existing, "/home/ann/a/b" is tried first, then "/home/ann/a" with
        // tail "/b", then "/home/ann" with tail "/a/b"; the result is the real path of /home/ann
        // followed by that tail.
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
}

}  // namespace

std::string refusal(std::string_view path) { return std::string(path) + ": refused (outside home or a link)"; }

std::string expandTilde(std::string_view path, const Context& context) {
    if (!path.starts_with('~')) return std::string(path);
    return context.home + std::string(path.substr(1));
}

std::string standardizedPath(std::string_view path, const Context& context) {
    return Paths::standardized(expandTilde(path, context), context.home);
}

bool isSafePath(std::string_view path, const Context& context) {
    // The system calls below stop at a NUL, so they would judge a shorter path than the one given.
    if (path.find('\0') != std::string_view::npos || context.home.empty()) return false;
    const std::string standard = standardizedPath(path, context);
    const std::string& home = context.home;
    // The added slash keeps a neighbour such as "/home/ann2" from passing as part of "/home/ann".
    if (!standard.starts_with(home + "/")) return false;
    // For "/home/ann" (9 characters), "/home/ann/x" has 11 and is refused, while "/home/ann/xy"
    // has 12 and goes on.
    if (safetyCharacterCount(standard) <= safetyCharacterCount(home) + 2) return false;
    const auto realHome = safetyRealPath(home);
    const auto real = safetyRealPathOfExisting(standard);
    // If /home/ann really is /var/home/ann, "/home/ann/a/b" must resolve to "/var/home/ann/a/b". A
    // link at "a" or "b" leading elsewhere changes the result and the path is refused.
    return realHome && real && *real == *realHome + standard.substr(home.size());
}

bool isSafeFolder(const std::string& path, const Context& context) {
    struct stat status {};
    // stat takes the path as written, without the tilde rule, so callers pass it already expanded.
    // It follows links, but isSafePath then refuses a link below home.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && isSafePath(path, context);
}

bool isBelow(std::string_view path, std::string_view folder) {
    // The length is tested first so that the index stays inside the text. "/a/bc" is not below
    // "/a/b", and a folder is not below itself.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool isInProtectedFolder(std::string_view path, const Context& context) {
    for (const std::string& folder : {context.userDirs.desktop, context.userDirs.documents,
                                      context.userDirs.download}) {
        // Every absolute path starts with the empty text followed by a slash, so an unset folder
        // would otherwise protect everything.
        if (folder.empty()) continue;
        if (path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::set<std::string> runningNames(const Context& context) {
    const ProcessTable& table = context.processTable();
    std::set<std::string> names;
    for (const std::int32_t pid : table.allPids()) {
        // A process may end between the listing and this reading. Processes of the same name leave
        // one entry in the set.
        if (auto reading = table.basic(pid)) names.insert(std::move(reading->name));
    }
    return names;
}

Item makeItem(const Target& target, std::vector<std::string> paths, const std::set<std::string>& running) {
    // The size stays unset, which is what makes measureSizes measure the item later.
    Item item;
    item.id = target.id;
    item.title = target.title;
    item.titleRu = target.titleRu;
    item.paths = std::move(paths);
    item.removal = target.removal;
    item.after = target.after;
    item.afterRu = target.afterRu;
    item.recommended = target.recommended;
    // Both sets are ordered, so the first common name is the smallest.
    for (const std::string& name : target.busy) {
        // The names must match exactly, case included. A busy item is still returned with its
        // paths and only carries the reason, so the caller has to look at `skipped`.
        if (running.contains(name)) {
            item.skipped = name + " is running";
            item.skippedRu = "сейчас работает " + name;
            break;
        }
    }
    return item;
}

}  // namespace vorna::Cleanup
