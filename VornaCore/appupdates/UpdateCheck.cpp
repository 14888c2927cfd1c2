// UpdateCheck: the dispatch over the sources, the TestFlight branch, the workers and the report.
#include "VornaCore/appupdates/UpdateCheck.h"

#include "VornaCore/appupdates/Candidates.h"
#include "VornaCore/base/AppUpdates.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UrlParts.h"
#include "VornaCore/module/ModuleSettings.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace vorna::AppUpdates {

// Checks installed apps for updates and folds the results into one report. Settings are first read
// into a set of endpoints, where an invalid value leaves the default standing. The check narrows
// the apps to candidates and hands them to a small worker queue, where the candidate's source
// decides between the store, a feed and TestFlight. Workers share one mutex-guarded vector, and
// the queue is gone before that vector is read, so the folding needs no lock. The host app
// follows, and sorting comes last because workers finish in no fixed order.
bool UpdateEndpoints::isAddress(std::string_view text) {
    const auto parts = UrlParts::read(text);
    return parts && parts->scheme == "https" && !parts->host.empty();
}

// Plain range tests, so neither the C locale nor a negative char value sways the result. ":" and
// "/" fail, so "host:8080" is refused as a whole and not cut down to its name.
bool UpdateEndpoints::isHostName(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
               (character >= '0' && character <= '9') || character == '-' || character == '.';
    });
}

UpdateEndpoints UpdateEndpoints::read(const Defaults& suite) {
    UpdateEndpoints endpoints;
    const auto address = [&suite](std::string_view key, std::string& into) {
        // Writes only a valid value; otherwise the member keeps its initial one.
        if (auto value = suite.string(key); value && isAddress(*value)) into = std::move(*value);
    };
    address(lookupKey, endpoints.lookup);
    address(webKey, endpoints.web);
    address(connectKey, endpoints.connect);
    if (auto host = suite.string(testFlightHostKey); host && isHostName(*host)) endpoints.testFlightHost = *host;
    endpoints.makerHost = ModuleSettings::read(suite).makerHost;
    // Needs the maker host read just before, since the default page lies on it; a valid page
    // setting then replaces the result.
    endpoints.velmoPage = SelfUpdate::makerAddress(endpoints.makerHost, "/apps/vorna/");
    address(velmoPageKey, endpoints.velmoPage);
    // A relative path would depend on the working directory, so it is ignored.
    if (auto file = suite.string(caFileKey); file && file->starts_with('/')) endpoints.caFile = *file;
    return endpoints;
}

std::optional<TestFlight::Client> UpdateEndpoints::testFlightClient(const std::filesystem::path& store) const {
    TestFlight::ClientSetup setup;
    setup.store = store;
    setup.base = connect;
    return TestFlight::Client::configured(TestFlight::Client::live(caFile), setup);
}

Outcome testFlightOutcome(const Candidate& candidate, const std::optional<TestFlight::Client>& testFlight,
                          std::string_view testFlightHost) {
    const Uninstall::App& app = candidate.app;
    if (!testFlight || !app.bundleID) return Outcomes::Unchecked{app.name};
    const auto answer = testFlight->latest(*app.bundleID);
    // Two cases must stay apart: a null pointer here means the client failed, while an empty
    // optional further down means it answered without a build, which is no failure.
    const auto* found = std::get_if<std::optional<TestFlight::Build>>(&answer);
    if (found == nullptr) return Outcomes::Failed{app.name, std::get<TestFlight::ClientError>(answer).message};
    if (!*found) return Outcomes::Unchecked{app.name};
    const TestFlight::Build& build = **found;
    const std::string version = app.version.value_or("0");
    const std::string number = candidate.build.value_or("0");
    // An app at 2.1 (40) gets an update from 2.2 (1) and from 2.1 (41), but not from 2.0 (99). The
    // second test, with its arguments swapped, makes the build number count only when neither
    // version is newer.
    const bool newer = isNewer(build.version, version) ||
                       (!isNewer(version, build.version) && isNewer(build.build, number));
    if (!newer) return Outcomes::None{};
    return Update{app.name,
                  app.path,
                  version + " (" + number + ")",
                  build.version + " (" + build.build + ")",
                  Source::testFlight,
                  TestFlight::link(build.appID, testFlightHost),
                  std::nullopt};
}

Outcome outcome(const Candidate& candidate, std::string_view country, std::optional<SystemVersion> os,
                const std::optional<TestFlight::Client>& testFlight, const FetchRule& rule,
                const UpdateEndpoints& endpoints) {
    switch (candidate.source) {
        case Source::appStore:
            return storeOutcome(candidate, country, os, rule, endpoints.store());
        case Source::sparkle:
        // Both kinds read a feed, so they share one branch.
        case Source::velmo:
            return sparkleOutcome(candidate, os, rule);
        case Source::testFlight:
            // A stopped check asks nobody, as its fetches do not begin either.
            if (rule.stop.stop_requested() && testFlight && candidate.app.bundleID) {
                return Outcomes::Failed{candidate.app.name, std::string(checkStopped)};
            }
            return testFlightOutcome(candidate, testFlight, endpoints.testFlightHost);
    }
    // Each case above returns, so this is met only by a value outside the listed sources.
    return Outcomes::None{};
}

namespace {

// The outcomes in the order the workers finish them.
std::vector<Outcome> checkCandidates(const std::vector<Candidate>& candidates, std::string_view country,
                                     std::optional<SystemVersion> os,
                                     const std::optional<TestFlight::Client>& testFlight, const FetchRule& rule,
                                     const UpdateEndpoints& endpoints) {
    // A queue of no workers would take one per processor.
    if (candidates.empty()) return {};
    std::mutex mutex;
    std::vector<Outcome> finished;
    // Room for one outcome per candidate up front, so no append has to grow the vector while it
    // holds the lock.
    finished.reserve(candidates.size());
    // Destroying the queue waits for every task, so they may hold on to the caller's values.
    {
        // Two candidates get two workers and ten get four. The empty list has already returned, so
        // the count is at least one.
        const std::size_t count = std::min(checkWorkers, candidates.size());
        Executor::ConcurrentQueue queue("vorna.update-check", {.workers = count, .maxWorkers = count});
        Executor::Group group;
        for (const Candidate& candidate : candidates) {
            // "each" refers to the element in the vector and not to the loop's own variable, so it
            // stays valid after the loop moves on.
            group.submit(queue, [&, &each = candidate] {
                // Runs outside the lock, so requests go on side by side; only the append below is
                // serialised.
                Outcome result = outcome(each, country, os, testFlight, rule, endpoints);
                const std::lock_guard lock(mutex);
                finished.push_back(std::move(result));
            });
        }
        (void)group.wait(std::chrono::steady_clock::time_point::max());
    }
    // No worker is left at this point, so the vector is read without the mutex.
    return finished;
}

std::string checkOwnPath() {
    if (auto bundle = SelfUpdate::enclosingBundle()) return bundle->string();
    std::error_code error;
    // Follows the link to the program's real path. The error_code form does not throw on a failed
    // lookup, and the link itself then serves as the path.
    const auto program = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : program.string();
}

void checkOwn(Report& report, const OwnVersion& own, const Http::Fetch& fetch, const CheckOptions& options) {
    // Counted before the fetch, so the host app is in the total even when its manifest cannot be
    // had.
    ++report.checked;
    const auto& endpoints = options.endpoints;
    const std::string feed = SelfUpdate::Product::vorna(endpoints.makerHost).feed;
    // The archive must lie on the maker's host; a port in the setting is no part of the host's name.
    const auto feedParts = UrlParts::read(feed);
    const std::string host = feedParts ? feedParts->host : endpoints.makerHost;
    const auto manifest = fetch(feed);
    // A reason is noted for a failed fetch alone; a manifest that arrives but does not parse is
    // listed as failed without one.
    if (!manifest) report.reasons[std::string(ownName)] = manifest.error().message;
    const auto release = manifest ? SelfUpdate::parse(*manifest, host) : std::nullopt;
    if (!release) {
        report.failed.emplace_back(ownName);
        return;
    }
    // An up-to-date host app adds nothing to the lists but stays counted.
    if (!SelfUpdate::isNewer(*release, own.version, own.build)) return;
    report.updates.push_back(Update{std::string(ownName), options.ownPath ? *options.ownPath : checkOwnPath(),
                                    own.version, release->version, Source::velmo, endpoints.velmoPage, *release});
}

// Names in the user's locale without regard to case (secondary strength); plain text order where no collator
// can be made.
void sortUpdates(std::vector<Update>& updates) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the C locale for en_US_POSIX, whose collation sets every capital before "a" even at this strength.
    const icu::Locale& locale = std::string_view(icu::Locale::getDefault().getName()) == "en_US_POSIX"
                                    ? icu::Locale::getRoot()
                                    : icu::Locale::getDefault();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(updates.begin(), updates.end(),
                         [](const Update& a, const Update& b) { return Text::less(a.name, b.name); });
        return;
    }
    // Secondary strength ignores case but still tells accents apart, so "Zoom" and "zoom" tie
    // while "e" and "é" do not.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(updates.begin(), updates.end(), [&collator](const Update& a, const Update& b) {
        // A fresh status for each comparison: ICU functions return at once when handed a status
        // that already holds a failure, so a shared one would spoil all later comparisons.
        UErrorCode compared = U_ZERO_ERROR;
        const auto order = collator->compareUTF8(icu::StringPiece(a.name.data(), static_cast<int32_t>(a.name.size())),
                                                 icu::StringPiece(b.name.data(), static_cast<int32_t>(b.name.size())),
                                                 compared);
        // Names that tie are not less either way, and the stable sort leaves them in the order
        // they came.
        return U_SUCCESS(compared) ? order == UCOL_LESS : Text::less(a.name, b.name);
    });
}

void sortNames(std::vector<std::string>& names) {
    // Uses the plain text order and not the collator, so these lists do not depend on the locale.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return Text::less(a, b);
    });
}

}  // namespace

Report check(const std::vector<Uninstall::App>& apps, const std::optional<OwnVersion>& own, std::string_view country,
             std::optional<SystemVersion> os, const std::optional<TestFlight::Client>& testFlight,
             const Http::Fetch& fetch, const CheckOptions& options) {
    const auto found = candidates(apps);
    const FetchRule rule{fetch, options.sleep, options.stop};
    const auto outcomes = checkCandidates(found, country, os, testFlight, rule, options.endpoints);
    Report report;
    report.date = options.now();
    // With 10 apps and 7 candidates this starts as 7 checked and 3 not checked. One unchecked
    // TestFlight app lowers it to 6, and the host app raises it to 7 again.
    report.checked = static_cast<int>(found.size());
    report.notChecked = static_cast<int>(apps.size() - found.size());
    // Makes the list present even if it stays empty, so "none unchecked" differs from "no list".
    // The loop and the sort below dereference it without a test.
    report.testFlight.emplace();
    // Outcomes::None matches no branch: the app was checked, and there is nothing to list.
    for (const Outcome& each : outcomes) {
        if (const auto* update = std::get_if<Update>(&each)) {
            report.updates.push_back(*update);
        } else if (const auto* failed = std::get_if<Outcomes::Failed>(&each)) {
            report.failed.push_back(failed->name);
            // An empty reason gets no entry, so a failed name may lack one.
            if (!failed->reason.empty()) report.reasons[failed->name] = failed->reason;
        } else if (const auto* tooNew = std::get_if<Outcomes::TooNew>(&each)) {
            report.tooNew.push_back(tooNew->name);
        } else if (const auto* unchecked = std::get_if<Outcomes::Unchecked>(&each)) {
            report.testFlight->push_back(unchecked->name);
            // The candidate was counted above but no answer about it was had, so it is taken out
            // of the total.
            --report.checked;
        }
    }
    // Must come before the sorts, so the host app's update or failure takes its place among the
    // other names.
    if (own) checkOwn(report, *own, fetch, options);
    sortUpdates(report.updates);
    sortNames(report.failed);
    sortNames(report.tooNew);
    sortNames(*report.testFlight);
    return report;
}

}  // namespace vorna::AppUpdates
