// InfoPlist: reading the top-level dictionary of an app bundle's XML property list ("Contents/Info.plist").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorna::InfoPlist {

/// A value of the top-level dictionary. Arrays, dictionaries, dates and data are kept only as "some other
/// value" (`std::monostate`): no reader of bundles needs them.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool>;
using Dictionary = std::map<std::string, Value, std::less<>>;

/// The top-level dictionary of an XML property list (a <plist> element holding a <dict>); none when the text
/// is not one. An <integer> that does not read as a decimal 64-bit integer, or a <real> that does not read as
/// a number, counts as another value.
std::optional<Dictionary> parse(std::string_view xml);

/// The dictionary held under `key` in the top-level dictionary, read as `parse` reads the top level; none when
/// the text is not a property list, the key is absent or its value is no dictionary.
std::optional<Dictionary> parseNested(std::string_view xml, std::string_view key);

/// `parseNested` of the file; none when it cannot be read.
std::optional<Dictionary> readNested(const std::filesystem::path& file, std::string_view key);

/// `parse` of the file; none when it cannot be read.
std::optional<Dictionary> read(const std::filesystem::path& file);

/// The largest "Contents/Info.plist" `readBundle` takes; a real one holds a few kilobytes.
inline constexpr std::size_t largestBundlePlist = 1024 * 1024;

/// The bundle's "Contents/Info.plist", reached from the bundle folder through no link (the bundle's own path may
/// pass links) and read only when it is a file of at most `largestBundlePlist` bytes: a bundle is often
/// someone else's, and its files may point anywhere or be of any size.
std::optional<Dictionary> readBundle(const std::filesystem::path& bundle);

/// The string under `key`; none when absent or of another kind.
std::optional<std::string> string(const Dictionary& dictionary, std::string_view key);

}  // namespace vorna::InfoPlist
