// OutsideJson: numbers kept as their text through nlohmann's tree builder, and put back when written.
#include "VornaCore/integration/OutsideJson.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Random.h"

#include <nlohmann/json.hpp>

namespace vorna::OutsideJson {

namespace {

/// Starts the string that holds a number's text: a NUL and a random word of this process, which no text of
/// another program holds but by guessing it.
const std::string& numberMark() {
    static const std::string mark = std::string(1, '\0') + Random::hex(16) + ":";
    return mark;
}

/// The mark as `Json::write` writes it, after the string's opening quote.
const std::string& writtenMark() {
    static const std::string mark = "\"\\u0000" + numberMark().substr(1);
    return mark;
}

/// nlohmann's tree builder with numbers as text and the depth bound of `Json::parse`.
class Builder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
    explicit Builder(nlohmann::json& result) : Base(result, false) {}

    bool number_float(nlohmann::json::number_float_t, const std::string& text) {
        // The reader puts the locale's decimal point in the text; JSON has only ".".
        std::string held = numberMark();
        for (const char character : text) {
            const bool kept = (character >= '0' && character <= '9') || character == '-' || character == '+' ||
                              character == 'e' || character == 'E';
            held += kept ? character : '.';
        }
        return Base::string(held);
    }
    bool start_object(std::size_t count) { return ++depth_ <= Json::deepestWritten && Base::start_object(count); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t count) { return ++depth_ <= Json::deepestWritten && Base::start_array(count); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

private:
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<nlohmann::json> read(std::string_view text) {
    nlohmann::json value;
    Builder builder(value);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return value;
}

Result<std::string> write(const nlohmann::json& value) {
    auto text = Json::write(value, {.escapeSlashes = false, .pretty = true});
    if (!text) return text.error();
    const std::string& mark = writtenMark();
    std::string result;
    result.reserve(text->size() + 1);
    std::size_t at = 0;
    for (std::size_t found = text->find(mark); found != std::string::npos; found = text->find(mark, at)) {
        // A number's text holds no quote, so the string ends at the next one.
        const std::size_t digits = found + mark.size();
        const std::size_t end = text->find('"', digits);
        result.append(*text, at, found - at);
        result.append(*text, digits, end - digits);
        at = end + 1;
    }
    result.append(*text, at);
    result.push_back('\n');
    return result;
}

}  // namespace vorna::OutsideJson
