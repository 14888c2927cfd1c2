// InfoPlist: the property-list dictionary read with pugixml.
#include "VornaCore/base/InfoPlist.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/OpenBeneath.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstring>

namespace vorna::InfoPlist {

namespace {

// Reads the whole trimmed text or nothing: "12abc" leaves characters over and gives none, as do an
// empty text and a value outside the range of Number.
template <class Number>
std::optional<Number> number(std::string_view text) {
    // Kept in a local because `digits` is only a view and must not outlast the text it points
    // into.
    const std::string trimmed = Text::trimmed(text);
    std::string_view digits = trimmed;
    // from_chars takes a leading "-" but not a "+".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// A kind not handled here, or a number that does not read, ends as `std::monostate`. The key
// therefore stays in the dictionary, and a caller can tell "present but of another kind" from
// "absent".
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

/// The element following `key`; none when the dictionary is malformed there.
pugi::xml_node valueNode(const pugi::xml_node& key) {
    // Stray text between a key and its value is stepped over; only an element counts as the value.
    pugi::xml_node value = key.next_sibling();
    while (value && value.type() != pugi::node_element) value = value.next_sibling();
    // Two keys in a row mean the first has no value: in <key>a</key><key>b</key> the key "b" must
    // not be taken as the value of "a".
    if (!value || std::strcmp(value.name(), "key") == 0) return {};
    return value;
}

/// The <dict> element of a document's <plist>; none when the text is not one.
pugi::xml_node topDictionary(pugi::xml_document& document, std::string_view xml) {
    // The returned node is only a handle into `document`, so the caller owns the document and must
    // keep it alive while using the node.
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return {};
    // A missing <plist> gives a null node, whose type is not `node_element`, so the next check
    // covers that case too.
    const pugi::xml_node dict = document.child("plist").first_child();
    if (dict.type() != pugi::node_element || std::strcmp(dict.name(), "dict") != 0) return {};
    return dict;
}

// One key without a value voids the whole dictionary rather than just that entry. Keys inside a
// nested <dict> are not siblings of these and are not visited.
std::optional<Dictionary> dictionaryOf(const pugi::xml_node& dict) {
    Dictionary dictionary;
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        const pugi::xml_node value = valueNode(key);
        if (!value) return std::nullopt;
        // A repeated key overwrites the earlier entry, so the last one holds.
        dictionary.insert_or_assign(key.text().get(), valueOf(value));
    }
    return dictionary;
}

}  // namespace

std::optional<Dictionary> parse(std::string_view xml) {
    pugi::xml_document document;
    const pugi::xml_node dict = topDictionary(document, xml);
    if (!dict) return std::nullopt;
    return dictionaryOf(dict);
}

std::optional<Dictionary> parseNested(std::string_view xml, std::string_view name) {
    pugi::xml_document document;
    const pugi::xml_node dict = topDictionary(document, xml);
    // The dictionary built here is thrown away: it only proves that every top-level key has a
    // value, so a text `parse` refuses is refused here too.
    if (!dict || !dictionaryOf(dict)) return std::nullopt;
    std::optional<Dictionary> nested;
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        if (std::string_view(key.text().get()) != name) continue;
        // The last of repeated keys holds, as in `parse`.
        const pugi::xml_node value = valueNode(key);
        // A later repeat replaces the result even with none: a dictionary followed by a string
        // under the same name gives none.
        nested = std::strcmp(value.name(), "dict") == 0 ? dictionaryOf(value) : std::nullopt;
    }
    return nested;
}

std::optional<Dictionary> readNested(const std::filesystem::path& file, std::string_view key) {
    const auto text = Files::read(file);
    if (!text) return std::nullopt;
    return parseNested(*text, key);
}

std::optional<Dictionary> read(const std::filesystem::path& file) {
    const auto text = Files::read(file);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<Dictionary> readBundle(const std::filesystem::path& bundle) {
    // The bundle path is resolved just once; the steps below go through descriptors, so renaming
    // the bundle meanwhile cannot mix two bundles.
    const UniqueFd folder(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    const Files::Opened contents = Files::openBeneath(folder.get(), "Contents", {.folder = true});
    if (!contents.fd) return std::nullopt;
    // Non-blocking, as `Files::read` opens: a FIFO put in the file's place must not hang the reader.
    const UniqueFd plist(::openat(contents.fd.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // `O_NOFOLLOW` makes the open fail when "Info.plist" is itself a link, which ends here as
    // none.
    if (!plist) return std::nullopt;
    const auto text = Files::readOpened(plist.get(), largestBundlePlist);
    if (!text) return std::nullopt;
    return parse(*text);
}

// Nothing is converted: an integer or Boolean under `key` gives none, not its text.
std::optional<std::string> string(const Dictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

}  // namespace vorna::InfoPlist
