// SimulatorUse: which simulators a command line names, read from its text alone.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::SimulatorUse {

/// The executable names that mark simulator use: "simctl", "xcodebuild", "xctest".
const std::set<std::string>& tools();

/// The steps of ICU's match engine (each on the order of a millisecond) one reading of an agent's command
/// may take; a reading that takes more counts as no match. A command of a megabyte stays within it.
inline constexpr std::int32_t commandMatchLimit = 200;

/// Whether the command (its arguments joined with single spaces) uses a simulator: it names simctl, a
/// simulator platform or SDK, or runs xcodebuild's tests (within one shell command: before any ; & |).
bool inCommand(const std::vector<std::string>& arguments);

/// The targets of every "simctl boot" in the command line, in order: a quoted target without its quotes, a
/// bare one up to white space or one of ; & | " '. Taken literally: "$DEV" comes back as written.
std::vector<std::string> bootTargets(std::string_view command);

/// Every UDID-shaped run in `text` (8-4-4-4-12 hex digits, no word boundaries), upper-cased, in order, repeats
/// kept.
std::vector<std::string> udids(std::string_view text);

/// The names that exactly one UDID of `names` (UDID to name, keys in either case) bears.
std::set<std::string> unique(const std::map<std::string, std::string>& names);

/// Upper-case UDID to name of the simulators the arguments name: by UDID (named from `names`, else the UDID
/// itself), or by a "name=" destination or a double-quoted name that only one simulator bears. Later
/// findings of one UDID replace earlier ones.
std::map<std::string, std::string> devices(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& names);

/// `devices` over one names map for many command lines: the names are counted and the texts each unique name
/// is found by are made once. Its answers are those of `devices` with the same names.
class Prepared {
public:
    explicit Prepared(const std::map<std::string, std::string>& names);
    std::map<std::string, std::string> devices(const std::vector<std::string>& arguments) const;

private:
    struct Named {
        std::string udid;  ///< upper case
        std::string name;
        std::string destination;  ///< "name=" and the name
        std::string quoted;       ///< the name in double quotes
    };
    std::map<std::string, std::string> names_;
    std::vector<Named> single_;
};

}  // namespace vorna::SimulatorUse
