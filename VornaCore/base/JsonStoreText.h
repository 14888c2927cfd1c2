// JsonStoreText: the store's JSON text (what `Json::write` gives: compact, "/" as "\/") written and read piece by
// piece, for the few large store files that are written and read without a tree.
#pragma once

#include "VornaCore/base/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::Json::StoreText {

/// Appends the JSON string `Json::write` makes of `text`, byte for byte (its escapes, its "\/" and its
/// replacement of invalid UTF-8).
void appendString(std::string& out, std::string_view text);
/// Appends an integer as `Json::write` does.
void appendInteger(std::string& out, std::int64_t value);
void appendUnsigned(std::string& out, std::uint64_t value);
/// Appends an ISO 8601 date as `Json::write` writes `Json::encodeDate`; false, with nothing appended, for a
/// date that is not finite, which `Json::write` refuses.
bool appendDate(std::string& out, Date date);

/// A cursor over text in exactly the form `Json::write` gives: strings as it writes them (UTF-8, "/" as "\/",
/// only the escapes it makes), integers without a leading zero or "-0", no white space. Every step gives
/// false (or none) on anything else, so a reader of a large file can read that form directly and leave every
/// other text to `Json::parse`.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    /// Steps over `expected` when the text goes on with it.
    bool take(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }
    bool take(char expected) {
        if (at_ >= text_.size() || text_[at_] != expected) return false;
        ++at_;
        return true;
    }
    bool atEnd() const { return at_ == text_.size(); }
    std::size_t offset() const { return at_; }

    /// One string; its value into `value`, which is cleared first.
    bool string(std::string& value);
    std::optional<std::int64_t> integer();
    std::optional<std::uint64_t> unsignedInteger();
    std::optional<bool> boolean();
    /// A string holding an ISO 8601 date as `Json::decodeDate` reads it; `scratch` holds its text.
    std::optional<Date> date(std::string& scratch);

private:
    bool escape(std::string& value);
    /// An integer in the coder's form, with a "-" only when `negative` is allowed.
    template <class T>
    std::optional<T> number(bool negative);

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace vorna::Json::StoreText
