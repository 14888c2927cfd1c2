// MeetingLinks: token splitting and a strict RFC 3986 reading of the candidate links.
#include "VornaCore/calendar/MeetingLinks.h"

#include "VornaCore/base/Text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace vorna::MeetingLinks {

namespace {

constexpr std::string_view prefix = "https://";

bool isSeparator(UChar32 scalar) {
    switch (scalar) {
    case '<': case '>': case '"': case '\'': case '(': case ')': case '[': case ']':
        return true;
    default:
        return scalar >= 0 && Text::isWhitespace(static_cast<char32_t>(scalar));
    }
}

/// The text cut at whitespace and at brackets and quotes, which so often wrap a link in notes.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> result;
    const auto length = static_cast<int32_t>(text.size());
    int32_t tokenStart = 0;
    int32_t offset = 0;
    while (offset < length) {
        const int32_t scalarStart = offset;
        UChar32 scalar;
        U8_NEXT(text.data(), offset, length, scalar);
        if (!isSeparator(scalar)) continue;
        result.push_back(text.substr(tokenStart, scalarStart - tokenStart));
        tokenStart = offset;
    }
    result.push_back(text.substr(tokenStart));
    return result;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercased(std::string_view ascii) {
    std::string result(ascii);
    for (char& c : result) c = lower(c);
    return result;
}

bool startsWithHttps(std::string_view token) {
    if (token.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(token[i]) != prefix[i]) return false;
    }
    return true;
}

std::string_view trimmedPunctuation(std::string_view token) {
    constexpr std::string_view punctuation = ".,;";
    const auto begin = token.find_first_not_of(punctuation);
    if (begin == std::string_view::npos) return {};
    return token.substr(begin, token.find_last_not_of(punctuation) - begin + 1);
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

/// Every character of `part` is unreserved, a sub-delimiter, one of `extra`, or a valid percent escape.
bool consistsOf(std::string_view part, std::string_view extra) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

struct Reference {
    std::string scheme;  ///< lower-cased
    bool hasUser = false;
    std::string host;    ///< lower-cased; empty when the reference has none
};

/// Reads an absolute URI (scheme ":" "//" authority path [ "?" query ] [ "#" fragment ]) by RFC 3986;
/// absent when any part breaks the grammar. Only the parts the host test needs are kept.
std::optional<Reference> parse(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

    Reference reference{lowercased(scheme), false, {}};
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        if (!consistsOf(authority.substr(0, at), ":")) return std::nullopt;
        reference.hasUser = true;
        authority.remove_prefix(at + 1);
    }
    // Brackets separate tokens, so an IP literal never reaches here; a host is a registered name or an
    // IPv4 address, both written with the characters of a registered name.
    const auto portColon = authority.find(':');
    const std::string_view host = authority.substr(0, portColon);
    if (!consistsOf(host, "")) return std::nullopt;
    if (portColon != std::string_view::npos) {
        for (char c : authority.substr(portColon + 1)) {
            if (!isDigit(c)) return std::nullopt;
        }
    }
    reference.host = lowercased(host);

    const auto fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos && !consistsOf(rest.substr(fragmentStart + 1), ":@/?")) {
        return std::nullopt;
    }
    const std::string_view beforeFragment = rest.substr(0, fragmentStart);
    const auto queryStart = beforeFragment.find('?');
    if (queryStart != std::string_view::npos && !consistsOf(beforeFragment.substr(queryStart + 1), ":@/?")) {
        return std::nullopt;
    }
    if (!consistsOf(beforeFragment.substr(0, queryStart), ":@/")) return std::nullopt;
    return reference;
}

bool isListed(std::string_view host, const std::vector<std::string>& hosts) {
    for (const auto& listed : hosts) {
        if (host == listed) return true;
        if (host.size() > listed.size() && host.ends_with(listed) && host[host.size() - listed.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<std::string>& defaultHosts() {
    static const std::vector<std::string> hosts = {
        "zoom.us",   "zoomgov.com", "meet.google.com", "teams.microsoft.com", "teams.live.com",
        "webex.com", "whereby.com", "facetime.apple.com",
    };
    return hosts;
}

std::optional<std::string> first(const std::vector<std::string>& texts, const std::vector<std::string>& hosts) {
    for (const auto& text : texts) {
        for (std::string_view token : tokens(text)) {
            if (!startsWithHttps(token)) continue;
            const std::string_view candidate = trimmedPunctuation(token);
            const auto reference = parse(candidate);
            if (!reference || reference->scheme != "https" || reference->host.empty()) continue;
            // A user part is no meeting invitation's and may carry credentials: such a link is passed over.
            if (reference->hasUser) continue;
            if (isListed(reference->host, hosts)) return std::string(candidate);
        }
    }
    return std::nullopt;
}

}  // namespace vorna::MeetingLinks
