// ShelfActions: what the shelf does with the files selected on it: zip them, name outputs that overwrite
// nothing, tell images, and find the recent screenshots. (The image actions that decode pictures live in the
// Qt-based image library beside the command line; they answer with the same values.)
//
// Every action answers a value: the file it wrote, or an `ActionError`; nothing is thrown. `compress` blocks its
// caller while the archiver runs; everything else runs on its caller's thread and holds no lock. Two actions
// that pick a free name at the same moment may pick the same one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorna::Shelf {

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

}  // namespace vorna::Shelf
