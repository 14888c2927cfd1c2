// Relocation copy: the copy with cp, the tree comparison and the clean-up of emptied per-machine folders.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vorna::Relocation {

namespace {

// destination() builds its folder names with the first prefix; pruneEmptyParents accepts either
// one.
constexpr std::array<std::string_view, 2> perMachinePrefixes = {"Velmo Brisko — ", "Velmo Vorna — "};

bool perMachineName(std::string_view name) {
    return std::ranges::any_of(perMachinePrefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

/// The entry names of the open folder `fd` in byte order; absent when it cannot be listed. Takes `fd` over.
std::optional<std::vector<std::string>> sortedEntries(int fd) {
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; when it fails
    // the descriptor is still ours to close.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before the loop and saved before closedir can overwrite it.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const bool failed = errno != 0;
    ::closedir(folder);
    if (failed) return std::nullopt;
    std::ranges::sort(names);
    return names;
}

// Adds one entry for each thing below the folder, keyed by its path from the root, and calls
// itself for subfolders. A folder a holding a 5-byte file b gives "a" = "d" and "a/b" = "f5"; a
// link to x gives "lx". On false the map may be half filled and must be dropped, as treeSignature
// does.
bool signTree(int parent, const std::string& name, const std::string& relative,
              std::map<std::string, std::string>& signature) {
    // O_NOFOLLOW makes a link in the folder's place fail instead of leading the walk elsewhere;
    // this holds for the root too.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const UniqueFd folder(fd);
    // sortedEntries closes the descriptor it is given, while fd is still needed below for the
    // entries and subfolders, hence the duplicate.
    const int listFd = ::dup(fd);
    if (listFd < 0) return false;
    const auto names = sortedEntries(listFd);
    if (!names) return false;
    for (const std::string& entryName : *names) {
        const std::string path = relative.empty() ? entryName : relative + "/" + entryName;
        struct stat entry {};
        if (::fstatat(fd, entryName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(entry.st_mode)) {
            signature[path] = "d";
            if (!signTree(fd, entryName, path, signature)) return false;
        } else if (S_ISLNK(entry.st_mode)) {
            std::array<char, PATH_MAX> target{};
            const ssize_t length = ::readlinkat(fd, entryName.c_str(), target.data(), target.size());
            // readlinkat writes no NUL, so the length marks the end of the target. A link that
            // cannot be read is signed "l" alone and does not fail the walk.
            signature[path] = length >= 0 ? "l" + std::string(target.data(), static_cast<std::size_t>(length)) : "l";
        } else {
            // Whatever is neither folder nor link is signed by size alone; contents, modes and
            // times play no part.
            signature[path] = "f" + std::to_string(entry.st_size);
        }
    }
    return true;
}

}  // namespace

std::optional<std::map<std::string, std::string>> treeSignature(const std::string& root) {
    std::map<std::string, std::string> signature;
    if (!signTree(AT_FDCWD, root, "", signature)) return std::nullopt;
    return signature;
}

std::optional<std::string> difference(const std::string& a, const std::string& b) {
    const auto first = treeSignature(a);
    const auto second = treeSignature(b);
    // An unreadable side counts as a difference, so callers never take a failed reading for a
    // match.
    if (!first || !second) return "a folder could not be read";
    if (first->size() != second->size()) {
        return std::to_string(first->size()) + " entries against " + std::to_string(second->size());
    }
    // With equal counts one direction is enough: a path found only in b leaves some path of a
    // unmatched. For {x, y} against {x, z} the result is y.
    for (const auto& [path, sign] : *first) {
        const auto other = second->find(path);
        if (other == second->end() || other->second != sign) return path;
    }
    return std::nullopt;
}

void copyTree(const std::string& from, const std::string& to, const Context& context) {
    // The copy only ever fills a folder made here, never one that stood there already.
    if (::mkdir(to.c_str(), 0700) != 0) {
        throw Failure(Failure::Kind::copyFailed, to + ": " + std::strerror(errno));
    }
    // With -T cp fills the folder just made instead of creating a subfolder in it, and "--" keeps
    // a path from being read as an option.
    ChildProcess::Command command{.program = context.cpTool.string(), .arguments = {"-a", "-T", "--", from, to}};
    if (!context.deathSignalTool.empty()) {
        // cp runs in a process group of its own, so neither Ctrl-C nor a signal to this process reaches it: the
        // parent-death signal ends it with us instead of leaving it filling the disk.
        command.arguments.insert(command.arguments.begin(), {"--pdeathsig", "KILL", "--", command.program});
        // Replaced only after the old program went into the arguments, giving setpriv --pdeathsig
        // KILL -- cp -a -T -- from to.
        command.program = context.deathSignalTool.string();
    }
    const auto outcome = ChildProcess::run(command, {.standardError = ChildProcess::ErrorStream::captured});
    if (outcome.succeeded()) return;
    (void)Files::removeBeneath(std::filesystem::path(to));
    if (!outcome.started) throw Failure(Failure::Kind::copyFailed, outcome.failure);
    // The partial copy is already gone here. The first line of the error output that is not blank
    // becomes the message; without one the status is reported.
    std::string_view rest = outcome.standardError;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
            throw Failure(Failure::Kind::copyFailed, Text::validUtf8(line));
        }
    }
    // Follows the shell's convention: a cp ended by signal 9 is reported as "cp 137".
    const int status = outcome.exitStatus ? *outcome.exitStatus : 128 + outcome.signal.value_or(0);
    throw Failure(Failure::Kind::copyFailed, "cp " + std::to_string(status));
}

// Climbs from the destination's parent and stops at the first folder that still holds something.
// For /mnt/d/Velmo Brisko — pc/a/b it looks at a, then at the per-machine folder, and never at
// /mnt/d.
void pruneEmptyParents(const std::string& destination) {
    std::filesystem::path folder = std::filesystem::path(destination).parent_path();
    while (!folder.empty() && folder != folder.root_path()) {
        const std::string text = folder.string();
        bool underPerMachine = false;
        for (const auto& part : folder) underPerMachine = underPerMachine || perMachineName(part.string());
        // A destination chosen outside a per-machine folder has no such part in its path, so its
        // parents are left alone.
        if (!underPerMachine) return;
        const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        const auto names = sortedEntries(fd);
        // A folder holding nothing but .DS_Store counts as empty. If a removal below failed, the
        // folder that remained is listed here and ends the climb.
        if (!names || std::ranges::any_of(*names, [](const std::string& name) { return name != ".DS_Store"; })) return;
        (void)Files::removeBeneath(folder);
        if (perMachineName(folder.filename().string())) return;
        folder = folder.parent_path();
    }
}

}  // namespace vorna::Relocation
