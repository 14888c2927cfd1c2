// Appcast: reading an app's appcast feed (an RSS document with Sparkle elements and attributes) and choosing the
// newest release this machine can run.
#pragma once

#include "VornaCore/appupdates/AppUpdateRecords.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::AppUpdates {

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
    /// Character data gathered since the last start or end of an element.
    std::string text;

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

/// The items of a feed, or none when the bytes are not a well-formed XML document (even when items were read
/// before the fault). No external entity, DTD or network resource is ever read.
std::optional<std::vector<AppcastReader::Item>> readAppcast(std::string_view data);

/// The newest item (by build; the earliest of equal ones) that is on no channel, has a build and runs on `os`;
/// without `os` no item is too new. None when the feed does not parse or nothing is left. Never fails.
std::optional<SparkleItem> parseAppcast(std::string_view data, std::optional<SystemVersion> os);

/// The candidate's outcome from its fetched feed: an update when the chosen item is newer than the installed
/// build (or, without one, than the app's version), else none.
Outcome feedOutcome(const Candidate& candidate, std::string_view data, std::optional<SystemVersion> os);

}  // namespace vorna::AppUpdates
