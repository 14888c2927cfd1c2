// Cleanup::treat: removal beneath home through descriptors, never by path.
#include "VornaCore/cleanup/CleanupRemoval.h"

#include "VornaCore/base/FolderNames.h"
#include "VornaCore/base/OpenBeneath.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Trash.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupSafety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorna::Cleanup {

namespace {

std::string removalReason(const Error& error) {
    return error.errnum != 0 ? std::string(std::strerror(error.errnum)) : error.message;
}

/// An opened folder, or the line saying why it could not be opened.
struct RemovalFolder {
    UniqueFd fd;
    std::string failure;
};

/// Whether a component of `relative` below the folder `homeFd` is a link; only to word a refusal, since a
/// folder opened without following links reports a link as its last component as "not a directory".
bool removalHoldsLink(int homeFd, const std::string& relative) {
    for (std::size_t end = relative.find('/'); ; end = relative.find('/', end + 1)) {
        struct stat status {};
        const std::string prefix = relative.substr(0, end);
        if (::fstatat(homeFd, prefix.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISLNK(status.st_mode)) return true;
        if (end == std::string::npos) return false;
    }
}

/// The folder `relative` below home (home itself when empty), opened as a folder. Links are refused on the whole
/// way, and so is leaving home: such a refusal reads as the safety test's.
RemovalFolder removalOpenFolder(int homeFd, const std::string& relative, const std::string& path) {
    RemovalFolder opened;
    if (relative.empty()) {
        opened.fd = UniqueFd(::fcntl(homeFd, F_DUPFD_CLOEXEC, 0));
        if (!opened.fd) opened.failure = path + ": " + std::strerror(errno);
        return opened;
    }
    auto result = Files::openBeneath(homeFd, relative, {.folder = true});
    if (result.fd) {
        opened.fd = std::move(result.fd);
    } else if (result.error == ELOOP || result.error == EXDEV || result.error == EINVAL ||
               (result.error == ENOTDIR && removalHoldsLink(homeFd, relative))) {
        opened.failure = refusal(path);
    } else {
        opened.failure = path + ": " + std::strerror(result.error);
    }
    return opened;
}

void removalEmptyFolder(int folder, const std::string& path, const Context& context, std::vector<std::string>& errors) {
    const auto names = FolderNames::of(folder, path);
    if (!names) {
        errors.push_back(path + ": " + removalReason(names.error()));
        return;
    }
    for (const std::string& name : *names) {
        const auto removed = Files::detail::removeBeneath(folder, name, context.beforeOpenFolder);
        if (!removed) errors.push_back(path + "/" + name + ": " + removalReason(removed.error()));
    }
}

}  // namespace

std::vector<std::string> treat(Removal removal, const std::string& path, const Context& context) {
    if (removal == Removal::command || removal == Removal::admin) return {};
    if (!isSafePath(path, context)) return {refusal(path)};
    if (context.afterSafetyTest) context.afterSafetyTest(path);

    const std::string standard = standardizedPath(path, context);
    const std::string relative = standard.substr(context.home.size() + 1);
    const UniqueFd home(::open(context.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home) return {path + ": " + std::strerror(errno)};

    if (removal == Removal::contents) {
        auto folder = removalOpenFolder(home.get(), relative, path);
        if (!folder.fd) return {folder.failure};
        std::vector<std::string> errors;
        removalEmptyFolder(folder.fd.get(), path, context, errors);
        return errors;
    }

    const auto slash = relative.rfind('/');
    const std::string parentRelative = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    auto parent = removalOpenFolder(home.get(), parentRelative, path);
    if (!parent.fd) return {parent.failure};
    if (removal == Removal::remove) {
        const auto removed = Files::detail::removeBeneath(parent.fd.get(), name, context.beforeOpenFolder);
        if (!removed) return {path + ": " + removalReason(removed.error())};
        return {};
    }
    const auto moved = Trash::move(parent.fd.get(), name, standard,
                                   context.dataHome.empty() ? Trash::defaultDataHome() : std::filesystem::path(context.dataHome),
                                   context.now());
    if (!moved) return {path + ": " + removalReason(moved.error())};
    return {};
}

}  // namespace vorna::Cleanup
