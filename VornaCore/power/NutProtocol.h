// NutProtocol: the lines of NUT's network protocol that read a UPS list and a UPS's variables from upsd.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::NutProtocol {

/// A UPS's variables by name ("battery.charge" → "100").
using Variables = std::map<std::string, std::string, std::less<>>;

/// The words of one line as NUT quotes them: separated by spaces or tabs, a word in double quotes may hold
/// them, and a backslash takes the next character as it is. Absent for an open quote or a final backslash.
std::optional<std::vector<std::string>> words(std::string_view line);

/// A name upsd could serve and a request can carry: not empty, no control characters.
bool isUpsName(std::string_view name);

/// "LIST UPS\n".
std::string listUps();
/// "LIST VAR \"NAME\"\n" with quotes and backslashes escaped; the name must pass `isUpsName`.
std::string listVariables(std::string_view name);

/// One reply to a LIST request, read a line at a time: "BEGIN LIST <query>", item lines that start with the
/// query's first word and repeat the rest of it, "END LIST <query>". An "ERR" line or any other line ends it
/// as failed.
class ListReply {
public:
    enum class State { waiting, reading, done, failed };

    /// Items beyond this many fail the reply: no upsd serves more, and each costs memory.
    static constexpr std::size_t maxItems = 10000;

    /// The reply to "LIST UPS".
    static ListReply ups();
    /// The reply to "LIST VAR NAME".
    static ListReply variables(std::string name);

    /// Takes the next line (without its line end); lines after the end change nothing.
    State feed(std::string_view line);
    State state() const { return state_; }
    /// The "ERR" line's first word ("UNKNOWN-UPS", "DATA-STALE"), when the reply failed with one.
    const std::string& error() const { return error_; }

    /// The UPS names of a finished "LIST UPS" reply, in upsd's order, passing over names `isUpsName` refuses.
    std::vector<std::string> upsNames() const;
    /// The variables of a finished "LIST VAR" reply; an item without exactly a name and a value is passed over.
    Variables variableMap() const;

private:
    explicit ListReply(std::vector<std::string> query) : query_(std::move(query)) {}

    std::vector<std::string> query_;
    std::vector<std::vector<std::string>> items_;
    State state_ = State::waiting;
    std::string error_;
};

}  // namespace vorna::NutProtocol
