// IcsText: iCalendar text as bytes: content lines, TEXT escaping, folding, and property edits that keep every
// other byte of a user's file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace IcsText {

/// A TEXT value escaped for a content line: backslash, semicolon and comma get a backslash, every line break
/// (CR LF, LF or CR) becomes "\n", other control characters but tab are dropped (a content line may not hold
/// them). Invalid UTF-8 becomes U+FFFD, so folding never meets a broken sequence.
std::string escaped(std::string_view text);

/// The text of an escaped TEXT value ("\n" and "\N" are line feeds; an unknown escape keeps its character).
std::string unescaped(std::string_view value);

/// A logical content line folded into physical lines of at most 75 octets (a continuation's leading space
/// included), each ended by `lineEnd`; a fold never falls inside a UTF-8 sequence (in a run of bytes that are
/// no UTF-8, it falls at the limit).
std::string folded(std::string_view line, std::string_view lineEnd = "\r\n");

/// One logical content line where it stands in the text: its physical lines joined, folds removed.
struct Line {
    std::size_t begin = 0;  ///< offset of its first byte
    std::size_t end = 0;    ///< offset after the line end of its last physical line
    std::string content;    ///< unfolded, without line ends
    std::string name;       ///< the property name upper-cased ("BEGIN", "DUE", "X-CUSTOM")
    std::string lineEnd;    ///< "\r\n", "\n", or empty for a last line without one

    /// The value: what follows the first colon outside a quoted parameter value (empty without one).
    std::string_view value() const;
    /// The name and parameters: everything before that colon.
    std::string_view head() const;
};

/// The logical lines of a text. A physical line that starts with a space or tab continues the one before.
std::vector<Line> lines(std::string_view text);

/// Where one component stands among the lines: the indexes of its BEGIN and matching END lines.
struct Component {
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// The UID a raw UID value stands for, as libical reads it: white space trimmed at both ends, then unescaped.
/// Reader and writer name a VTODO by it, so one with a padded UID is found again; empty for an empty value.
std::string uid(std::string_view value);

/// The VTODO whose UID (read by `uid`; an empty `uid` asks for one without UID) is `uid`. Of several series
/// with that UID the last counts, as the reader shows it; an overridden occurrence (RECURRENCE-ID) only when
/// there is no series. None when there is none or its END is missing.
std::optional<Component> findTodo(const std::vector<Line>& lines, std::string_view uid);

/// The first of the component's own lines (not a sub-component's) named `name`, upper-cased; none without.
const Line* property(const std::vector<Line>& lines, const Component& component, std::string_view name);

/// A property line of the component as it stood before a change, and where: after `kept` of the
/// component's items (its own property lines and whole sub-components) that the change left alone.
struct Original {
    std::size_t kept = 0;
    std::string raw;  ///< its bytes exactly, folds and line ends included
    bool operator==(const Original&) const = default;
};

/// A property to set (a new logical line, folded on writing) or, without `line`, to remove.
struct Assignment {
    std::string name;  ///< upper-cased
    std::optional<std::string> line;
};

/// The text after a change of one component, and the component's lines of the changed names before it.
struct Edited {
    std::string text;
    std::vector<Original> originals;
};

/// Sets or removes the component's properties: a set property replaces the first line of its name, a new
/// one goes after the component's properties (before its first sub-component); every other line of that
/// name is removed. Only those lines change. A replacing line keeps the line end of the line it replaces, an
/// added one takes that of the component's BEGIN line.
Edited assign(std::string_view text, const std::vector<Line>& lines, const Component& component,
              const std::vector<Assignment>& assignments);

/// Puts `originals` back: every line of the component named in `names` is removed and each original goes
/// back after the same number of kept items as before, so a change undone gives back the exact bytes.
Edited restore(std::string_view text, const std::vector<Line>& lines, const Component& component,
               const std::vector<std::string>& names, const std::vector<Original>& originals);

}  // namespace IcsText
