// MimeTypes: the file-name part of the freedesktop shared-mime-info database ("mime/globs2" and
// "mime/subclasses"), which is how Linux tells a file's type from its extension.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// The "*.ext" globs and the type tree of one or more database folders. A plain value, read once and asked
/// many times; safe to share between threads once made.
class MimeTypes {
public:
    /// The folders whose "mime" folder holds the database, most important first: $XDG_DATA_HOME (else
    /// ~/.local/share), then each absolute folder of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
    static std::vector<std::filesystem::path> roots();

    /// The database of `roots` ("<root>/mime/globs2" and "<root>/mime/subclasses" of each); missing or
    /// unreadable files add nothing.
    static MimeTypes read(const std::vector<std::filesystem::path>& roots = MimeTypes::roots());

    /// Adds the lines of one "globs2" text ("weight:type:glob[:flags]") and one "subclasses" text ("type
    /// parent"). Only globs of the form "*.ext" with no further wildcard count; comments, malformed lines and
    /// other globs are passed over. An earlier text wins over a later one at equal weight.
    void add(std::string_view globs2, std::string_view subclasses);

    /// The type of the highest-weighted glob for `extension` (without the dot): a glob with the "cs" flag
    /// matches only in its own case, the others in any case. Absent for an empty or unknown extension.
    std::optional<std::string> type(std::string_view extension) const;

    /// Whether `type`, or a type it descends from, lies under "image/".
    bool isImage(std::string_view type) const;

    /// Whether the extension of the last component of `path` (what follows its last dot; none for a name that
    /// starts with its only dot or ends in one) names an image type.
    bool isImagePath(std::string_view path) const;

private:
    struct Glob {
        std::string type;
        int weight = 0;
    };
    /// Keyed by the exact extension ("cs" globs) and by the case-folded one (the others).
    std::map<std::string, Glob, std::less<>> exact_;
    std::map<std::string, Glob, std::less<>> folded_;
    std::map<std::string, std::set<std::string>, std::less<>> parents_;
};

}  // namespace vorna
