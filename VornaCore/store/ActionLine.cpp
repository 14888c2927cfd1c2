// ActionLine: an action's JSON form, and reading a log line quickly when it is in the form the store writes.
#include "VornaCore/store/ActionLine.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vorna::VornaStore {
namespace {

constexpr auto dateForm = Json::DateForm::iso8601;

/// The six keys of an action, in the order of `Fields`.
constexpr std::array<std::string_view, 6> keys{"date", "actor", "kind", "pid", "name", "detail"};

/// The members of an action's object by key; null where a key is missing.
using Fields = std::array<const nlohmann::json*, keys.size()>;

std::optional<Action> assemble(const Fields& fields) {
    const nlohmann::json null;
    const auto field = [&](std::size_t index) -> const nlohmann::json& {
        return fields[index] ? *fields[index] : null;
    };
    auto date = Json::decodeDate(field(0), dateForm);
    auto actor = Json::as<std::string>(field(1));
    auto kind = Json::as<std::string>(field(2));
    auto pid = Json::as<std::int32_t>(field(3));
    auto name = Json::as<std::string>(field(4));
    auto detail = Json::as<std::string>(field(5));
    if (!date || !actor || !kind || !pid || !name || !detail) return std::nullopt;
    return Action{*date, std::move(*actor), std::move(*kind), *pid, std::move(*name), std::move(*detail)};
}

/// A quick reading of a log line in the form the store writes: one flat object whose values are integers or
/// ASCII strings with the short escapes. The tail reader decodes hundreds of lines per call, and the general
/// parser spends most of that time building values that are then thrown away. Anything outside this form is
/// declined (absent), and the general parser decides; what is accepted reads exactly as the general parser
/// reads it.
class PlainLine {
public:
    explicit PlainLine(std::string_view text) : text_(text) {}

    /// The members of the six keys; absent when the line is not in the plain form.
    std::optional<Fields> read() {
        space();
        if (!take('{')) return std::nullopt;
        space();
        if (!take('}')) {
            do {
                space();
                std::string key;
                if (!take('"') || !string(key)) return std::nullopt;
                space();
                if (!take(':')) return std::nullopt;
                space();
                nlohmann::json value;
                if (!scalar(value)) return std::nullopt;
                // A repeated key keeps its last value, as in the general parser.
                const auto found = std::find(keys.begin(), keys.end(), key);
                if (found != keys.end()) {
                    const auto index = static_cast<std::size_t>(found - keys.begin());
                    values_[index] = std::move(value);
                    seen_[index] = true;
                }
                space();
            } while (take(','));
            if (!take('}')) return std::nullopt;
        }
        space();
        if (at_ != text_.size()) return std::nullopt;
        Fields fields{};
        for (std::size_t index = 0; index < keys.size(); ++index) {
            if (seen_[index]) fields[index] = &values_[index];
        }
        return fields;
    }

private:
    bool take(char expected) {
        if (at_ < text_.size() && text_[at_] == expected) {
            ++at_;
            return true;
        }
        return false;
    }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                      text_[at_] == '\r')) {
            ++at_;
        }
    }

    /// Printable ASCII that stands for itself inside a string.
    static bool plain(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    }

    /// The rest of a string after its opening quote.
    bool string(std::string& out) {
        while (at_ < text_.size()) {
            const std::size_t run = at_;
            while (at_ < text_.size() && plain(text_[at_])) ++at_;
            out.append(text_.substr(run, at_ - run));
            if (at_ == text_.size()) return false;
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\' || at_ == text_.size()) return false;
            switch (text_[at_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: return false;
            }
        }
        return false;
    }

    bool scalar(nlohmann::json& value) {
        if (take('"')) {
            std::string text;
            if (!string(text)) return false;
            value = std::move(text);
            return true;
        }
        // Integers only: "-0", fractions and exponents are left to the general parser.
        const std::size_t start = at_;
        const bool negative = take('-');
        if (at_ == text_.size() || text_[at_] < '0' || text_[at_] > '9') return false;
        if (text_[at_] == '0' && (negative || (at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9'))) {
            return false;
        }
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, number);
        if (error != std::errc() || end != text_.data() + at_) return false;
        value = number;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::array<nlohmann::json, keys.size()> values_;
    std::array<bool, keys.size()> seen_{};
};

}  // namespace

std::optional<Action> decodeActionLine(std::string_view line) {
    PlainLine plain(line);
    if (const auto fields = plain.read()) return assemble(*fields);
    if (auto value = Json::parse(line)) return Action::fromJson(*value);
    const std::string repaired = Text::validUtf8(line);
    if (repaired == line) return std::nullopt;
    const auto value = Json::parse(repaired);
    return value ? Action::fromJson(*value) : std::nullopt;
}

std::string Action::id() const {
    char seconds[400];  // fixed notation of the largest double
    const auto [end, error] = std::to_chars(seconds, seconds + sizeof seconds, date.secondsSince1970,
                                            std::chars_format::fixed);
    std::string text(seconds, error == std::errc() ? end : seconds);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text + "-" + std::to_string(pid) + "-" + kind + "-" + name;
}

nlohmann::json Action::toJson() const {
    return {{"date", Json::encodeDate(date, dateForm)},
            {"actor", actor},
            {"kind", kind},
            {"pid", pid},
            {"name", name},
            {"detail", detail}};
}

std::optional<Action> Action::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Fields fields{};
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const auto found = value.find(keys[index]);
        if (found != value.end()) fields[index] = &*found;
    }
    return assemble(fields);
}

}  // namespace vorna::VornaStore
