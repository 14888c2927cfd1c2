// AppcastGuard: the markup followed one character at a time, in as many states as libxml2 has places where a
// ">" means something else than the end of a tag.
#include "VornaCore/appupdates/AppcastGuard.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vorna::AppUpdates {

namespace {

// No XML declaration is longer; one that is says nothing a feed needs.
constexpr std::size_t appcastDeclarationLimit = 1024;

bool appcastBlank(char32_t character) {
    return character == ' ' || character == '\t' || character == '\r' || character == '\n';
}

// The encodings whose bytes hold the markup's characters as themselves, one byte each; the parser switches to
// any encoding its declaration names, and in another one the same bytes could mark other places.
bool appcastOneByteEncoding(const std::string& name) {
    // The names are matched in capitals because declarationAllowed raises the letters before it
    // asks.
    if (name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII") return true;
    // One or two digits must follow the prefix and end the name: "WINDOWS-1252" leaves "2" and
    // "ISO-8859-15" leaves "15", so both pass, while "LATIN" alone leaves nothing and fails.
    constexpr std::array<std::string_view, 6> numbered = {"ISO-8859-", "ISO8859-", "ISO_8859-",
                                                          "LATIN",     "WINDOWS-125", "CP125"};
    return std::any_of(numbered.begin(), numbered.end(), [&name](std::string_view prefix) {
        if (!name.starts_with(prefix)) return false;
        const std::string_view number = std::string_view(name).substr(prefix.size());
        return !number.empty() && number.size() <= 2 &&
               std::all_of(number.begin(), number.end(), [](char digit) { return digit >= '0' && digit <= '9'; });
    });
}

}  // namespace

// Bytes are held in head_ until four have come, however the pieces are cut: after pieces of 1 and
// 10 bytes, three of the second complete the head and seven go on as the piece. A feed of fewer
// than four bytes stays undecided and is not refused here.
bool AppcastGuard::take(std::string_view piece) {
    if (refused_) return false;
    if (width_ == Width::undecided) {
        // libxml2 tells the encoding from the first four bytes, as they come with the parser's making.
        const std::size_t wanted = std::min(piece.size(), 4 - head_.size());
        head_.append(piece.substr(0, wanted));
        piece.remove_prefix(wanted);
        if (head_.size() < 4) return true;
        if (!decideWidth()) {
            refused_ = true;
            return false;
        }
        // decideWidth only looked at the head, so its bytes still have to pass through the states,
        // ahead of the rest of the piece.
        takeBytes(head_);
    }
    takeBytes(piece);
    return !refused_;
}

// Needs head_ to hold exactly four bytes. It leaves width_ undecided when it returns false, and
// take then refuses the feed for good.
bool AppcastGuard::decideWidth() {
    const auto byte = [this](std::size_t at) { return static_cast<unsigned char>(head_[at]); };
    const auto starts = [&byte](unsigned a, unsigned b, unsigned c, unsigned d) {
        return byte(0) == a && byte(1) == b && byte(2) == c && byte(3) == d;
    };
    // The order of libxml2's own detection: UCS-4 in its four byte orders and EBCDIC, which no feed is written in.
    if (starts(0x00, 0x00, 0x00, 0x3C) || starts(0x3C, 0x00, 0x00, 0x00) || starts(0x00, 0x00, 0x3C, 0x00) ||
        starts(0x00, 0x3C, 0x00, 0x00) || starts(0x4C, 0x6F, 0xA7, 0x94)) {
        return false;
    }
    // These bytes are "<?xm" with one byte a character; the next two tests are "<?" in UTF-16
    // without a byte-order mark, low byte first and then high byte first.
    if (starts(0x3C, 0x3F, 0x78, 0x6D)) {
        width_ = Width::one;
    } else if (starts(0x3C, 0x00, 0x3F, 0x00)) {
        width_ = Width::twoLittle;
    } else if (starts(0x00, 0x3C, 0x00, 0x3F)) {
        width_ = Width::twoBig;
    } else if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        width_ = Width::one;
        // The mark's three bytes are still in head_ and come through takeBytes, which has to drop
        // them so that the fourth byte counts as the document's first character.
        skip_ = 3;
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        width_ = Width::twoBig;
    } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
        width_ = Width::twoLittle;
    } else {
        // A feed that starts directly with "<rss" ends up here.
        width_ = Width::one;
    }
    return true;
}

// Turns bytes into characters of the decided width. The state is kept in members, so a two-byte
// character may be split between two pieces: its first byte waits in pending_ until the next call.
void AppcastGuard::takeBytes(std::string_view bytes) {
    for (const char each : bytes) {
        if (refused_) return;
        const auto byte = static_cast<unsigned char>(each);
        if (width_ == Width::one) {
            if (skip_ > 0) {
                --skip_;
                continue;
            }
            character(byte);
        } else if (pending_ < 0) {
            pending_ = byte;
        } else {
            const auto first = static_cast<char32_t>(pending_);
            pending_ = -1;
            // The bytes 3C 00 read low byte first, or 00 3C read high byte first, both give 0x3C,
            // "<". A surrogate pair arrives as two units, and neither half equals a markup
            // character.
            const char32_t unit = width_ == Width::twoLittle ? first | char32_t{byte} << 8 : first << 8 | byte;
            // The byte-order mark is no character of the document.
            if (first_ && unit == 0xFEFF) continue;
            character(unit);
        }
    }
}

// Makes one step of the state machine. Within a "<" construct, after_ holds the state to return
// to, and quote_ holds the quote that is open, or 0.
void AppcastGuard::character(char32_t character) {
    // True for the document's first character alone. A "<" there may open the XML declaration;
    // after even one leading blank, an instruction is not examined as one.
    const bool atStart = std::exchange(first_, false);
    // A declaration ("<!DOCTYPE", or one within its internal subset) ends at a ">" outside quotes.
    const auto startMarkup = [this, character] {
        // The character at hand is read again in the new state, since it may itself be a quote, a
        // "[" or the closing ">": "<!>" is over at once.
        state_ = State::markup;
        quote_ = 0;
        this->character(character);
    };
    switch (state_) {
        case State::content:
        case State::subset:
            if (character == '<') {
                after_ = state_;
                state_ = State::open;
                // The "<" is counted here, and the character after it is handed on to the startTag
                // state, so "<a>" counts as 3.
                tagLength_ = 1;
                mayDeclare_ = atStart;
            } else if (state_ == State::subset && character == ']') {
                // The subset is over; the document type waits for its ">".
                after_ = State::content;
                state_ = State::markup;
                quote_ = 0;
            }
            return;
        case State::open:
            if (character == '?') {
                state_ = State::instruction;
                run_ = 0;
                declared_.clear();
            } else if (character == '!') {
                state_ = State::bang;
            } else if (after_ == State::subset) {
                // Inside the subset no element can start, so anything else after "<" is followed
                // as a declaration and counts toward no tag limit.
                startMarkup();
            } else if (character == '/') {
                state_ = State::endTag;
            } else {
                state_ = State::startTag;
                attributes_ = 0;
                quote_ = 0;
                this->character(character);
            }
            return;
        case State::startTag:
            // Characters inside quoted values count too. A tag of 16,384 characters passes, and
            // the next character refuses the feed.
            if (++tagLength_ > appcastTagLimit) {
                refused_ = true;
            } else if (quote_ != 0) {
                if (character == quote_) quote_ = 0;
            } else if (character == '"' || character == '\'') {
                quote_ = character;
                // An attribute is counted when its value's quote opens, not when it closes; the
                // 65th opening quote in one tag refuses the feed.
                if (++attributes_ > appcastAttributeLimit) refused_ = true;
            } else if (character == '>') {
                state_ = State::content;
            }
            return;
        case State::endTag:
            if (character == '>') state_ = State::content;
            return;
        case State::bang:
            if (character == '-') {
                state_ = State::bangDash;
            } else if (character == '[' && after_ == State::content) {
                state_ = State::cdataOpen;
                run_ = 0;
            } else {
                startMarkup();
            }
            return;
        case State::bangDash:
            if (character == '-') {
                state_ = State::comment;
                // The dashes of the opening do not count toward the end: "<!-->" leaves the
                // comment open, while "<!---->" closes it.
                run_ = 0;
            } else {
                startMarkup();
            }
            return;
        case State::cdataOpen: {
            constexpr std::string_view opening = "CDATA[";
            // run_ is the index of the letter expected next; the section opens once all six have
            // matched.
            if (character != static_cast<unsigned char>(opening[run_])) {
                // Not a CDATA section: the parser stops at it, and here it ends at a ">" as a declaration does.
                startMarkup();
            } else if (++run_ == opening.size()) {
                state_ = State::cdata;
                run_ = 0;
            }
            return;
        }
        case State::comment:
            // Two or more dashes directly before the ">" end the comment, and any other character
            // sets the count back to 0. Comments occur in the content and in the subset, hence the
            // return to after_.
            if (character == '>' && run_ >= 2) {
                state_ = after_;
            } else {
                run_ = character == '-' ? run_ + 1 : 0;
            }
            return;
        case State::cdata:
            if (character == '>' && run_ >= 2) {
                state_ = State::content;
            } else {
                run_ = character == ']' ? run_ + 1 : 0;
            }
            return;
        case State::instruction:
            instructionCharacter(character);
            return;
        case State::markup:
            if (quote_ != 0) {
                if (character == quote_) quote_ = 0;
            } else if (character == '"' || character == '\'') {
                // In a document type holding [<!ENTITY a ">">], the first ">" is inside quotes and
                // is passed over; the second returns to the subset, where "]" leads back here to
                // wait for the last ">".
                quote_ = character;
            } else if (character == '[' && after_ == State::content) {
                state_ = State::subset;
            } else if (character == '>') {
                state_ = after_;
            }
            return;
    }
}

// run_ is 1 only directly after a "?", so "?>" ends the instruction and a lone ">" does not.
void AppcastGuard::instructionCharacter(char32_t character) {
    if (character == '>' && run_ == 1) {
        state_ = after_;
        // The encoding is judged at the declaration's own ">", before any later character is
        // followed in a width that the declaration might contradict.
        if (mayDeclare_ && !declarationAllowed()) refused_ = true;
        mayDeclare_ = false;
        return;
    }
    run_ = character == '?' ? 1 : 0;
    if (!mayDeclare_) return;
    // One byte is stored for each character in either width, so the limit below counts characters
    // and the search for the encoding can work on plain ASCII.
    declared_ += character < 0x80 ? static_cast<char>(character) : '\x7F';
    // Only "<?xml" and a blank at the very start is the declaration; any other instruction switches nothing.
    if (declared_.size() == 4 && !(declared_.starts_with("xml") && appcastBlank(static_cast<unsigned char>(declared_[3])))) {
        // "<?xml-stylesheet" drops out here, because its fourth character is "-" and not a blank.
        mayDeclare_ = false;
    } else if (declared_.size() > appcastDeclarationLimit) {
        refused_ = true;
    }
}

// Checks each place where "encoding" occurs, even inside another value, and one that is not
// followed by "=" and an allowed quoted name refuses the feed. Without the word, the width told
// from the first bytes stands.
bool AppcastGuard::declarationAllowed() const {
    constexpr std::string_view key = "encoding";
    for (std::size_t found = declared_.find(key); found != std::string::npos; found = declared_.find(key, found + 1)) {
        std::size_t at = found + key.size();
        const auto skipBlanks = [this, &at] {
            while (at < declared_.size() && appcastBlank(static_cast<unsigned char>(declared_[at]))) ++at;
        };
        skipBlanks();
        if (at == declared_.size() || declared_[at] != '=') return false;
        ++at;
        skipBlanks();
        if (at == declared_.size() || (declared_[at] != '"' && declared_[at] != '\'')) return false;
        const std::size_t close = declared_.find(declared_[at], at + 1);
        if (close == std::string::npos) return false;
        std::string name = declared_.substr(at + 1, close - at - 1);
        // Encoding names are compared without regard to case, so "utf-8" becomes "UTF-8" before
        // the lookup.
        for (char& letter : name) {
            if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        }
        // The name must agree with the width already in use: "UTF-16" fails in a one-byte feed,
        // and "UTF-16BE" fails in one read low byte first.
        const bool allowed = width_ == Width::one
                                 ? appcastOneByteEncoding(name)
                                 : name == "UTF-16" || name == "UTF16" || name == "UTF-8" || name == "UTF8" ||
                                       name == (width_ == Width::twoLittle ? "UTF-16LE" : "UTF-16BE");
        if (!allowed) return false;
    }
    return true;
}

}  // namespace vorna::AppUpdates
