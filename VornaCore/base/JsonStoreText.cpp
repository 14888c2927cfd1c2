// JsonStoreText: the store's JSON text written and read piece by piece, with the store coder behind every
// string it does not write itself.
#include "VornaCore/base/JsonStoreText.h"

#include "VornaCore/base/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace vorna::Json::StoreText {
namespace {

/// Printable ASCII without the two characters JSON escapes: the text of nearly every string stored.
bool plainText(std::string_view text) {
    for (const char character : text) {
        if (character < 0x20 || character > 0x7e || character == '"' || character == '\\') return false;
    }
    return true;
}

/// The bytes a string's text holds as they stand: printable ASCII and DEL, but the quote, the backslash and
/// the "/" the coder writes as "\/".
constexpr std::array<bool, 256> literalBytes = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0x20; byte <= 0x7f; ++byte) table[byte] = byte != '"' && byte != '\\' && byte != '/';
    return table;
}();

/// The control characters the coder writes as a backslash and a letter; it writes the others as "\u00xx".
constexpr std::array<std::pair<char, char>, 5> shortEscapes{
    {{'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'}, {'r', '\r'}}};

int lowerHexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return -1;
}

/// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `text`; 0 for none.
std::size_t utf8Sequence(std::string_view text) {
    const auto byte = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const auto lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t index = 2; index < length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    if (!plainText(text)) {
        out += Json::write(nlohmann::json(std::string(text))).valueOr("\"\"");
        return;
    }
    out += '"';
    std::size_t from = 0;
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', from)) {
        out.append(text.data() + from, slash - from);
        out += "\\/";
        from = slash + 1;
    }
    out.append(text.data() + from, text.size() - from);
    out += '"';
}

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendUnsigned(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

bool appendDate(std::string& out, Date date) {
    if (!std::isfinite(date.secondsSince1970)) return false;
    appendString(out, encodeDate(date, DateForm::iso8601).get_ref<const std::string&>());
    return true;
}

bool Cursor::string(std::string& value) {
    value.clear();
    if (!take('"')) return false;
    // Bytes gather in a buffer of our own and join `value` in runs: store strings are short, and most of
    // their escapes are "\/".
    char buffer[256];
    std::size_t used = 0;
    const char* const data = text_.data();
    const char* const end = data + text_.size();
    const char* at = data + at_;
    for (;;) {
        if (used > sizeof buffer - 4) {
            value.append(buffer, used);
            used = 0;
        }
        if (at == end) return false;
        const char character = *at;
        if (literalBytes[static_cast<unsigned char>(character)]) {
            buffer[used++] = character;
            ++at;
        } else if (character == '"') {
            value.append(buffer, used);
            at_ = static_cast<std::size_t>(at + 1 - data);
            return true;
        } else if (character == '\\' && at + 1 != end && at[1] == '/') {
            buffer[used++] = '/';
            at += 2;
        } else {
            value.append(buffer, used);
            used = 0;
            at_ = static_cast<std::size_t>(at - data);
            if (character == '\\') {
                if (!escape(value)) return false;
            } else {
                // A control character or "/" as it stands, or a byte that starts no UTF-8 sequence, fails here.
                const std::size_t length = utf8Sequence(text_.substr(at_));
                if (length == 0) return false;
                value.append(text_.data() + at_, length);
                at_ += length;
            }
            at = data + at_;
        }
    }
}

bool Cursor::escape(std::string& value) {
    if (at_ + 1 >= text_.size()) return false;
    const char letter = text_[at_ + 1];
    at_ += 2;
    if (letter == '/' || letter == '"' || letter == '\\') {
        value += letter;
        return true;
    }
    for (const auto& [shortLetter, control] : shortEscapes) {
        if (letter == shortLetter) {
            value += control;
            return true;
        }
    }
    if (letter != 'u' || !take("00") || at_ + 2 > text_.size()) return false;
    const int high = lowerHexDigit(text_[at_]);
    const int low = lowerHexDigit(text_[at_ + 1]);
    if (high < 0 || high > 1 || low < 0) return false;
    const auto control = static_cast<char>(high * 16 + low);
    for (const auto& [shortLetter, shortControl] : shortEscapes) {
        if (control == shortControl) return false;
    }
    at_ += 2;
    value += control;
    return true;
}

template <class T>
std::optional<T> Cursor::number(bool negative) {
    const char* const data = text_.data();
    const char* const end = data + text_.size();
    const char* const start = data + at_;
    const char* at = start;
    const bool minus = negative && at != end && *at == '-';
    if (minus) ++at;
    const char* const first = at;
    // Up to 18 digits fit any 64-bit value and are summed as they are read, as nearly every stored number is.
    std::uint64_t magnitude = 0;  // wraps harmlessly past 19 digits, which are read again below
    while (at != end && *at >= '0' && *at <= '9') magnitude = magnitude * 10 + static_cast<unsigned>(*at++ - '0');
    const auto count = at - first;
    // "0" alone, never "00", "01" or "-0".
    if (count == 0 || (*first == '0' && (count > 1 || minus))) return std::nullopt;
    at_ = static_cast<std::size_t>(at - data);
    if (count <= 18) return minus ? static_cast<T>(-static_cast<std::int64_t>(magnitude)) : static_cast<T>(magnitude);
    T value = 0;
    const auto [stop, error] = std::from_chars(start, at, value);
    if (error != std::errc() || stop != at) return std::nullopt;
    return value;
}

std::optional<std::int64_t> Cursor::integer() { return number<std::int64_t>(true); }

std::optional<std::uint64_t> Cursor::unsignedInteger() { return number<std::uint64_t>(false); }

std::optional<bool> Cursor::boolean() {
    if (take("true")) return true;
    if (take("false")) return false;
    return std::nullopt;
}

std::optional<Date> Cursor::date(std::string& scratch) {
    if (!string(scratch)) return std::nullopt;
    return decodeDate(nlohmann::json(scratch), DateForm::iso8601);
}

}  // namespace vorna::Json::StoreText
