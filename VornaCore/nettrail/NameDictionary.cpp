// NameDictionary: name lists, the salt check, learning from the log, learning by resolving, JSON form.
#include "VornaCore/nettrail/NameDictionary.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <nlohmann/json.hpp>

#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <set>

namespace vorna {
namespace {

// Builds and stores the dictionary that turns resolver hashes into names and names into addresses.
// parseList supplies the names and the canaries among them; learn then pairs the learner's own
// timed queries with the hashes logged for its process, while fromResolving fills in addresses
// alone. saltUnchanged later compares the canary hashes kept by learn with fresh ones, which tells
// whether the stored hashes still apply. The JSON form carries all five fields, and reading it
// back needs every one.
constexpr auto dictionaryDates = Json::DateForm::iso8601;
// The learner's queries and the log's time stamps come from two clocks read a moment apart.
constexpr double askSlack = 0.02;

// The result is a view into the given text, so it lives no longer than that text. For "  a b " the
// first kept index is 2 and the last is 4, which gives the three characters "a b".
std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

NameDictionary::NameList NameDictionary::parseList(std::string_view text) {
    NameList list;
    std::set<std::string> seen;
    bool canary = false;
    std::size_t start = 0;
    // Without a final line break, end falls back to the text's size, so the last line is still
    // read and start then passes the size. A text ending in a break yields one more empty line,
    // which is dropped as an empty name.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimSpacesAndTabs(text.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('#')) {
            // Each line that starts with "#" sets the section anew, so any other comment line ends
            // a canary section.
            canary = Text::lowercased(line).starts_with("# canaries");
            continue;
        }
        const std::string name = Text::lowercased(trimSpacesAndTabs(line.substr(0, line.find('#'))));
        if (name.empty() || !seen.insert(name).second) continue;
        list.names.push_back(name);
        if (canary) list.canaries.push_back(name);
    }
    return list;
}

std::optional<bool> NameDictionary::saltUnchanged(const std::map<std::string, std::string>& now) const {
    bool compared = false;
    for (const auto& [name, hash] : canaries) {
        const auto seen = now.find(name);
        if (seen == now.end()) continue;
        // One differing canary settles the answer, however many others match. Canaries missing
        // from the fresh hashes are passed over, and if none could be compared the result is
        // absent, which callers must tell apart from false.
        if (seen->second != hash) return false;
        compared = true;
    }
    if (!compared) return std::nullopt;
    return true;
}

NameDictionary NameDictionary::learn(const std::vector<Query>& asked, const std::vector<ResolverLog::Ask>& lines,
                                     std::int32_t pid, const std::vector<std::string>& canaryNames,
                                     std::string macBuild, Date at) {
    NameDictionary dictionary;
    dictionary.learned = at;
    dictionary.macBuild = std::move(macBuild);
    for (const Query& query : asked) {
        std::set<std::string> hashes;
        for (const auto& ask : lines) {
            // The slack widens both ends: a query from 10.00 to 10.05 accepts asks from 9.98 to
            // 10.07. Asks of other processes are ignored, since their hashes say nothing about
            // this query's name.
            if (ask.pid == pid && ask.time >= query.start - askSlack && ask.time <= query.end + askSlack) {
                hashes.insert(ask.hash);
            }
        }
        // The set counts a repeated hash once, so retries do no harm. No hash leaves nothing to
        // learn, and two or more leave open which belongs to the name, so the query's addresses
        // are not kept either.
        if (hashes.size() != 1) continue;
        const std::string& hash = *hashes.begin();
        dictionary.names.insert_or_assign(hash, query.name);
        dictionary.addresses.insert_or_assign(query.name, query.addresses);
        if (std::find(canaryNames.begin(), canaryNames.end(), query.name) != canaryNames.end()) {
            dictionary.canaries.insert_or_assign(query.name, hash);
        }
    }
    return dictionary;
}

NameDictionary NameDictionary::fromResolving(const std::vector<std::string>& names, const Resolve& resolve,
                                             std::string macBuild, Date at) {
    NameDictionary dictionary;
    dictionary.learned = at;
    dictionary.macBuild = std::move(macBuild);
    for (const std::string& name : names) {
        std::vector<std::string> texts;
        for (const NetAddress& address : resolve(name)) {
            std::string text = address.description();
            // Repeated addresses are dropped by their text while the resolver's order is kept.
            if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
        }
        if (!texts.empty()) dictionary.addresses.insert_or_assign(name, std::move(texts));
    }
    return dictionary;
}

std::vector<NetAddress> NameDictionary::systemResolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps getaddrinfo from returning the same address once for each
    // type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
    std::vector<NetAddress> addresses;
    for (const addrinfo* each = found; each; each = each->ai_next) {
        std::optional<NetAddress> address;
        // The length is checked before the cast, so the fields read lie within the returned
        // address. The family chooses 4 or 16 bytes, and entries of other families are skipped.
        if (each->ai_family == AF_INET && each->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(each->ai_addr);
            address = NetAddress::fromBytes(reinterpret_cast<const unsigned char*>(&v4->sin_addr), 4);
        } else if (each->ai_family == AF_INET6 && each->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(each->ai_addr);
            address = NetAddress::fromBytes(reinterpret_cast<const unsigned char*>(&v6->sin6_addr), 16);
        }
        if (address) addresses.push_back(*address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

nlohmann::json NameDictionary::toJson() const {
    return {{"learned", Json::encodeDate(learned, dictionaryDates)},
            {"names", names},
            {"addresses", addresses},
            {"canaries", canaries},
            {"macBuild", macBuild}};
}

std::optional<NameDictionary> NameDictionary::fromJson(const nlohmann::json& json) {
    const auto learned = Json::getDate(json, "learned", dictionaryDates);
    auto names = Json::get<std::map<std::string, std::string>>(json, "names");
    auto addresses = Json::get<std::map<std::string, std::vector<std::string>>>(json, "addresses");
    auto canaries = Json::get<std::map<std::string, std::string>>(json, "canaries");
    auto macBuild = Json::get<std::string>(json, "macBuild");
    // A missing or unreadable field refuses the whole dictionary, so names are not used without
    // the canaries that check them.
    if (!learned || !names || !addresses || !canaries || !macBuild) return std::nullopt;
    NameDictionary dictionary;
    dictionary.learned = *learned;
    dictionary.names = std::move(*names);
    dictionary.addresses = std::move(*addresses);
    dictionary.canaries = std::move(*canaries);
    dictionary.macBuild = std::move(*macBuild);
    return dictionary;
}

}  // namespace vorna
