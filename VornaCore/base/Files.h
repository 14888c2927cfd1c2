// Files: whole-file reads and atomic whole-file replacement, the one way shared files are written.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::Files {

/// Who is to own a file written for another user (by root, say), so the file stays theirs.
struct Owner {
    uid_t user = 0;
    gid_t group = 0;
    bool operator==(const Owner&) const = default;
};

/// Replaces `path` with `bytes` in one step, so a reader sees the whole old file or the whole new one.
/// Missing parent folders are created. The bytes go to a hidden temporary file in the same folder (its name
/// never ends in ".json" or ".ics", so watchers and readers of the folder pass it by), are flushed to disk,
/// get exactly `mode` (the umask does not apply), and the temporary is then renamed over `path`.
/// On failure the temporary is gone, `path` is as it was, and the error names the path and the reason.
/// `beforeReplace`, when given, is the last check before the rename (for example that the target is still the
/// version a change was made from); its failure is returned as it is and nothing is replaced.
/// `owner`, when given, owns the new file (set before it takes the name, so no other file is ever changed).
Status atomicWrite(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                   const std::function<Status()>& beforeReplace = {}, const std::optional<Owner>& owner = std::nullopt);

/// Replaces `path` with `bytes` like `atomicWrite`, but only while it still holds `read`, the content a change
/// was made from (absent: there was no file). Where the file system exchanges two names in one step the new
/// file is swapped in and the content it displaced is compared with `read`; when another writer replaced the
/// file meanwhile, its version is swapped back, so no write in between is lost. Elsewhere the content is
/// compared just before the rename. The new file gets exactly `mode` and, when given, `owner`. False: the file
/// no longer held `read`, and the file is left as the other writer left it; an error: it could not be written.
/// `path` names the file itself, not a link to it.
Result<bool> replaceIfStill(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                            const std::optional<std::string>& read, const std::optional<Owner>& owner = std::nullopt);

enum class NewFile { created, nameTaken };

/// Writes `path` in one step like `atomicWrite`, but only where no entry of that name exists: `nameTaken`
/// leaves the existing entry and writes nothing. The folder must exist.
Result<NewFile> createNew(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                          const std::optional<Owner>& owner = std::nullopt);

/// The whole content of a regular file (links followed); absent when it cannot be opened or read (missing, a
/// folder, a FIFO or device, no permission) or holds more than `limit` bytes, when a limit is given: files of
/// outside programs are read with one, so that a huge file costs neither the time nor the memory.
std::optional<std::string> read(const std::filesystem::path& path, std::optional<std::size_t> limit = std::nullopt);

/// The rest of the content of `fd`, a regular file already open for reading, on the same terms as `read`: for
/// a reader that has checked what it opened (for example with O_NOFOLLOW and fstat) and must read that file,
/// not whatever the name holds by then.
std::optional<std::string> readOpened(int fd, std::optional<std::size_t> limit = std::nullopt);

/// Creates `folder` and any missing parents; the new ones get `mode` (less the umask).
/// Succeeds when the folder already exists.
Status createDirectories(const std::filesystem::path& folder, mode_t mode = 0777);

/// write(2) until every byte is out, retrying after signals; 0, or the errno of the failure.
int writeAll(int fd, std::string_view bytes);

/// Moves `from` (in the folder `fromFolder`) to `to` (in `toFolder`) without ever replacing an entry there:
/// EEXIST when `to` exists. renameat2(RENAME_NOREPLACE) where the file system offers it, else link and unlink
/// for a file (atomic too) and, for a folder, a check just before a plain rename. 0, or an errno.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);

/// Moves the damaged file `file` aside in its folder as its name plus ".damaged-" and the time of `now` in UTC
/// ("guard.json.damaged-20250301T093000Z"; "-2", "-3"… follow when that name is taken), so that nothing it held
/// is lost when a new file takes its place. The new location, or the reason it could not be moved.
Result<std::filesystem::path> keepAside(const std::filesystem::path& file, Date now);

/// The copies of `file` kept aside in its folder (its name plus ".damaged-" and a time), oldest first: the times
/// in the names sort as text.
std::vector<std::filesystem::path> keptAside(const std::filesystem::path& file);

/// What tells one version of a file from another without reading it: a replaced file has another inode,
/// a file changed in place another size or time stamp.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedNanos = 0;
    bool operator==(const Identity&) const = default;
};

/// The identity of the file at `path` (links followed); absent when it cannot be examined.
std::optional<Identity> identity(const std::filesystem::path& path);

/// File time stamps come from a coarse clock and some file systems keep whole seconds, so two versions
/// written within two seconds can carry the same identity. Caches keyed by identity trust only a settled
/// one: true when the file's last change lies more than two seconds in the past.
bool settled(const Identity& identity);

}  // namespace vorna::Files
