// SimulatorUse: the simulator tools, UDIDs in text, the names only one simulator bears, and the named devices.
#include "VornaCore/queue/SimulatorUse.h"

#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

namespace vorna::SimulatorUse {

namespace {

// The `unsigned char` parameter matters: passing a negative `char` to `std::toupper` is undefined,
// and bytes of non-ASCII text can be negative.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

/// `destination` ("name=" and a name) followed by the argument's end, a comma, a quote or a space and a dash.
bool namesDestination(std::string_view argument, const std::string& destination) {
    // The search goes on after a rejected hit, because a longer name may come first. For
    // "name=iPhone 15", the text "name=iPhone 15 Pro" is refused since " Pro" follows, but a later
    // "name=iPhone 15," in the same argument still matches.
    for (std::size_t at = argument.find(destination); at != std::string_view::npos;
         at = argument.find(destination, at + 1)) {
        // A hit at the very end leaves an empty view, so `empty()` has to be tested before
        // `after[0]` is read.
        const std::string_view after = argument.substr(at + destination.size());
        if (after.empty() || after[0] == ',' || after[0] == '"' || after[0] == '\'' || after.starts_with(" -")) {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::set<std::string>& tools() {
    static const std::set<std::string> names{"simctl", "xcodebuild", "xctest"};
    return names;
}

// The patterns are compiled once, on the first call, and one that fails to compile is passed over
// while the others still apply. The third stops at ";", "&" and "|", so "xcodebuild build; npm
// test" does not count as a test run.
bool inCommand(const std::vector<std::string>& arguments) {
    static const std::vector<Result<Regex>> patterns = [] {
        std::vector<Result<Regex>> compiled;
        for (const char* pattern : {R"(\bsimctl\b)",
                                    R"((?i)platform=(iOS|watchOS|tvOS|visionOS) Simulator|iphonesimulator|watchsimulator)",
                                    R"(\bxcodebuild\b[^;&|]*\btest(-without-building)?\b)"}) {
            compiled.push_back(Regex::compile(pattern, Regex::none, commandMatchLimit));
        }
        return compiled;
    }();
    std::string joined;
    // Joining with spaces lets a pattern span several arguments, as with "xcodebuild", "-scheme",
    // "App", "test".
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (index > 0) joined += ' ';
        joined += arguments[index];
    }
    const auto text = Text::unicode(joined);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&text](const Result<Regex>& pattern) { return pattern && pattern->firstMatch(text); });
}

std::vector<std::string> bootTargets(std::string_view command) {
    // The raw string needs its own delimiter because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one. An unquoted target stops at white space:
    // `simctl boot iPhone 15` yields "iPhone", while the quoted form yields the full name.
    static const auto pattern = Regex::compile(R"re(\bsimctl\s+boot\s+(?:"([^"]+)"|'([^']+)'|([^\s;&|"']+)))re",
                                               Regex::none, commandMatchLimit);
    if (!pattern) return {};
    const auto text = Text::unicode(command);
    std::vector<std::string> targets;
    for (const auto& match : pattern->allMatches(text)) {
        // The groups are the double-quoted, single-quoted and bare forms, of which one match fills
        // just one. `has` counts from 1 but `groups` from 0, hence the subtraction.
        for (std::size_t group = 1; group <= 3; ++group) {
            if (match.has(group)) {
                targets.push_back(Regex::slice(text, *match.groups[group - 1]));
                break;
            }
        }
    }
    return targets;
}

// The pattern has no word boundaries, so a UDID is also found inside "id=..." or a path. Results
// are upper case, in text order, with repeats kept.
std::vector<std::string> udids(std::string_view text) {
    static const auto pattern =
        Regex::compile("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    if (!pattern) return {};
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::vector<std::string> found;
    for (const auto& match : pattern->allMatches(unicode)) found.push_back(upper(Regex::slice(unicode, match.whole)));
    return found;
}

std::set<std::string> unique(const std::map<std::string, std::string>& names) {
    std::map<std::string, int> counts;
    // Counts simulators per name: two UDIDs both called "iPhone 15" give 2, so that name is left
    // out because it could not tell them apart.
    for (const auto& [udid, name] : names) ++counts[name];
    std::set<std::string> result;
    for (const auto& [name, count] : counts) {
        if (count == 1) result.insert(name);
    }
    return result;
}

std::map<std::string, std::string> devices(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& names) {
    return Prepared(names).devices(arguments);
}

Prepared::Prepared(const std::map<std::string, std::string>& names) : names_(names) {
    const auto single = unique(names);
    for (const auto& [udid, name] : names) {
        // The UDID is upper-cased to match what `udids` returns, so a simulator given both by UDID
        // and by name ends up as one entry in `devices`.
        if (single.contains(name)) single_.push_back({upper(udid), name, "name=" + name, "\"" + name + "\""});
    }
}

std::map<std::string, std::string> Prepared::devices(const std::vector<std::string>& arguments) const {
    std::map<std::string, std::string> result;
    for (const auto& argument : arguments) {
        for (const auto& udid : udids(argument)) {
            // `names_` may hold its keys in either case, so the upper-case form is tried first,
            // then the lower-case one. A UDID found in neither is still reported, with itself as
            // its name.
            auto found = names_.find(udid);
            if (found == names_.end()) found = names_.find(lower(udid));
            result[udid] = found != names_.end() ? found->second : udid;
        }
        for (const auto& named : single_) {
            // The quoted form needs both quotes around the exact name, so "iPhone 15" in quotes
            // does not match a quoted "iPhone 15 Pro".
            if (namesDestination(argument, named.destination) || argument.find(named.quoted) != std::string::npos) {
                result[named.udid] = named.name;
            }
        }
    }
    return result;
}

}  // namespace vorna::SimulatorUse
