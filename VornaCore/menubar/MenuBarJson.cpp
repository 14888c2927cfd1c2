// MenuBarJson: the shape test shared by the records' readers, and the search for a key an object repeats.
#include "VornaCore/menubar/MenuBarJson.h"

#include <set>
#include <vector>

namespace vorna::MenuBarJson {

namespace {

/// Follows the parser's events and stops at the first key an object already holds. Only objects keep a set;
/// arrays push an empty marker so that the sets stay matched to their levels.
class RepeatedKeyFinder {
public:
    using json = nlohmann::json;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        levels_.emplace_back();
        return true;
    }
    bool key(std::string& key) {
        if (levels_.empty() || levels_.back().insert(key).second) return true;
        repeated = key;
        return false;
    }
    bool end_object() {
        levels_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        levels_.emplace_back();
        return true;
    }
    bool end_array() {
        levels_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    std::optional<std::string> repeated;

private:
    std::vector<std::set<std::string>> levels_;
};

}  // namespace

Status object(const nlohmann::json& value, std::string_view record) {
    if (value.is_object()) return {};
    return Error{"The " + std::string(record) + " must be a JSON object."};
}

std::optional<std::string> repeatedKey(std::string_view text) {
    RepeatedKeyFinder finder;
    // The text was read whole already (within the reader's depth), so this pass meets no error but a repeat.
    nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
    return finder.repeated;
}

}  // namespace vorna::MenuBarJson
