// StoreCheck: the App Store's lookup answer and store page, and the retrying fetch every branch uses.
#include "VornaCore/appupdates/StoreCheck.h"

#include "VornaCore/appupdates/Appcast.h"
#include "VornaCore/base/AppUpdates.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UrlParts.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vorna::AppUpdates {

// Nothing notifies the condition and its predicate is constantly false, so the wait ends only when
// the time is up or a stop is requested. The result is true after a full sleep with no stop, which
// tells fetchRetrying to go on.
bool sleepUnlessStopped(std::chrono::seconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

// Makes at most three fetches, with waits of 3 and 6 seconds between them, and returns the first
// body or the last error. With the 15-second limit of `live`, an address that keeps failing takes
// up to about 54 seconds.
Result<std::string> fetchRetrying(const std::string& address, const FetchRule& rule) {
    std::chrono::seconds wait{3};
    // A stopped check begins no fetch: the one in flight ends on its own time limit.
    if (rule.stop.stop_requested()) return Error{std::string(checkStopped)};
    for (int attempt = 1;; ++attempt) {
        auto body = rule.fetch(address);
        // The order matters: the sleep is reached only after a failure with attempts left. A stop
        // during the wait returns the error of the fetch just made, not checkStopped.
        if (body || attempt == 3 || !rule.sleep(wait, rule.stop) || rule.stop.stop_requested()) return body;
        wait *= 2;
    }
}

// Works on bytes, so a letter outside ASCII becomes one escape for each of its UTF-8 bytes: "é"
// gives "%C3%A9". An "&" gives "%26" and cannot end the parameter it stands in.
std::string queryEncoded(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : value) {
        // The shift below needs an unsigned byte: a negative char would give an index outside the
        // hex table.
        const auto byte = static_cast<unsigned char>(character);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

// For the bundle identifier "com.example.app" and the country "DE" the query is
// "?bundleId=com.example.app&country=DE&entity=macSoftware".
std::string lookupAddress(const StoreEndpoints& endpoints, const std::optional<std::string>& bundleID,
                          std::string_view country) {
    std::string address = endpoints.lookup + "?bundleId";
    if (bundleID) address += "=" + queryEncoded(*bundleID);
    return address + "&country=" + queryEncoded(country) + "&entity=macSoftware";
}

// Only ASCII letters are lowered, independent of the locale: "DE" and 123 give
// "/de/app/id123?platform=mac" after the base address.
std::string pageAddress(const StoreEndpoints& endpoints, std::string_view country, std::int64_t trackId) {
    std::string lower(country);
    for (char& character : lower) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    }
    return endpoints.pages + "/" + lower + "/app/id" + std::to_string(trackId) + "?platform=mac";
}

// An answer without results or without a version gives none, which storeOutcome reports as no
// update rather than as a failure.
std::optional<StoreLookup> parseLookup(std::string_view data) {
    const auto json = Json::parse(data);
    if (!json || !json->is_object()) return std::nullopt;
    const auto results = json->find("results");
    if (results == json->end() || !results->is_array() || results->empty()) return std::nullopt;
    // Only the first result is read, yet one entry that is not an object rejects the whole answer.
    for (const auto& result : *results) {
        if (!result.is_object()) return std::nullopt;
    }
    const auto& first = results->front();
    auto version = Json::get<std::string>(first, "version");
    if (!version) return std::nullopt;
    StoreLookup lookup;
    lookup.version = std::move(*version);
    lookup.trackViewUrl = Json::get<std::string>(first, "trackViewUrl");
    lookup.minimumOsVersion = Json::get<std::string>(first, "minimumOsVersion");
    lookup.trackId = Json::get<std::int64_t>(first, "trackId");
    // A missing kind compares unequal, so such an answer is judged by its own version and no store
    // page is fetched.
    lookup.isSoftware = Json::get<std::string>(first, "kind") == "software";
    return lookup;
}

namespace {

// The page is outside text: a pathological one ends the search rather than holding the check.
constexpr std::int32_t storePageMatchLimit = 2000;

// Compiled at the first call and shared afterwards; C++ makes this initialisation happen once even
// when several threads arrive together. "[^>]*" keeps the match within a single tag, whatever
// other attributes surround the id.
const Regex& storeScriptPattern() {
    static const Regex compiled =
        Regex::compile("<script[^>]*id=\"serialized-server-data\"[^>]*>", Regex::none, storePageMatchLimit).value();
    return compiled;
}

const Regex& storeVersionPattern() {
    static const Regex compiled = Regex::compile("\\d+(\\.\\d+)*", Regex::none, storePageMatchLimit).value();
    return compiled;
}

// The lookbehind requires "macOS " in front without making it part of the match: "Requires macOS
// 13.0 or later" gives "13.0", and "macOS Ventura" gives nothing.
const Regex& storeMinimumPattern() {
    static const Regex compiled =
        Regex::compile("(?<=macOS )\\d+(\\.\\d+)*", Regex::none, storePageMatchLimit).value();
    return compiled;
}

std::optional<std::string> storeFirstMatch(const Regex& pattern, std::string_view text) {
    const auto groups = pattern.firstGroups(text);
    if (!groups || groups->empty() || !groups->front()) return std::nullopt;
    return groups->front();
}

// Depth first, object members in document order, so the first matching text is the same on every machine;
// an explicit stack keeps a deeply nested page from overflowing the call stack.
std::vector<std::string> storeMacOSTexts(const nlohmann::ordered_json& information) {
    std::vector<std::string> texts;
    std::vector<const nlohmann::ordered_json*> pending{&information};
    while (!pending.empty()) {
        const nlohmann::ordered_json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (text.find("macOS") != std::string::npos) texts.push_back(text);
        } else if (value.is_structured()) {
            std::vector<const nlohmann::ordered_json*> children;
            for (const auto& child : value) children.push_back(&child);
            // The children go on in reverse because the stack is popped from its back: for ["a",
            // "b"] it receives "b" and then "a", and "a" is visited first.
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }
    return texts;
}

// The pointer leads into the parsed document, which must outlive it; null stands for a missing
// member or a value that is no object.
const nlohmann::ordered_json* storeMember(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Takes null as well, so a lookup by storeMember can be passed straight in and a gap in the path
// carries through.
const nlohmann::ordered_json* storeFirstObject(const nlohmann::ordered_json* list) {
    if (list == nullptr || !list->is_array() || list->empty() || !list->front().is_object()) return nullptr;
    return &list->front();
}

}  // namespace

// Cuts the JSON out of the page's data script and walks data[0].data.shelfMapping, then
// mostRecentVersion.items[0].primarySubtitle for the version. A gap on that path gives none, which
// storeOutcome reports as failed; a missing minimum system does not.
std::optional<StorePage> parseStorePage(std::string_view data) {
    // ICU would put replacement characters in the place of malformed bytes, so a page that
    // validUtf8 changes is turned away before the conversion.
    if (Text::validUtf8(data) != data) return std::nullopt;
    const icu::UnicodeString page = icu::UnicodeString::fromUTF8(icu::StringPiece(data.data(),
                                                                 static_cast<int32_t>(data.size())));
    const auto script = storeScriptPattern().firstMatch(page);
    if (!script) return std::nullopt;
    // Both offsets count UTF-16 units of `page`, so they must be used on it and not on `data`,
    // where the same place can have another byte offset.
    const int32_t start = script->whole.end;
    const int32_t end = page.indexOf(icu::UnicodeString(u"</script>"), start);
    if (end < 0) return std::nullopt;
    std::string text;
    page.tempSubStringBetween(start, end).toUTF8String(text);
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value. The
    // ordered type keeps the members as written, which storeMacOSTexts relies on.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    const auto* element = storeFirstObject(storeMember(json, "data"));
    const auto* inner = element ? storeMember(*element, "data") : nullptr;
    const auto* shelf = inner ? storeMember(*inner, "shelfMapping") : nullptr;
    if (shelf == nullptr || !shelf->is_object()) return std::nullopt;
    const auto* recent = storeMember(*shelf, "mostRecentVersion");
    const auto* item = recent ? storeFirstObject(storeMember(*recent, "items")) : nullptr;
    const auto* subtitle = item ? storeMember(*item, "primarySubtitle") : nullptr;
    if (subtitle == nullptr || !subtitle->is_string()) return std::nullopt;
    auto version = storeFirstMatch(storeVersionPattern(), subtitle->get_ref<const std::string&>());
    if (!version) return std::nullopt;
    StorePage result{std::move(*version), std::nullopt};
    if (const auto* information = storeMember(*shelf, "information")) {
        for (const std::string& candidateText : storeMacOSTexts(*information)) {
            // A text may mention macOS without a number after it; the search then goes on to the
            // next text, and minimumOS stays empty if none has one.
            if ((result.minimumOS = storeFirstMatch(storeMinimumPattern(), candidateText))) break;
        }
    }
    return result;
}

namespace {

// A release is too new only when both the machine's version and the minimum are known; with either
// missing it is offered.
bool storeTooNew(const std::optional<std::string>& minimum, std::optional<SystemVersion> os) {
    return os && minimum && isNewer(*minimum, osVersionText(os->major, os->minor, os->patch));
}

}  // namespace

// Asks the lookup first. When its kind is "software", the version and minimum system come from the
// store page instead, which costs a second fetch with retries of its own.
Outcome storeOutcome(const Candidate& candidate, std::string_view country, std::optional<SystemVersion> os,
                     const FetchRule& rule, const StoreEndpoints& endpoints) {
    const Uninstall::App& app = candidate.app;
    const auto answer = fetchRetrying(lookupAddress(endpoints, app.bundleID, country), rule);
    if (!answer) return Outcomes::Failed{app.name, answer.error().message};
    const auto lookup = parseLookup(*answer);
    if (!lookup) return Outcomes::None{};
    std::string available = lookup->version;
    std::optional<std::string> minimum = lookup->minimumOsVersion;
    if (lookup->isSoftware) {
        if (!lookup->trackId) return Outcomes::Failed{app.name};
        const std::string address = pageAddress(endpoints, country, *lookup->trackId);
        if (!UrlParts::read(address)) return Outcomes::Failed{app.name};
        const auto body = fetchRetrying(address, rule);
        if (!body) return Outcomes::Failed{app.name, body.error().message};
        const auto page = parseStorePage(*body);
        if (!page) return Outcomes::Failed{app.name};
        // Without a macOS minimum on the page the answer is no update, even though the page gave a
        // version.
        if (!page->minimumOS) return Outcomes::None{};
        available = page->version;
        minimum = page->minimumOS;
    }
    // The version is compared before the system, so TooNew is reported only for a release that is
    // newer than the installed app. An app of unknown version gets no update.
    if (!app.version || !isNewer(available, *app.version)) return Outcomes::None{};
    if (storeTooNew(minimum, os)) return Outcomes::TooNew{app.name};
    return Update{app.name, app.path, *app.version, std::move(available), Source::appStore, lookup->trackViewUrl,
                  std::nullopt};
}

// Only the fetch is done here; a failed one keeps its own message, and feedOutcome judges a body
// that arrived, including one that is no appcast.
Outcome sparkleOutcome(const Candidate& candidate, std::optional<SystemVersion> os, const FetchRule& rule) {
    if (!candidate.feed) return Outcomes::None{};
    const auto data = fetchRetrying(*candidate.feed, rule);
    if (!data) return Outcomes::Failed{candidate.app.name, data.error().message};
    return feedOutcome(candidate, *data, os);
}

}  // namespace vorna::AppUpdates
