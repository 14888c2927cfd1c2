// Hwmon: listing chips and numbered attributes, with the old-style drivers that keep them on their device.
#include "VornaCore/sampling/Hwmon.h"

#include "VornaCore/base/PseudoFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vorna::Hwmon {

namespace {

namespace fs = std::filesystem;

/// The number that NAME holds between PREFIX and SUFFIX, nothing else around it.
std::optional<int> numberIn(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The name must be longer than both parts together, so at least one character is left for the
    // number and the parts cannot overlap: "fan_input" is refused for "fan" and "_input".
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // `from_chars` would accept a leading minus sign, so the digits are checked first.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Digits alone can still exceed an int; such an entry is ignored.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace

std::vector<int> indices(const std::string& folder, std::string_view prefix, std::string_view suffix) {
    std::vector<int> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A folder that cannot be opened sets `error`, so the loop never starts and the result is
    // empty. A failure midway keeps the numbers found until then.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        if (const auto number = numberIn(entries->path().filename().native(), prefix, suffix)) {
            found.push_back(*number);
        }
    }
    // Directory entries come in no particular order; sorting the numbers rather than the names
    // puts 2 before 10.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<int> numbered(const std::string& folder, std::string_view prefix) { return indices(folder, prefix, ""); }

bool suspended(const std::string& deviceFolder) {
    // A status that cannot be read compares unequal, so such a device counts as awake.
    return PseudoFile::readValue(deviceFolder + "/power/runtime_status") == "suspended";
}

std::vector<Chip> chips(const std::string& root) {
    const std::string classFolder = PseudoFile::below(root, "sys", "class/hwmon");
    std::vector<Chip> result;
    for (const int number : numbered(classFolder, "hwmon")) {
        const std::string folder = classFolder + "/hwmon" + std::to_string(number);
        const std::string device = folder + "/device";
        // Asked before the names are read, so a sleeping device is left alone from here on.
        if (suspended(device)) continue;
        if (auto name = PseudoFile::readValue(folder + "/name")) {
            result.push_back({std::move(*name), folder, device});
        } else if (auto deviceName = PseudoFile::readValue(device + "/name")) {
            // The name was found on the device, so the device becomes the attribute folder too.
            result.push_back({std::move(*deviceName), device, device});
        } else {
            // A chip without a name in either place is kept, with its attributes looked for in the
            // hwmon folder.
            result.push_back({"", folder, device});
        }
    }
    return result;
}

}  // namespace vorna::Hwmon
