// NutProtocol: NUT's quoting, the two LIST requests and the reading of their replies.
#include "VornaCore/power/NutProtocol.h"

#include <algorithm>

namespace vorna::NutProtocol {

namespace {

// Splits upsd's lines into words and gathers a LIST reply from them, without touching a
// connection. A ListReply starts with the words of its query and is fed one line at a time: the
// matching BEGIN line takes it from waiting to reading, the matching END line to done, and an
// error or a line that does not fit to failed. The results are given only in the done state, so a
// list that breaks off yields nothing.
bool nutSpace(char c) { return c == ' ' || c == '\t'; }

/// Whether `line` is the words of `start` followed by those of `query`.
bool nutLineIs(const std::vector<std::string>& line, std::initializer_list<std::string_view> start,
               const std::vector<std::string>& query) {
    // The sizes must agree first, because std::equal reads as many words of `line` as the two
    // ranges hold.
    if (line.size() != start.size() + query.size()) return false;
    return std::equal(start.begin(), start.end(), line.begin()) &&
           std::equal(query.begin(), query.end(), line.begin() + static_cast<std::ptrdiff_t>(start.size()));
}

}  // namespace

// Quotes group characters and are dropped, so `""` gives an empty word; a backslash takes the next
// character as it is, inside quotes or out. Absent when a quote stays open or a backslash ends the
// line.
std::optional<std::vector<std::string>> words(std::string_view line) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < line.size()) {
        if (nutSpace(line[at])) {
            ++at;
            continue;
        }
        std::string word;
        bool quoted = false;
        for (; at < line.size() && (quoted || !nutSpace(line[at])); ++at) {
            const char c = line[at];
            if (c == '\\') {
                if (++at == line.size()) return std::nullopt;
                word += line[at];
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                word += c;
            }
        }
        if (quoted) return std::nullopt;
        found.push_back(std::move(word));
    }
    return found;
}

// A line break in a name would end the request in listVariables early, so control characters are
// refused.
bool isUpsName(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::string listUps() { return "LIST UPS\n"; }

// The name `a"b` is sent as `"a\"b"`, which words() would read back unchanged.
std::string listVariables(std::string_view name) {
    std::string request = "LIST VAR \"";
    for (const char c : name) {
        if (c == '"' || c == '\\') request += '\\';
        request += c;
    }
    return request + "\"\n";
}

ListReply ListReply::ups() { return ListReply({"UPS"}); }

ListReply ListReply::variables(std::string name) { return ListReply({"VAR", std::move(name)}); }

ListReply::State ListReply::feed(std::string_view line) {
    if (state_ == State::done || state_ == State::failed) return state_;
    const auto parts = words(line);
    if (!parts || parts->empty()) return state_ = State::failed;
    if (parts->front() == "ERR") {
        // The error word lets NutClient::ask tell upsd's refusal from garbage, which leaves it
        // empty.
        error_ = parts->size() > 1 ? (*parts)[1] : "";
        return state_ = State::failed;
    }
    if (state_ == State::waiting) return state_ = nutLineIs(*parts, {"BEGIN", "LIST"}, query_) ? State::reading : State::failed;
    if (nutLineIs(*parts, {"END", "LIST"}, query_)) return state_ = State::done;
    // An item repeats the query ("VAR ups"), then carries its own words.
    if (parts->size() < query_.size() || !std::equal(query_.begin(), query_.end(), parts->begin())) {
        return state_ = State::failed;
    }
    if (items_.size() == maxItems) return state_ = State::failed;
    // `VAR ups battery.charge "97"` leaves the two words battery.charge and 97.
    items_.emplace_back(parts->begin() + static_cast<std::ptrdiff_t>(query_.size()), parts->end());
    return state_;
}

std::vector<std::string> ListReply::upsNames() const {
    std::vector<std::string> names;
    if (state_ != State::done) return names;
    for (const auto& item : items_) {
        if (!item.empty() && isUpsName(item.front())) names.push_back(item.front());
    }
    return names;
}

Variables ListReply::variableMap() const {
    Variables variables;
    if (state_ != State::done) return variables;
    for (const auto& item : items_) {
        // An item with any other number of words is passed over without failing the reply.
        if (item.size() == 2) variables.emplace(item[0], item[1]);
    }
    return variables;
}

}  // namespace vorna::NutProtocol
