// StoreCheck: the fetch rule of one app's check (three tries, waits of 3 and 6 seconds), and the App Store and
// appcast branches of it: the store's lookup answer, the app's store page for the Mac, and the feed.
#pragma once

#include "VornaCore/appupdates/AppUpdateRecords.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/base/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vorna::AppUpdates {

/// Waits the given time; false when the wait ended early because `stop` was requested.
using Sleeper = std::function<bool(std::chrono::seconds, std::stop_token stop)>;

/// The real wait: ends at once when `stop` is requested.
bool sleepUnlessStopped(std::chrono::seconds duration, std::stop_token stop);

/// What one check needs from its caller for its fetches.
struct FetchRule {
    Http::Fetch fetch;
    Sleeper sleep = sleepUnlessStopped;
    std::stop_token stop;
};

/// Why a fetch of a stopped check never began.
inline constexpr std::string_view checkStopped = "the check was stopped";

/// The address's body: up to three fetches with waits of 3 and then 6 seconds between them. The last fetch's
/// error when every fetch failed, or once `stop` is requested (a wait ends at once, no further fetch begins;
/// `checkStopped` when none began).
Result<std::string> fetchRetrying(const std::string& address, const FetchRule& rule);

/// Every byte outside RFC 3986's unreserved characters (letters, digits, "-", ".", "_", "~") as "%XX", so a
/// value can neither end a query item nor add one.
std::string queryEncoded(std::string_view value);

/// The store's two web origins; the defaults are the vendor's.
struct StoreEndpoints {
    std::string lookup = "https://itunes.apple.com/lookup";
    std::string pages = "https://apps.apple.com";
};

/// The lookup address of a bundle identifier ("bundleId" without a value when there is none) in a country.
std::string lookupAddress(const StoreEndpoints& endpoints, const std::optional<std::string>& bundleID,
                          std::string_view country);
/// The app's store page for the Mac: the country in lower case, then "/app/id" and the track id.
std::string pageAddress(const StoreEndpoints& endpoints, std::string_view country, std::int64_t trackId);

/// The first result of a lookup answer.
struct StoreLookup {
    std::string version;
    std::optional<std::string> trackViewUrl;
    std::optional<std::string> minimumOsVersion;
    std::optional<std::int64_t> trackId;
    /// "kind" is exactly "software": the version is read from the store page instead.
    bool isSoftware = false;
    bool operator==(const StoreLookup&) const = default;
};

/// None when the answer is not JSON, has no results, or its first result has no text "version".
std::optional<StoreLookup> parseLookup(std::string_view data);

/// What the store page shows: the newest version, and the lowest system it needs when the page names one.
struct StorePage {
    std::string version;
    std::optional<std::string> minimumOS;
    bool operator==(const StorePage&) const = default;
};

/// None when the page is not UTF-8, lacks its serialized data or any step of the path to the version.
std::optional<StorePage> parseStorePage(std::string_view data);

/// The App Store branch of one app's check: update, tooNew, failed (with the fetch's error when a fetch
/// failed) or none. Without `os` nothing is too new.
Outcome storeOutcome(const Candidate& candidate, std::string_view country, std::optional<SystemVersion> os,
                     const FetchRule& rule, const StoreEndpoints& endpoints = {});

/// The appcast branch: none without a feed, failed with the fetch's error when the feed cannot be fetched,
/// else the feed's outcome.
Outcome sparkleOutcome(const Candidate& candidate, std::optional<SystemVersion> os, const FetchRule& rule);

}  // namespace vorna::AppUpdates
