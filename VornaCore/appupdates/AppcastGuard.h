// AppcastGuard: a look over a feed's bytes, piece by piece before the parser takes them, that stops the start
// tags libxml2 reads in more than linear time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorna::AppUpdates {

/// The longest start tag a feed may hold, in characters from "<" to ">"; an enclosure with its address and
/// signature takes a few hundred.
inline constexpr std::size_t appcastTagLimit = 16 * 1024;
/// The most attributes one start tag may hold; an enclosure has about eight, a feed's root a few more.
inline constexpr std::size_t appcastAttributeLimit = 64;

/// Follows the markup of one feed as its bytes are handed over, in pieces of any size, and refuses the feed at
/// the first start tag past `appcastTagLimit` characters or `appcastAttributeLimit` attributes, before the
/// parser holds it whole: libxml2 checks each attribute of a tag against every earlier one, so a tag of
/// 100,000 attributes costs it seconds and one of 600,000 minutes. A ">" inside a quoted value, a comment, a
/// CDATA section, a processing instruction or the document type ends no tag here, as it ends none there.
///
/// The characters are read in the width the parser reads them: UTF-16 where its byte-order mark or its first
/// characters say so, else one byte a character. A feed whose markup this look could not follow the parser's
/// way is refused too: UCS-4 or EBCDIC by its first bytes, or an XML declaration naming an encoding other than
/// UTF-8, ASCII and the one-byte ISO 8859 and Windows sets (in a UTF-16 feed: other than UTF-16 or UTF-8).
/// Linear in the bytes taken.
class AppcastGuard {
public:
    /// Takes the next piece; false once the feed is refused, for this piece and every later one.
    bool take(std::string_view piece);

private:
    enum class Width { undecided, one, twoLittle, twoBig };
    enum class State {
        content,
        subset,       // the document type's internal subset, between its declarations
        open,         // after "<"
        bang,         // after "<!"
        bangDash,     // after "<!-"
        cdataOpen,    // after "<![", matching "CDATA["
        comment,
        cdata,
        instruction,
        markup,       // a declaration: the document type outside its subset, or one within it
        startTag,
        endTag,
    };

    bool decideWidth();
    void takeBytes(std::string_view bytes);
    void character(char32_t character);
    void instructionCharacter(char32_t character);
    bool declarationAllowed() const;

    std::string head_;
    Width width_ = Width::undecided;
    /// Bytes of a UTF-8 byte-order mark still to pass over.
    int skip_ = 0;
    /// The first byte of a two-byte character whose second has not come yet.
    int pending_ = -1;
    bool first_ = true;
    State state_ = State::content;
    /// Where the markup begun at the last "<" returns to: the content or the internal subset.
    State after_ = State::content;
    char32_t quote_ = 0;
    std::size_t tagLength_ = 0;
    std::size_t attributes_ = 0;
    /// Dashes, closing brackets or "?" just seen, or how much of "CDATA[" matched.
    std::size_t run_ = 0;
    /// The instruction being read is the document's first thing, and may be its XML declaration.
    bool mayDeclare_ = false;
    /// The XML declaration's text so far, each character past ASCII as DEL.
    std::string declared_;
    bool refused_ = false;
};

}  // namespace vorna::AppUpdates
