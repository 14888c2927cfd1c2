// MenuBarProfile: a fresh profile, and its JSON form both ways.
#include "VornaCore/menubar/MenuBarProfile.h"

#include "VornaCore/menubar/MenuBarJson.h"

#include <nlohmann/json.hpp>

namespace vorna {

// The random id is what tells two profiles with the same name and sections apart, since `==`
// compares the id as well.
MenuBarProfile MenuBarProfile::make(std::string name, std::map<std::string, MenuBarLayout::Section> sections) {
    return {UUID::random(), std::move(name), std::move(sections)};
}

nlohmann::json MenuBarProfile::toJson() const {
    auto keyed = nlohmann::json::object();
    // Sections are stored by name, the text that `read` hands to `sectionNamed` to get the same
    // value back.
    for (const auto& [key, section] : sections) keyed[key] = std::string(MenuBarLayout::sectionName(section));
    return {{"id", id.text()}, {"name", name}, {"sections", std::move(keyed)}};
}

// The checks run in the order id, name, sections, and the first failure is the one reported. The
// profile is put together only in the last line, so a half-read one never gets out.
Result<MenuBarProfile> MenuBarProfile::read(const nlohmann::json& value) {
    if (const auto checked = MenuBarJson::object(value, "profile"); !checked) return checked.error();
    const auto idText = MenuBarJson::required<std::string>(value, "id", "text");
    if (!idText) return idText.error();
    const auto id = UUID::parse(*idText);
    if (!id) return Error{"The value under \"id\" is not a UUID."};
    auto name = MenuBarJson::required<std::string>(value, "name", "text");
    if (!name) return name.error();
    const auto keyed =
        MenuBarJson::required<std::map<std::string, std::string>>(value, "sections", "an object of texts");
    if (!keyed) return keyed.error();
    std::map<std::string, MenuBarLayout::Section> sections;
    // An empty "sections" object skips the loop and gives a valid profile without sections; one
    // unknown section name rejects the whole profile.
    for (const auto& [key, text] : *keyed) {
        const auto section = MenuBarLayout::sectionNamed(text);
        if (!section) return Error{"\"" + text + "\" under \"sections\" names no section."};
        // The keys come out of a map and are therefore unique, so `emplace` never drops an entry
        // here.
        sections.emplace(key, *section);
    }
    return MenuBarProfile{*id, std::move(*name), std::move(sections)};
}

Result<MenuBarProfile> MenuBarProfile::decode(std::string_view text) {
    return MenuBarJson::decodeText<MenuBarProfile>(text, "profile",
                                                   [](const nlohmann::json& value) { return read(value); });
}

}  // namespace vorna
