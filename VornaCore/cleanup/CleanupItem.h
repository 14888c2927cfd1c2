// Cleanup::Removal and Cleanup::Item: how an offered clean-up goes away, and the offer itself, with JSON forms.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

/// Stored as its case name.
enum class Removal {
    contents,  ///< empty each folder, keep the folder
    remove,    ///< "delete": remove each path with everything inside
    trash,     ///< move each path to the owner's trash
    command,   ///< a tool makes the item go away
    admin,     ///< needs administrator rights; the owner runs `command` in a terminal
};

/// "contents", "delete", "trash", "command" or "admin".
std::string_view name(Removal removal);
/// The removal named exactly `text`; absent for any other text.
std::optional<Removal> removalNamed(std::string_view text);

/// One offered clean-up; identified by `id`.
struct Item {
    std::string id;
    std::string title;
    std::string titleRu;
    std::vector<std::string> paths;     ///< absolute paths (a few finders use labels their removal understands)
    std::optional<std::int64_t> bytes;  ///< measured size; absent when not measured
    Removal removal = Removal::remove;
    std::string after;                  ///< what the owner loses or must redo afterwards
    std::string afterRu;
    bool recommended = false;
    std::optional<std::string> skipped;  ///< why the item is held back right now
    std::optional<std::string> skippedRu;
    std::optional<std::string> command;  ///< what the owner may run in a terminal instead

    /// One key per field; absent optionals left out; the removal as its case name.
    nlohmann::json toJson() const;
    /// Absent when a non-optional key is missing, a value has the wrong type or the removal is unknown.
    static std::optional<Item> fromJson(const nlohmann::json& json);
    bool operator==(const Item&) const = default;
};

}  // namespace vorna::Cleanup
