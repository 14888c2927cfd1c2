// MenuBarProfile: a named arrangement of the menu bar's icons, the section of each icon key, and its JSON form.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/base/UUID.h"
#include "VornaCore/menubar/MenuBarLayout.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>

namespace vorna {

struct MenuBarProfile {
    UUID id;
    std::string name;
    std::map<std::string, MenuBarLayout::Section> sections;  ///< by `MenuBarLayout::Icon::key`

    /// A new profile with a fresh random id.
    static MenuBarProfile make(std::string name, std::map<std::string, MenuBarLayout::Section> sections);

    /// {"id": "E621E1F8-...", "name": ..., "sections": {"key": "shown", ...}}
    nlohmann::json toJson() const;
    /// The profile held by `value`: "id" (a UUID in either case), "name" and "sections" must all be there with
    /// their types and every section must be one of the three names, else nothing is read and the error says why.
    static Result<MenuBarProfile> read(const nlohmann::json& value);
    /// `read` of the JSON text.
    static Result<MenuBarProfile> decode(std::string_view text);

    bool operator==(const MenuBarProfile&) const = default;
};

}  // namespace vorna
