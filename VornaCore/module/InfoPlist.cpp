// InfoPlist: the property-list dictionary read with pugixml.
#include "VornaCore/module/InfoPlist.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Text.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>

namespace vorna::InfoPlist {

namespace {

// Gives a value only when the whole trimmed text is a number that fits the type: " +42 " gives 42,
// while "12px", an empty text and an out-of-range number give none.
template <class Number>
std::optional<Number> number(std::string_view text) {
    const std::string trimmed = Text::trimmed(text);
    std::string_view digits = trimmed;
    // from_chars takes a leading "-" but not a "+".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops without an error at the first character that doesn't fit, so the check of
    // `end` is what turns "12px" away.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// Element kinds not listed here, such as dates, arrays and nested dictionaries, and numbers that
// fail to parse become monostate, so their keys still appear in the dictionary.
Value valueOf(const pugi::xml_node& node) {
    const std::string_view kind = node.name();
    const char* text = node.text().get();
    if (kind == "string") return std::string(text);
    if (kind == "true") return true;
    if (kind == "false") return false;
    if (kind == "integer") {
        if (auto value = number<std::int64_t>(text)) return *value;
    } else if (kind == "real") {
        if (auto value = number<double>(text)) return *value;
    }
    return std::monostate{};
}

}  // namespace

std::optional<Dictionary> parse(std::string_view xml) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return std::nullopt;
    // parse_default leaves out comments and whitespace-only text, so in an indented file the first
    // child is still the dict element.
    const pugi::xml_node dict = document.child("plist").first_child();
    if (dict.type() != pugi::node_element || std::strcmp(dict.name(), "dict") != 0) return std::nullopt;
    Dictionary dictionary;
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        pugi::xml_node value = key.next_sibling();
        while (value && value.type() != pugi::node_element) value = value.next_sibling();
        // A key without a value rejects the whole file, so a key directly followed by another key
        // never takes it as its value.
        if (!value || std::strcmp(value.name(), "key") == 0) return std::nullopt;
        // When a key occurs twice, the later value wins.
        dictionary.insert_or_assign(key.text().get(), valueOf(value));
    }
    return dictionary;
}

std::optional<Dictionary> read(const std::filesystem::path& file) {
    const auto text = Files::read(file);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<Dictionary> readBundle(const std::filesystem::path& bundle) {
    return read(bundle / "Contents" / "Info.plist");
}

// Absent for a missing key and for a value of another type alike; an integer 7 is not turned into
// "7".
std::optional<std::string> string(const Dictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

}  // namespace vorna::InfoPlist
