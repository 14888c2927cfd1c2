// BundleSwap: the app root's checks and lock, the copy from another file system, the exchange and the settling.
#include "VornaCore/module/BundleSwap.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/FolderNames.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/module/BundleSwapRecord.h"
#include "VornaCore/module/ModuleSettings.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorna::BundleSwap {

namespace {

std::string swapFailure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

/// The installed bundle's path without a trailing separator.
std::filesystem::path swapBundlePath(const std::filesystem::path& installed) {
    return installed.has_filename() ? installed : installed.parent_path();
}

/// A hidden sibling of the bundle named `name`: the name with a leading dot and `suffix`.
std::string besideName(std::string_view name, std::string_view suffix) {
    return "." + std::string(name) + std::string(suffix);
}

constexpr std::string_view incomingSuffix = ".new";
constexpr std::string_view backupSuffix = ".old";
// The record lies beside the bundle, in the app root: that folder passed `refusal` (no other user can put a
// record there), it is the one locked, and a record there follows its own root (the prefix's and
// ~/Applications each have theirs) and goes with it, where one in the user's state folder would have to be
// keyed by a path that can change.
constexpr std::string_view recordSuffix = ".swap";

using BundleSwapRecord::Entry;

/// Whether `group` is this user's own: named as the user and listing no member, as the group Debian gives every
/// user. A folder that such a group may write is still the user's alone; a shared primary group ("users") is not.
bool isPrivateGroup(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || (found->gr_mem != nullptr && found->gr_mem[0] != nullptr)) return false;
    const std::string groupName = found->gr_name;
    struct passwd account {};
    struct passwd* user = nullptr;
    while (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &user) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    return user != nullptr && groupName == user->pw_name;
}

std::optional<std::string> rootRefusal(const std::filesystem::path& folder, const struct stat& status,
                                       const ModuleScript::WritableCheck& isWritable) {
    if (!isWritable(folder)) return folder.string() + " is not writable";
    const bool ownedByUs = status.st_uid == ::geteuid() || status.st_uid == 0;
    const bool othersWrite = (status.st_mode & S_IWOTH) != 0;
    const bool groupWrites =
        (status.st_mode & S_IWGRP) != 0 && !(status.st_gid == ::getegid() && isPrivateGroup(status.st_gid));
    if (!ownedByUs || othersWrite || groupWrites) return folder.string() + " can be written by other users";
    return std::nullopt;
}

/// The app root held open, checked and locked against other replacements and settlings.
struct LockedRoot {
    UniqueFd fd;
    bool busy = false;  ///< another process holds the lock
};

Result<LockedRoot> lockRoot(const std::filesystem::path& root, const ModuleScript::WritableCheck& isWritable) {
    // The root's own path may pass links (~/Applications often is one); everything below it is reached from
    // this descriptor, so the checks hold for the very folder that is changed.
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Error{swapFailure("cannot open " + root.string(), errno)};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return Error{swapFailure("cannot examine " + root.string(), errno)};
    if (auto refused = rootRefusal(root, status, isWritable)) return Error{std::move(*refused)};
    // flock on the folder itself: no lock file is left in the app root, and the lock ends with its holder.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return LockedRoot{UniqueFd(), true};
        return Error{swapFailure("cannot lock " + root.string(), errno)};
    }
    return LockedRoot{std::move(fd), false};
}

std::optional<struct stat> entryStatus(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return status;
}

/// Removes the entry `name` of `root`, a folder with all it holds, when it is still `entry`; leaves any other.
Status removeIfSame(int root, const std::string& name, const Entry& entry) {
    const auto status = entryStatus(root, name);
    if (!status || Entry::of(*status) != entry) return {};
    return Files::removeBeneath(root, name);
}

std::string leftAlone(const std::filesystem::path& path) {
    return path.string() + " is left as it is: no update recorded it";
}

/// Settles the locked root: see `settle`. Gives what it left because nobody recorded it, as `settle` says it.
Result<std::vector<std::string>> settleLocked(int root, const std::filesystem::path& rootPath, std::string_view name) {
    const std::string installed(name);
    const std::string incoming = besideName(name, incomingSuffix);
    const std::string backup = besideName(name, backupSuffix);
    const std::string recordName = besideName(name, recordSuffix);
    std::vector<std::string> left;
    if (!entryStatus(root, installed)) {
        // Putting the backup back removes nothing, whoever made it.
        const auto kept = entryStatus(root, backup);
        if (kept && S_ISDIR(kept->st_mode)) {
            if (const int error = Files::renameNoReplace(root, backup.c_str(), root, installed.c_str()); error != 0) {
                return Error{swapFailure("cannot put back " + (rootPath / installed).string(), error)};
            }
        }
        // A bundle brought in but never put in place cannot be told whole from a copy cut short; without the
        // installed one it stays for a person to look at, and the record with it.
        if (!entryStatus(root, installed)) return left;
    }
    const auto stored = BundleSwapRecord::read(root, recordName);
    if (const auto leftover = entryStatus(root, incoming)) {
        if (stored && stored->record.owns(Entry::of(*leftover))) {
            if (Status removed = Files::removeBeneath(root, incoming); !removed) return removed.error();
        } else {
            left.push_back(leftAlone(rootPath / incoming));
        }
    }
    // Earlier updaters kept the replaced bundle here without a record: it cannot be told from a folder the user
    // keeps there, and with a bundle installed nothing needs it out of the way.
    if (entryStatus(root, backup)) left.push_back(leftAlone(rootPath / backup));
    if (stored) {
        if (Status removed = removeIfSame(root, recordName, stored->file); !removed) return removed.error();
    } else if (entryStatus(root, recordName)) {
        left.push_back(leftAlone(rootPath / recordName));
    }
    return left;
}

Status copyFileContent(int from, int to, const std::string& shown) {
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
        if (copied == 0) return {};
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return Error{swapFailure("cannot copy " + shown, errno)};
        }
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR) continue;
            return Error{swapFailure("cannot read " + shown, errno)};
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                return Error{swapFailure("cannot write " + shown, errno)};
            }
            done += written;
        }
    }
}

Status copyEntry(int fromParent, const std::string& fromName, int toParent, const std::string& toName,
                 const std::string& shown, const StepHook& step);

/// Copies what the folder `from` holds into the folder `to`, and then its permission bits.
Status copyFolderInto(int from, int to, mode_t permissions, const std::string& shown, const StepHook& step) {
    auto names = FolderNames::of(from, shown);
    if (!names) return names.error();
    for (const std::string& name : *names) {
        if (Status copied = copyEntry(from, name, to, name, shown + "/" + name, step); !copied) return copied;
    }
    if (::fchmod(to, permissions) != 0) return Error{swapFailure("cannot set the mode of " + shown, errno)};
    return {};
}

/// Copies the entry `fromName` of the folder `fromParent` to `toName` in `toParent`: folders, regular files
/// with their permission bits, and links as they are; never following a link.
Status copyEntry(int fromParent, const std::string& fromName, int toParent, const std::string& toName,
                 const std::string& shown, const StepHook& step) {
    struct stat status {};
    if (::fstatat(fromParent, fromName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error{swapFailure("cannot examine " + shown, errno)};
    }
    const mode_t permissions = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
        if (::mkdirat(toParent, toName.c_str(), 0700) != 0) return Error{swapFailure("cannot create " + shown, errno)};
        const UniqueFd from(::openat(fromParent, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const UniqueFd to(::openat(toParent, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from || !to) return Error{swapFailure("cannot open " + shown, errno)};
        return copyFolderInto(from.get(), to.get(), permissions, shown, step);
    }
    if (S_ISREG(status.st_mode)) {
        const UniqueFd from(::openat(fromParent, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!from) return Error{swapFailure("cannot open " + shown, errno)};
        UniqueFd to(::openat(toParent, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!to) return Error{swapFailure("cannot create " + shown, errno)};
        if (Status copied = copyFileContent(from.get(), to.get(), shown); !copied) return copied;
        if (::fchmod(to.get(), permissions) != 0) return Error{swapFailure("cannot set the mode of " + shown, errno)};
        if (to.reset() != 0) return Error{swapFailure("cannot write " + shown, errno)};
        if (step) step(Step::copying);
        return {};
    }
    if (S_ISLNK(status.st_mode)) {
        std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
        const ssize_t length = ::readlinkat(fromParent, fromName.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return Error{"cannot read the link " + shown};
        }
        target[static_cast<std::size_t>(length)] = '\0';
        if (::symlinkat(target.data(), toParent, toName.c_str()) != 0) {
            return Error{swapFailure("cannot create " + shown, errno)};
        }
        return {};
    }
    return Error{shown + " is neither a file, a folder nor a link"};
}

/// Records the folder that comes in at the incoming name before it can stand there.
using RecordIncoming = std::function<Status(const Entry& folder)>;

/// Brings `staged` (whose status is `stagedStatus`) to the incoming name in `root`: a rename on the same file
/// system, else a copy into a folder made and recorded first, whose source is then the folder given back in
/// `copiedFrom` (held open) for removal once the copy is in place.
Status bringIn(const std::filesystem::path& staged, const struct stat& stagedStatus, int root,
               const std::string& incoming, const std::filesystem::path& shown, const RecordIncoming& record,
               const StepHook& step, UniqueFd& copiedFrom) {
    struct stat rootStatus {};
    if (::fstat(root, &rootStatus) != 0) {
        return Error{swapFailure("cannot examine " + shown.parent_path().string(), errno)};
    }
    if (stagedStatus.st_dev == rootStatus.st_dev) {
        if (Status recorded = record(Entry::of(stagedStatus)); !recorded) return recorded;
        const int error = Files::renameNoReplace(AT_FDCWD, staged.c_str(), root, incoming.c_str());
        if (error == 0) return {};
        // Two mounts of one file system share a device number, yet a rename between them fails as EXDEV.
        if (error != EXDEV) {
            return Error{swapFailure("cannot move " + staged.string() + " to " + shown.string(), error)};
        }
    }
    UniqueFd stagedParent(::open(staged.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!stagedParent) return Error{swapFailure("cannot open " + staged.parent_path().string(), errno)};
    const UniqueFd from(
        ::openat(stagedParent.get(), staged.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return Error{swapFailure("cannot open " + staged.string(), errno)};
    if (::mkdirat(root, incoming.c_str(), 0700) != 0) {
        return Error{swapFailure("cannot create " + shown.string(), errno)};
    }
    const UniqueFd to(::openat(root, incoming.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {};
    if (!to || ::fstat(to.get(), &made) != 0) return Error{swapFailure("cannot open " + shown.string(), errno)};
    if (Status recorded = record(Entry::of(made)); !recorded) {
        static_cast<void>(removeIfSame(root, incoming, Entry::of(made)));
        return recorded;
    }
    if (Status copied = copyFolderInto(from.get(), to.get(), stagedStatus.st_mode & 07777, shown.string(), step);
        !copied) {
        return copied;
    }
    copiedFrom = std::move(stagedParent);
    return {};
}

}  // namespace

std::filesystem::path incomingPath(const std::filesystem::path& installed) {
    const std::filesystem::path bundle = swapBundlePath(installed);
    return bundle.parent_path() / besideName(bundle.filename().string(), incomingSuffix);
}

std::filesystem::path backupPath(const std::filesystem::path& installed) {
    const std::filesystem::path bundle = swapBundlePath(installed);
    return bundle.parent_path() / besideName(bundle.filename().string(), backupSuffix);
}

std::filesystem::path recordPath(const std::filesystem::path& installed) {
    const std::filesystem::path bundle = swapBundlePath(installed);
    return bundle.parent_path() / besideName(bundle.filename().string(), recordSuffix);
}

std::optional<std::string> refusal(const std::filesystem::path& folder, const ModuleScript::WritableCheck& isWritable) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return swapFailure("cannot examine " + folder.string(), errno);
    return rootRefusal(folder, status, isWritable);
}

Status replace(const std::filesystem::path& installed, const std::filesystem::path& staged,
               const ModuleScript::WritableCheck& isWritable, const StepHook& step) {
    const auto reached = [&step](Step point) {
        if (step) step(point);
    };
    const std::filesystem::path bundle = swapBundlePath(installed);
    const std::filesystem::path rootPath = bundle.parent_path();
    const std::string name = bundle.filename().string();
    const std::string incoming = besideName(name, incomingSuffix);
    const std::string recordName = besideName(name, recordSuffix);
    auto locked = lockRoot(rootPath, isWritable);
    if (!locked) return locked.error();
    if (locked->busy) return Error{"another update of " + bundle.string() + " is running"};
    const int root = locked->fd.get();
    reached(Step::locked);

    if (auto settled = settleLocked(root, rootPath, name); !settled) return settled.error();
    reached(Step::settled);
    const auto current = entryStatus(root, name);
    if (!current || !S_ISDIR(current->st_mode)) return Error{bundle.string() + " is not an installed bundle"};
    // A link would be moved as a link, and the installed path would then lead wherever it points.
    struct stat stagedStatus {};
    if (::lstat(staged.c_str(), &stagedStatus) != 0 || !S_ISDIR(stagedStatus.st_mode)) {
        return Error{staged.string() + " is not a bundle"};
    }
    // What settling left there nobody recorded: it is neither removed nor written over.
    for (const std::string& taken : {incoming, recordName}) {
        if (entryStatus(root, taken)) return Error{(rootPath / taken).string() + " is in the way: move it away"};
    }

    const std::filesystem::path incomingShown = rootPath / incoming;
    BundleSwapRecord::Record record{.incoming = {}, .replaced = Entry::of(*current)};
    std::optional<Entry> recordFile;
    const auto recordIncoming = [&](const Entry& folder) -> Status {
        record.incoming = folder;
        auto written = BundleSwapRecord::write(root, recordName, record, rootPath / recordName);
        if (!written) return written.error();
        recordFile = *written;
        reached(Step::recorded);
        return {};
    };
    // The record goes once no folder it names is left at the incoming name.
    const auto finish = [&](const Entry& leftover) {
        if (recordFile && removeIfSame(root, incoming, leftover)) {
            static_cast<void>(removeIfSame(root, recordName, *recordFile));
        }
    };
    UniqueFd copiedFrom;
    if (Status brought = bringIn(staged, stagedStatus, root, incoming, incomingShown, recordIncoming, step, copiedFrom);
        !brought) {
        finish(record.incoming);
        return brought;
    }
    reached(Step::incoming);
    // Whatever the staged path held by the time of the rename came in: only the recorded folder goes on.
    const auto brought = entryStatus(root, incoming);
    if (!brought || Entry::of(*brought) != record.incoming) {
        finish(record.incoming);
        return Error{staged.string() + " changed while it was moved to " + incomingShown.string()};
    }
    // The copy's bytes reach the disk before it becomes the installed bundle, so a power cut cannot leave an
    // installed bundle of empty files.
    ::syncfs(root);
    if (::renameat2(root, incoming.c_str(), root, name.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        finish(record.incoming);
        if (error == EINVAL) return Error{rootPath.string() + " cannot exchange two folders in one step"};
        return Error{swapFailure("cannot put " + incomingShown.string() + " in place", error)};
    }
    reached(Step::exchanged);
    // A copy's source is not needed any more; a rename left none.
    if (copiedFrom) {
        static_cast<void>(removeIfSame(copiedFrom.get(), staged.filename().string(), Entry::of(stagedStatus)));
    }
    finish(record.replaced);
    reached(Step::removed);
    return {};
}

Status settle(const std::filesystem::path& root, std::string_view name) {
    auto locked = lockRoot(root, ModuleScript::isWritable);
    if (!locked) return locked.error();
    if (locked->busy) return {};
    auto left = settleLocked(locked->fd.get(), root, name);
    if (!left) return left.error();
    if (left->empty()) return {};
    std::string said = left->front();
    for (std::size_t next = 1; next < left->size(); ++next) said += "; " + (*left)[next];
    return Error{std::move(said)};
}

bool needsSettling(const std::filesystem::path& root, std::string_view name) {
    struct stat status {};
    const auto stands = [&](std::string_view entry) { return ::lstat((root / entry).c_str(), &status) == 0; };
    return stands(besideName(name, recordSuffix)) ||
           (stands(besideName(name, backupSuffix)) && !stands(name));
}

void settleAtStart(std::string_view name, const std::filesystem::path& executable,
                   std::optional<std::string_view> home) {
    if (!home) {
        const char* variable = std::getenv("HOME");
        home = variable != nullptr ? variable : "";
    }
    // The program's path as the kernel resolved it ("/proc/self/exe" is a link to it); a plain path as it is.
    char resolved[4096];
    const ssize_t length = ::readlink(executable.c_str(), resolved, sizeof resolved);
    const std::filesystem::path program =
        length > 0 && static_cast<std::size_t>(length) < sizeof resolved
            ? std::filesystem::path(std::string(resolved, static_cast<std::size_t>(length)))
            : executable;
    std::vector<std::filesystem::path> roots;
    for (std::filesystem::path folder = program.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.filename().string().ends_with(".app")) {
            roots.push_back(folder.parent_path());
            break;
        }
    }
    if (roots.empty() && program.parent_path().filename() == "bin") {
        roots.push_back(program.parent_path().parent_path() / ModuleSettings::prefixAppRoot);
    }
    if (!home->empty()) roots.push_back(std::filesystem::path(*home) / "Applications");
    for (const std::filesystem::path& root : roots) {
        if (needsSettling(root, name)) static_cast<void>(settle(root, name));
    }
}

}  // namespace vorna::BundleSwap
