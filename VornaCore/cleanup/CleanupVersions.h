// Old versions kept side by side: the version reading and order they share, device symbols of old systems, and
// the version folders that tools keep in the data and cache folders.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// The numbers of the first dotted number of two to four parts that follows neither a digit nor a comma
/// ("Xcode 15.4 (15F31d)" gives 15, 4); absent without one. A part too large for an integer is left out.
std::optional<std::vector<long long>> versionNumbers(std::string_view text);

/// The text split at "." with each piece read as a decimal integer; empty pieces and pieces that do not read
/// whole (or are too large) are left out.
std::vector<long long> dottedNumbers(std::string_view text);

/// Compared part by part; of two lists that agree as far as the shorter goes, the longer is newer.
bool isNewer(const std::vector<long long>& version, const std::vector<long long>& than);

/// The device-symbol folders below "~/Library/Developer/Xcode/<platform> DeviceSupport" whose major.minor is
/// not one of the two newest of their platform, sorted; names without a dotted number are never offered.
std::vector<std::string> oldDeviceSupport(const Context& context);

/// The version folders ("1.2.0", "v18.17.1", "1.0.3-beta.2") of every versions folder within two levels below
/// "~/Library/Application Support", the data home and the cache home, but the newest of each and those in
/// use, sorted.
std::vector<std::string> oldToolVersions(const std::vector<std::string>& userPaths, const Context& context);

/// One folder of that walk at `depth` (a root is 0), appending its old versions to `found`; names in
/// `skipping`, hidden names and ".app" folders are never entered.
void collectOldVersions(const std::string& folder, int depth, std::vector<std::string>& found,
                        const std::vector<std::string>& userPaths, const std::set<std::string, std::less<>>& skipping,
                        const Context& context);

}  // namespace vorna::Cleanup
