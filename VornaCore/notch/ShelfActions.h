// ShelfActions: what the shelf does with the files selected on it: zip them, name outputs that overwrite
// nothing, tell images, and find the recent screenshots. (The image actions that decode pictures live in the
// Qt-based image library beside the command line; they answer with the same values.)
//
// Every action answers a value: the file it wrote, or an `ActionError`; nothing is thrown. `compress` blocks its
// caller while the archiver runs; everything else runs on its caller's thread and holds no lock. Two actions
// that pick a free name at the same moment may pick the same one.
#pragma once

#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Xdg.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorna {

class Defaults;
class MimeTypes;

namespace Shelf {

/// Why an action wrote nothing.
struct ActionError {
    enum class Case {
        failed,            ///< it ran and failed; `text` says why
        nothing,           ///< no input, no usable image, or the image is already small enough
        differentFolders,  ///< the paths to zip do not all lie in one folder
    };
    Case which = Case::nothing;
    /// For `failed` only: "timeout", "cannot read", "cannot write" or the archiver's own error output.
    std::string text;

    static ActionError failed(std::string text) { return {Case::failed, std::move(text)}; }
    static ActionError nothing() { return {Case::nothing, {}}; }
    static ActionError differentFolders() { return {Case::differentFolders, {}}; }

    /// Why, as the command line tells it: "there is nothing to do", "the paths do not all lie in one folder",
    /// or `text` ("the action failed" when it is empty).
    std::string reason() const;

    bool operator==(const ActionError&) const = default;
};

/// The file an action wrote, or why it wrote none.
using ActionResult = std::variant<std::filesystem::path, ActionError>;

/// Whether `path` names an entry of the file system, file, folder or link alike (a dangling link counts, so
/// that no name it holds is ever handed out as free).
bool onDisk(const std::string& path);

/// `text` as one word of the POSIX shell: unchanged when it is not empty and made only of
/// "A-Za-z0-9/._-+=:,@%", else in single quotes with each "'" written as '\''.
std::string shellQuoted(std::string_view text);

/// `file` when `exists` says its path is free; else the first free "base N.ext" (or "base N" without an
/// extension) for N = 2 … 999 in the same folder, the extension being what follows the name's last dot; when
/// all are taken, an untested random UUID name with the same extension.
std::filesystem::path freeURL(const std::filesystem::path& file,
                              const std::function<bool(const std::string&)>& exists = onDisk);

/// Whether `path`'s extension names an image type of the shared-mime-info database in `roots` (see
/// `MimeTypes`). Reads the database on every call: callers that ask about many paths read a `MimeTypes` once.
bool isImage(std::string_view path, const std::vector<std::filesystem::path>& roots);
bool isImage(std::string_view path);

/// What `compress` runs, and how.
struct Archiver {
    std::string shell = "/bin/sh";
    std::string zip = "/usr/bin/zip";  ///< Info-ZIP's zip, from Debian's package of that name
    double limit = 600;                ///< seconds
    /// Runs a tool; the bounded runner, or a fake in tests.
    using Runner =
        std::function<Bounded::Result(const std::string& tool, const std::vector<std::string>& arguments, double seconds)>;
    Runner run = [](const std::string& tool, const std::vector<std::string>& arguments, double seconds) {
        return Bounded::run(tool, arguments, seconds);
    };
};

/// The shell's text of `compress`: into the folder of its first argument, then the archiver with the rest.
inline constexpr std::string_view compressScript = "cd \"$1\" && shift && exec \"$@\"";

/// Zips `paths`, which must all lie in one folder, into a new archive there: "<name>.zip" for one path (its
/// name without the extension), "Archive.zip" for more, under `freeURL`. Each entry is archived under its own
/// name, folders recursively and links as links. `nothing` for no paths (or the root), `differentFolders`
/// with nothing run, `failed` with "timeout" or the archiver's error output (else the last line of its output,
/// where Info-ZIP writes its errors); on failure no archive is left. Names that are UTF-8 are marked so.
ActionResult compress(const std::vector<std::string>& paths, const Archiver& archiver = {});

/// The key of the host suite that names the folder screenshots are saved to ("~" for the home folder).
inline constexpr std::string_view screenshotFolderKey = "screenshotFolder";

/// Where the desktop saves screenshots: the suite's `screenshotFolderKey` when it names an absolute folder
/// (a leading "~" expanded); else the pictures folder's "Screenshots" when that is a folder (GNOME's and KDE's
/// place); else the desktop folder.
std::filesystem::path screenshotFolder(const Defaults& suite, const std::filesystem::path& home = Xdg::home(),
                                       const std::filesystem::path& configHome = Xdg::configHome());

/// Whether the file at a path was made by a screenshot tool. Asked only while the recent screenshots are
/// walked, newest first, until enough are taken.
using ScreenshotMark = std::function<bool(const std::filesystem::path& file)>;

/// The keys of the host suite that say what marks a screenshot.
inline constexpr std::string_view screenshotAttributeKey = "screenshotAttribute";
inline constexpr std::string_view screenshotNamesKey = "screenshotNames";
/// The extended attribute (in the user namespace) that marks a screen capture.
inline constexpr std::string_view defaultScreenshotAttribute = "com.apple.metadata:kMDItemIsScreenCapture";
/// The names GNOME, KDE Spectacle and Xfce give their screenshots, as ICU patterns.
std::vector<std::string> defaultScreenshotNames();

/// The suite's attribute name, when it is a usable one (not empty, no NUL), else the default.
std::string screenshotAttribute(const Defaults& suite);
/// The suite's name patterns when the key holds a list, else the defaults.
std::vector<std::string> screenshotNames(const Defaults& suite);

/// The mark of Linux: the file carries "user." + `attribute` with a value of at least one byte (no tool sets
/// it here, but a copy from the other system keeps it), or its name matches one of `names` in any case.
/// Patterns that do not compile are passed over.
ScreenshotMark screenshotMark(std::string_view attribute, const std::vector<std::string>& names);
/// The same with the suite's settings.
ScreenshotMark screenshotMark(const Defaults& suite);

/// The newest screenshots in `folder`, newest first, at most `limit` (none for 0 or less): its direct entries,
/// hidden ones left out, that are regular files (links are not followed), images by `types`, created
/// (born, where the file system tells; else last modified) less than a day before `now` and no later than
/// a minute after it, and that `mark` accepts. Empty when the folder cannot be read.
std::vector<std::filesystem::path> recentScreenshots(const std::filesystem::path& folder, Date now, std::int64_t limit,
                                                     const ScreenshotMark& mark, const MimeTypes& types);

}  // namespace Shelf

}  // namespace vorna
