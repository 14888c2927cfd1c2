// Appcast: reading an app's appcast feed (an RSS document with Sparkle elements and attributes) and choosing the
// newest release this machine can run.
#pragma once

#include "VornaCore/appupdates/AppUpdateRecords.h"
#include "VornaCore/base/Result.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::AppUpdates {

/// The largest feed read; a larger one is no appcast.
inline constexpr std::size_t appcastLimit = 10'000'000;
/// The most character data one element gathers: versions and addresses are short, and a longer text (release
/// notes written inline, say) is never one of the values read.
inline constexpr std::size_t appcastTextLimit = 64 * 1024;
/// Why a feed gives no outcome of its own: it is not an RSS document that reads whole.
inline constexpr std::string_view notAnAppcast = "the feed is not a valid appcast";

/// Collects the items of one feed from the parser's events; lives for one parse. Names are matched exactly as
/// written, prefix included: there is no namespace processing, so a feed binding the Sparkle namespace to
/// another prefix gives items without a build.
class AppcastReader {
public:
    struct Item {
        /// The machine version; empty when the item gives none.
        std::string build;
        /// The version shown to people ("sparkle:shortVersionString").
        std::optional<std::string> shortVersion;
        /// The release notes' address.
        std::optional<std::string> notes;
        std::optional<std::string> minimumOS;
        bool onChannel = false;
        bool operator==(const Item&) const = default;
    };

    std::vector<Item> items;
    std::optional<Item> item;
    /// Character data gathered since the last start or end of an element, up to `appcastTextLimit` bytes.
    std::string text;
    /// The element's text went past `appcastTextLimit`: its value is not used.
    bool textTooLong = false;

    void didStartElement(std::string_view name, const std::map<std::string, std::string, std::less<>>& attributes);
    void foundCharacters(std::string_view characters);
    void didEndElement(std::string_view name);
};

/// The release chosen from a feed.
struct SparkleItem {
    std::string build;
    std::optional<std::string> shortVersion;
    std::optional<std::string> notes;
    std::optional<std::string> minimumOS;
    bool operator==(const SparkleItem&) const = default;
};

/// The items of a feed, or none when the bytes are no appcast: over `appcastLimit`, not a well-formed XML
/// document (even when items were read before the fault), declaring any entity of its own, refused by
/// `AppcastGuard` (a start tag too long or of too many attributes, an encoding it cannot follow), or with a
/// root element other than "rss". The encoding is told from the first bytes (a byte-order mark, UTF-16 among
/// them) and the declaration. No external entity, DTD or network resource is ever read. Linear in the bytes.
std::optional<std::vector<AppcastReader::Item>> readAppcast(std::string_view data);

/// The newest item (by build; the earliest of equal ones) that is on no channel, has a build and runs on `os`;
/// without `os` no item is too new. None when nothing is left; the error `notAnAppcast` when `readAppcast`
/// gives none.
Result<std::optional<SparkleItem>> parseAppcast(std::string_view data, std::optional<SystemVersion> os);

/// The candidate's outcome from its fetched feed: an update when the chosen item is newer than the installed
/// build (or, without one, than the app's version), failed with `notAnAppcast` when the feed is none, else
/// none.
Outcome feedOutcome(const Candidate& candidate, std::string_view data, std::optional<SystemVersion> os);

}  // namespace vorna::AppUpdates
