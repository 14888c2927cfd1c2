// DesktopEntry: the little of a freedesktop desktop entry that names an app: its untranslated Name= and Exec=.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::DesktopEntry {

/// Values of the "[Desktop Entry]" group. Localised keys ("Name[de]") are not read: names are compared with
/// configured names, which are untranslated.
struct Entry {
    std::string name;  ///< Name=; empty when the group has none
    std::string exec;  ///< Exec=; empty when the group has none

    bool operator==(const Entry&) const = default;
};

/// The entry in `text`; absent when it has no "[Desktop Entry]" group.
std::optional<Entry> parse(std::string_view text);

/// The entry in the file at `path`; absent when it cannot be read or has no such group.
std::optional<Entry> read(const std::filesystem::path& path);

/// The value of `key` in the group `group` ("Application" for "[Application]") of a text in the same key-file
/// form (Flatpak's instance file is one), with the value escapes (\s \n \t \r \\) resolved. The first of a
/// key given twice counts; absent when the group or the key is missing.
std::optional<std::string> value(std::string_view text, std::string_view group, std::string_view key);

/// The program of an Exec= command line: its first argument, unquoted ("\"/opt/My App/app\" %U" gives
/// "/opt/My App/app"). Empty for an empty command line or an unterminated quote.
std::string program(std::string_view exec);

}  // namespace vorna::DesktopEntry
