// TrailCollector: the names it gives connections, from the shipped name list and the resolver monitor.
#include "VornaCore/service/TrailCollector.h"

#include "VornaCore/nettrail/NameMatcher.h"
#include "VornaCore/nettrail/NetTrailFiles.h"

#include <algorithm>

namespace vorna {

// Merges two sources of names into the dictionary the matcher uses. The list is read and resolved
// on a separate thread that leaves its result in a shared holder; the monitor's names collect in a
// buffer under a mutex. takeNames picks up both, ages the monitor's names, and when something
// changed writes the merged dictionary and hands it to the matcher. It also starts the list again
// once its interval has passed.
void TrailCollector::learnList() {
    // One learner at a time; a learner still resolving keeps its turn.
    if (listLearning_ && !listLearning_->done.load()) return;
    // A finished thread stays joinable until joined, and assigning a new one over it would end the
    // program.
    if (listThread_.joinable()) listThread_.join();
    listStarted_ = options_.now();
    listLearning_ = std::make_shared<ListLearning>();
    // Everything is captured by value, so the thread uses no member of the collector, and the
    // holder lasts until both sides let go.
    listThread_ = std::thread([learning = listLearning_, list = options_.nameList, resolve = options_.resolve,
                               now = options_.now] {
        const auto text = list();
        std::optional<NameDictionary> learned;
        if (text) {
            const auto names = NameDictionary::parseList(*text).names;
            learned = NameDictionary::fromResolving(names, resolve, NetTrailHealth::currentMacBuild(), now());
        }
        {
            const std::lock_guard lock(learning->mutex);
            learning->present = text.has_value();
            learning->result = std::move(learned);
        }
        learning->done = true;
    });
}

void TrailCollector::takeNames(Date now, bool force) {
    if (listLearning_ && listLearning_->done.load()) {
        {
            const std::lock_guard lock(listLearning_->mutex);
            listPresent_ = listLearning_->present;
            // When the list could not be read, the names resolved earlier stay in use.
            if (listLearning_->result) listNames_ = std::move(*listLearning_->result);
            listLearning_->result.reset();
        }
        if (listThread_.joinable()) listThread_.join();
        listLearning_.reset();
        namesChanged_ = true;
    }
    if (listStarted_ && now - *listStarted_ >= listEvery) learnList();

    std::vector<ResolvedName> arrived;
    {
        const std::lock_guard lock(monitorMutex_);
        arrived.swap(monitorArrived_);
    }
    for (auto& name : arrived) {
        // Addresses add up: kept A and B with B and C arriving gives B, C, A. The arriving time
        // replaces the old one, so an old address lasts as long as its name keeps coming.
        auto& kept = monitorNames_[name.name];
        for (const auto& address : kept.addresses) {
            if (std::find(name.addresses.begin(), name.addresses.end(), address) == name.addresses.end()) {
                name.addresses.push_back(address);
            }
        }
        kept = std::move(name);
        namesChanged_ = true;
    }
    // The monitor's names, up to 20,000, are swept at most every `namesEvery`.
    if (force || !namesSwept_ || now - *namesSwept_ >= namesEvery) {
        namesSwept_ = now;
        for (auto it = monitorNames_.begin(); it != monitorNames_.end();) {
            if (now - it->second.at > monitorKeep) {
                it = monitorNames_.erase(it);
                namesChanged_ = true;
            } else {
                ++it;
            }
        }
        if (monitorNames_.size() > monitorNamesCap) {
            std::vector<std::pair<Date, std::string>> ages;
            ages.reserve(monitorNames_.size());
            for (const auto& [name, kept] : monitorNames_) ages.emplace_back(kept.at, name);
            // With 20,003 names the excess is 3, and nth_element moves the three oldest to the
            // front without sorting the rest.
            const auto excess = static_cast<std::ptrdiff_t>(monitorNames_.size() - monitorNamesCap);
            std::nth_element(ages.begin(), ages.begin() + excess, ages.end());
            for (auto it = ages.begin(); it != ages.begin() + excess; ++it) monitorNames_.erase(it->second);
        }
    }
    if (!namesChanged_) return;
    // The change flag stays set on this return, so a later call takes the change.
    if (!force && namesTaken_ && now - *namesTaken_ < namesEvery) return;
    NameDictionary merged = listNames_;
    merged.learned = now;
    if (merged.macBuild.empty()) merged.macBuild = NetTrailHealth::currentMacBuild();
    for (const auto& [name, kept] : monitorNames_) {
        auto& texts = merged.addresses[name];
        for (const auto& address : kept.addresses) {
            const std::string text = address.description();
            if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
        }
    }
    if (!NetTrailFiles::write(merged, NetTrailFiles::names(options_.store), options_.store)) {
        report("names", "network trail: names.json not written");
    }
    // Comes after the write because it moves the dictionary away; a failed write does not keep the
    // names from the matcher.
    matcher_->replace(std::move(merged));
    namesChanged_ = false;
    namesTaken_ = now;
}

}  // namespace vorna
