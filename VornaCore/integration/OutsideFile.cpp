// OutsideFile: bounded reads, links written through, files that may not be edited, owners, copies and hook entries.
#include "VornaCore/integration/OutsideFile.h"

#include "VornaCore/base/Json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vorna::OutsideFile {

namespace fs = std::filesystem;

namespace {

/// The owner of `folder`, or of the nearest folder above it that exists.
std::optional<Files::Owner> folderOwner(fs::path folder) {
    // Climbs one folder at a time until a stat succeeds. With only /home/a present, /home/a/x/y
    // misses twice and then gives the owner of /home/a. The root, or a relative path used up to
    // nothing, ends the climb without an owner.
    for (;;) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) == 0) return Files::Owner{status.st_uid, status.st_gid};
        if (!folder.has_relative_path() || folder.parent_path() == folder) return std::nullopt;
        folder = folder.parent_path();
    }
}

}  // namespace

std::optional<fs::path> linkEnd(const fs::path& path) {
    constexpr int mostLinks = 40;
    fs::path at = path;
    // The `<=` allows 41 looks: after 40 links have been followed, one look is left to see that
    // the last destination is no link itself.
    for (int hop = 0; hop <= mostLinks; ++hop) {
        struct stat status {};
        // A name that cannot be examined also ends the chain, so a dangling link yields its
        // missing destination, the place where a new file belongs.
        if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
        std::error_code error;
        const fs::path destination = fs::read_symlink(at, error);
        if (error) return at;
        // The joined path is not normalised: a link /a/b to "../c" gives /a/../c, which the system
        // resolves at the next look.
        at = destination.is_absolute() ? destination : at.parent_path() / destination;
    }
    return std::nullopt;
}

Found find(const fs::path& path) {
    Found found{.target = path};
    const auto end = linkEnd(path);
    if (!end) {
        found.refusal = "its links lead round in a loop";
        return found;
    }
    found.target = *end;
    const bool root = ::geteuid() == 0;
    struct stat status {};
    // Only ENOENT counts as absent. After another error, such as a folder that may not be
    // searched, the path must not pass for a file still to be made.
    if (::stat(found.target.c_str(), &status) == 0 || errno != ENOENT) {
        found.exists = true;
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644, fit to be given
        // to the replacement file.
        found.mode = status.st_mode & 07777;
        if (root) found.owner = Files::Owner{status.st_uid, status.st_gid};
        found.bytes = Files::read(found.target, limit);
        if (!found.bytes) {
            found.refusal = "it is no regular file of at most 16 MB that can be read";
        } else if ((found.mode & S_IWUSR) == 0 || ::access(found.target.c_str(), W_OK) != 0) {
            // Root may write any file: its owner's own permissions tell whether it is meant to be changed.
            found.refusal = "it is read-only";
        }
        return found;
    }
    // Reached only when nothing is at the target. A plain path may lack its folder, since
    // `makeFolder` can create it, but a dangling link into a missing folder is refused.
    if (found.target != path) {
        std::error_code error;
        if (!fs::is_directory(found.target.parent_path(), error)) {
            found.refusal = "it links to " + found.target.string() + ", in a folder that does not exist";
        }
    }
    if (root) found.owner = folderOwner(found.target.parent_path());
    return found;
}

std::optional<nlohmann::json> object(std::string_view bytes) {
    auto value = Json::parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

nlohmann::json objectOrEmpty(const fs::path& path) {
    // Looks at the bytes and not at the refusal, so a read-only file, which may not be edited,
    // still gives its object.
    const auto found = find(path);
    auto value = found.bytes ? object(*found.bytes) : std::nullopt;
    return value ? std::move(*value) : nlohmann::json::object();
}

nlohmann::json objectAt(const nlohmann::json& object, std::string_view key) {
    // nlohmann's `find` gives `end()` for a value that is no object, so `object` itself may be of
    // another type and the fallback still holds.
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : nlohmann::json::object();
}

std::string stringAt(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool holdsEntry(const nlohmann::json& group, const EntryTest& ours) {
    if (!group.is_object()) return false;
    const auto entries = group.find("hooks");
    return entries != group.end() && entries->is_array() && std::any_of(entries->begin(), entries->end(), ours);
}

bool removeEntries(nlohmann::json& groups, const EntryTest& ours) {
    // Tested before anything is moved: on false, `groups` is exactly as it was.
    if (!groups.is_array() || std::none_of(groups.begin(), groups.end(), [&ours](const nlohmann::json& group) {
            return holdsEntry(group, ours);
        })) {
        return false;
    }
    auto kept = nlohmann::json::array();
    for (auto& group : groups) {
        if (holdsEntry(group, ours)) {
            // `holdsEntry` has just proved that "hooks" is there and a list, so `[]` adds no key
            // here.
            auto& entries = group["hooks"];
            auto rest = nlohmann::json::array();
            for (auto& entry : entries) {
                // `ours` has to judge the entry before the move empties it. It also sees entries
                // more than once, so it must answer the same each time.
                if (!ours(entry)) rest.push_back(std::move(entry));
            }
            // A group that held only entries of ours was ours; one that keeps another program's stays.
            if (rest.empty()) continue;
            // Only the list is replaced; the group's other keys stay. With one entry of ours and
            // one of another program, the list shrinks to the other one.
            entries = std::move(rest);
        }
        kept.push_back(std::move(group));
    }
    groups = std::move(kept);
    return true;
}

void keepCopy(const fs::path& copy, std::string_view bytes, mode_t mode, const std::optional<Files::Owner>& owner) {
    (void)Files::createNew(copy, bytes, mode, owner);
}

Status makeFolder(const fs::path& folder, const std::optional<Files::Owner>& owner) {
    std::vector<fs::path> missing;
    // Noted before the creation, as afterwards new folders could not be told from old ones. The
    // walk stops at the first name that exists, so no older folder changes its owner.
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) == 0 || errno != ENOENT) break;
        missing.push_back(at);
    }
    if (auto made = Files::createDirectories(folder); !made) return made;
    if (owner) {
        // Never followed: a link put in place of a new folder is not handed over.
        for (const auto& each : missing) (void)::lchown(each.c_str(), owner->user, owner->group);
    }
    return {};
}

}  // namespace vorna::OutsideFile
