// NameMatcher: the address map, keeping and trimming asks, and naming a connection under one lock.
#include "VornaCore/nettrail/NameMatcher.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vorna {

// Names a process's connection by combining the hashes it recently asked for with the addresses
// each name is known to have. add stores asks per process and links them to the dictionary, name
// weighs those inside a time window and falls back on the address map, and prune forgets quiet
// processes. The kept asks hold pointers into the dictionary and the parsed address lists, so
// replace must run rebuild under the same lock that guards every reader. The constructor needs no
// lock, as no other thread has the object yet.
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

// Expects the lock to be held once the object is shared. Kept asks still point into the old data
// until the last loop, which must therefore run after the address lists are complete.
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
        // An address listed by two names is left out, since it cannot tell them apart; the same
        // name listing it twice still counts as one.
        if (names.size() == 1) byAddress_.emplace(address, *names.begin());
    }
    for (auto& [pid, list] : recent_) {
        for (Kept& kept : list) resolve(kept);
    }
}

void NameMatcher::resolve(Kept& kept) const {
    kept.name = nullptr;
    kept.listed = nullptr;
    const auto known = dictionary_.names.find(kept.ask.hash);
    // An unknown hash is kept with null pointers, so a later dictionary that knows it can still
    // give it a name.
    if (known == dictionary_.names.end()) return;
    kept.name = &known->second;
    if (const auto found = listed_.find(known->second); found != listed_.end()) kept.listed = &found->second;
}

void NameMatcher::add(const ResolverLog::Ask& ask) {
    const std::lock_guard guard(lock_);
    Kept kept{ask, std::hash<std::string>{}(ask.hash), nullptr, nullptr};
    resolve(kept);
    auto& list = recent_[ask.pid];
    list.push_back(std::move(kept));
    // Age is measured against the new ask's own time, not the clock. The size test also catches
    // old asks that sit behind a newer front when asks arrive out of order.
    const Date cutOff = ask.time - retention;
    if (list.size() > trimAbove || list.front().ask.time < cutOff) {
        std::erase_if(list, [cutOff](const Kept& each) { return each.ask.time < cutOff; });
    }
}

void NameMatcher::prune(Date now) {
    const std::lock_guard guard(lock_);
    std::erase_if(recent_, [now](const auto& entry) {
        // The last ask added decides for the whole process; one exactly as old as the limit is
        // already forgotten.
        return entry.second.empty() || !(entry.second.back().ask.time > now - forgotten);
    });
}

std::optional<std::string> NameMatcher::name(std::int32_t pid, const NetAddress& address, Date at, bool count) {
    const std::lock_guard guard(lock_);
    // The distinct hashes asked within the window, each by its first ask.
    std::vector<const Kept*> hashes;
    if (const auto found = recent_.find(pid); found != recent_.end()) {
        for (const Kept& kept : found->second) {
            if (kept.ask.time < at - window || kept.ask.time > at + lateness) continue;
            const bool seen = std::any_of(hashes.begin(), hashes.end(), [&kept](const Kept* other) {
                // The precomputed hash codes are compared first, so the strings are compared just
                // when the codes match.
                return other->hashCode == kept.hashCode && other->ask.hash == kept.ask.hash;
            });
            if (!seen) hashes.push_back(&kept);
        }
    }
    const auto lists = [&address](const Kept* kept) {
        return kept->listed && std::find(kept->listed->begin(), kept->listed->end(), address) != kept->listed->end();
    };

    const std::string* answer = nullptr;
    bool decided = false;
    if (hashes.size() == 1) {
        if (const Kept* only = hashes.front(); only->name) {
            const auto mapped = byAddress_.find(address);
            // A lone hash names the connection unless the map gives this address to a different
            // name. If the hash says a.example but the address belongs to b.example alone, the
            // fallback below answers b.example.
            const bool conflict = mapped != byAddress_.end() && mapped->second != *only->name;
            if (lists(only) || !conflict) {
                answer = only->name;
                decided = true;
            }
        }
    } else if (hashes.size() > 1) {
        const std::string* agreed = nullptr;
        bool agree = true;
        for (const Kept* kept : hashes) {
            // With several hashes, just the names that list this address count. If a.example and
            // b.example were asked and b.example alone lists it, b.example wins; two different
            // names listing it leave the matter undecided.
            if (!kept->name || !lists(kept)) continue;
            if (agreed && *agreed != *kept->name) agree = false;
            agreed = kept->name;
        }
        if (agreed && agree) {
            answer = agreed;
            decided = true;
        }
    }
    if (!decided) {
        if (const auto mapped = byAddress_.find(address); mapped != byAddress_.end()) answer = &mapped->second;
    }
    if (count) {
        ++asked_;
        // This counts calls with some hash in the window, known or not, while named_ also counts
        // answers from the address map, so named_ can exceed hashed_.
        if (!hashes.empty()) ++hashed_;
        if (answer) ++named_;
    }
    if (!answer) return std::nullopt;
    // The name is copied out while the lock is held, because replace may destroy the string it
    // points to.
    return *answer;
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
    // All three are cleared under one lock, so no counted call falls between them.
    asked_ = hashed_ = named_ = 0;
}

}  // namespace vorna
