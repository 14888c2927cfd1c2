// Uninstall::Leftover: one file or folder an app left behind in the Library, and its JSON form.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::Uninstall {

/// Identified by `path`; equality takes all four fields.
struct Leftover {
    std::string path;                  ///< as the search built it, not standardised
    std::string folder;                ///< the Library sub-folder it was found in ("Preferences/ByHost", ...)
    std::optional<std::int64_t> bytes; ///< measured size; absent when not measured or not measurable
    bool byName = false;               ///< found only by the bundle's display name, so not preselected

    const std::string& id() const { return path; }

    /// {"path", "folder", "byName"} and "bytes" when measured.
    nlohmann::json toJson() const;
    /// Needs every key but "bytes" (which may be missing or null); other keys are ignored.
    static std::optional<Leftover> fromJson(const nlohmann::json& json);

    bool operator==(const Leftover&) const = default;
};

}  // namespace vorna::Uninstall
