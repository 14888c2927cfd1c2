// NameMatcher: the address map, keeping and trimming asks, and naming a connection under one lock.
#include "VornaCore/nettrail/NameMatcher.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vorna {

NameMatcher::NameMatcher(NameDictionary dictionary) : dictionary_(std::move(dictionary)) { rebuild(); }

NameDictionary NameMatcher::dictionary() const {
    const std::lock_guard guard(lock_);
    return dictionary_;
}

void NameMatcher::replace(NameDictionary dictionary) {
    const std::lock_guard guard(lock_);
    dictionary_ = std::move(dictionary);
    rebuild();
}

void NameMatcher::rebuild() {
    std::unordered_map<NetAddress, std::set<std::string>> namesOf;
    listed_.clear();
    for (const auto& [name, texts] : dictionary_.addresses) {
        auto& parsed = listed_[name];
        for (const std::string& text : texts) {
            const auto address = NetAddress::parse(text);
            if (!address) continue;
            namesOf[*address].insert(name);
            parsed.push_back(*address);
        }
    }
    byAddress_.clear();
    for (auto& [address, names] : namesOf) {
        if (names.size() == 1) byAddress_.emplace(address, *names.begin());
    }
}

bool NameMatcher::lists(const std::string& name, const NetAddress& address) const {
    const auto found = listed_.find(name);
    if (found == listed_.end()) return false;
    return std::find(found->second.begin(), found->second.end(), address) != found->second.end();
}

void NameMatcher::add(const ResolverLog::Ask& ask) {
    const std::lock_guard guard(lock_);
    auto& list = recent_[ask.pid];
    list.push_back(ask);
    const Date cutOff = ask.time - kept;
    if (list.size() > trimAbove || list.front().time < cutOff) {
        std::erase_if(list, [cutOff](const ResolverLog::Ask& each) { return each.time < cutOff; });
    }
}

void NameMatcher::prune(Date now) {
    const std::lock_guard guard(lock_);
    std::erase_if(recent_, [now](const auto& entry) {
        return entry.second.empty() || !(entry.second.back().time > now - forgotten);
    });
}

std::optional<std::string> NameMatcher::name(std::int32_t pid, const NetAddress& address, Date at, bool count) {
    const std::lock_guard guard(lock_);
    std::vector<std::string> hashes;
    if (const auto found = recent_.find(pid); found != recent_.end()) {
        for (const auto& ask : found->second) {
            if (ask.time >= at - window && ask.time <= at + lateness &&
                std::find(hashes.begin(), hashes.end(), ask.hash) == hashes.end()) {
                hashes.push_back(ask.hash);
            }
        }
    }

    std::optional<std::string> answer;
    bool decided = false;
    if (hashes.size() == 1) {
        if (const auto known = dictionary_.names.find(hashes.front()); known != dictionary_.names.end()) {
            const auto mapped = byAddress_.find(address);
            const bool conflict = mapped != byAddress_.end() && mapped->second != known->second;
            if (lists(known->second, address) || !conflict) {
                answer = known->second;
                decided = true;
            }
        }
    } else if (hashes.size() > 1) {
        std::vector<std::string> holding;
        for (const std::string& hash : hashes) {
            const auto known = dictionary_.names.find(hash);
            if (known != dictionary_.names.end() && lists(known->second, address)) holding.push_back(known->second);
        }
        if (!holding.empty() &&
            std::all_of(holding.begin(), holding.end(), [&holding](const std::string& n) { return n == holding.front(); })) {
            answer = holding.front();
            decided = true;
        }
    }
    if (!decided) {
        if (const auto mapped = byAddress_.find(address); mapped != byAddress_.end()) answer = mapped->second;
    }
    if (count) {
        ++asked_;
        if (!hashes.empty()) ++hashed_;
        if (answer) ++named_;
    }
    return answer;
}

std::int64_t NameMatcher::asked() const {
    const std::lock_guard guard(lock_);
    return asked_;
}

std::int64_t NameMatcher::hashed() const {
    const std::lock_guard guard(lock_);
    return hashed_;
}

std::int64_t NameMatcher::named() const {
    const std::lock_guard guard(lock_);
    return named_;
}

void NameMatcher::resetCounters() {
    const std::lock_guard guard(lock_);
    asked_ = hashed_ = named_ = 0;
}

}  // namespace vorna
