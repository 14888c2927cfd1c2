// ParseMessages: the patterns of CLI11 2.1's messages and their rewording.
#include "Vorna_CLI/ParseMessages.h"

#include "Vorna_CLI/Output.h"

#include <string_view>
#include <vector>

namespace vorna::cli::ParseMessages {
namespace {

/// CLI11 writes a range's ends with std::to_string: "30.000000" is 30.
std::string rangeEnd(std::string number) {
    if (number.find('.') == std::string::npos) return number;
    while (number.ends_with('0')) number.pop_back();
    if (number.ends_with('.')) number.pop_back();
    return number;
}

/// "a, b or c".
std::string choiceList(std::string_view list) {
    std::vector<std::string> items;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        items.emplace_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) text += k + 1 == items.size() ? " or " : ", ";
        text += items[k];
    }
    return text;
}

/// `message` cut at its first `separator` into `head` and `tail`; false when it holds none.
bool splitAt(std::string_view message, std::string_view separator, std::string& head, std::string& tail) {
    const auto at = message.find(separator);
    if (at == std::string_view::npos) return false;
    head = std::string(message.substr(0, at));
    tail = std::string(message.substr(at + separator.size()));
    return true;
}

}  // namespace

std::string reworded(const std::string& message) {
    std::string name;
    std::string rest;
    std::string value;
    std::string range;
    // "NAME: Value V not in range A to B"
    if (splitAt(message, ": Value ", name, rest) && splitAt(rest, " not in range ", value, range)) {
        std::string lowest;
        std::string highest;
        if (splitAt(range, " to ", lowest, highest)) {
            return name + ": " + rangeEnd(lowest) + " to " + rangeEnd(highest) + ", not " + value;
        }
    }
    // "NAME: V not in {a,b}"
    if (splitAt(message, ": ", name, rest) && rest.ends_with('}') && splitAt(rest, " not in {", value, range)) {
        range.pop_back();
        return name + ": " + choiceList(range) + ", not " + value;
    }
    // "NAME: 1 required TYPE missing"
    if (splitAt(message, ": 1 required ", name, rest) && rest.ends_with(" missing")) {
        return name + " needs a value (" + rest.substr(0, rest.size() - 8) + ")";
    }
    // "Could not convert: NAME = V"
    if (splitAt(message, "Could not convert: ", value, rest) && value.empty() && splitAt(rest, " = ", name, value)) {
        return name + ": " + value + " is no value it takes";
    }
    return message;
}

std::string unexpected(const std::vector<std::string>& words) {
    return (words.size() == 1 ? "unexpected word '" : "unexpected words '") + Output::joined(words, " ") + "'";
}

}  // namespace vorna::cli::ParseMessages
