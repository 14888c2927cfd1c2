// OverloadGuard's files and settings: saving "guard.json" under its lock, the owner's keys, "ceiling.log",
// and the guest ceiling in force.
#include "VornaCore/guard/OverloadGuard.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/guard/GuardFile.h"

#include <algorithm>
#include <system_error>

namespace vorna {
namespace {

// The age limit guestCeilingInForce hands to cachedStatus.
constexpr double freshStatusSeconds = 60;

// A file that is absent is no error here, so save can call this without checking first.
void removeFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

// Decides between writing and removing in save. Demoted processes need no test of their own,
// because step adds to them only while slowing and ends slowing once they are gone. A ceiling of 0
// counts as none.
bool OverloadGuard::worthKeeping() const {
    return slowing || !paused.empty() || ceilingMB > 0 || (guestCeilingMB && *guestCeilingMB > 0) || !limited.empty() ||
           turnDevices.has_value();
}

// Takes no lock itself; update calls it with the lock already held.
void OverloadGuard::save(const std::filesystem::path& store) const {
    const auto file = store / fileName;
    if (worthKeeping()) {
        // A failed write leaves the old file; only a record that cannot be encoded removes it.
        if (const auto text = Json::write(toJson())) {
            (void)VornaStore::writeFile(file, *text);
            // Left even when the write failed, so the removal below is reached only by a record
            // not worth keeping or one that could not be encoded.
            return;
        }
    }
    removeFile(file);
}

// The read, the change and the save happen under one lock, so `change` works on the record as
// saved now and not on an older copy. When it returns false nothing is saved, yet the caller still
// receives the guard as `change` left it.
OverloadGuard::Updated OverloadGuard::update(const std::function<bool(OverloadGuard&)>& change, ProcessControl& control,
                                             const std::filesystem::path& store) {
    const auto file = store / fileName;
    // The lock file lies beside "guard.json"; without a store folder there is nothing to lock yet.
    (void)VornaStore::ensureDirectory(store);
    auto lock = FileLock::acquire(file);
    auto opened = GuardFile::open(control, store, Date::now());
    // With no saved record, `change` starts from a default OverloadGuard.
    Updated updated{opened.guard.value_or(OverloadGuard()), std::move(opened.rescue)};
    if (change(updated.guard)) updated.guard.save(store);
    return updated;
}

// A key that was not set reads as off, so guarding starts only once the owner turns it on.
bool OverloadGuard::enabled(const Defaults& suite) { return suite.boolean(enabledKey).value_or(false); }

std::int64_t OverloadGuard::ownerCeilingMB(const Defaults& suite) {
    return suite.integer(ceilingKey).value_or(defaultCeilingMB);
}

bool OverloadGuard::watchesSimulators(const Defaults& suite) { return suite.boolean(simulatorsKey).value_or(false); }

// Only an absolute path is taken from the settings: "/Volumes/Sims" is used, while "Sims", an
// empty string or a missing key gives the usual folder under home.
std::filesystem::path OverloadGuard::devicesFolder(const Defaults& suite) {
    if (const auto stored = suite.string(devicesFolderKey); stored && !stored->empty() && stored->front() == '/') {
        return *stored;
    }
    return Xdg::home() / "Library/Developer/CoreSimulator/Devices";
}

// Keeps a ceiling that is not among the offered ones visible in the list. If the choices were
// 1024, 2048 and 4096, a current 3000 would land between the last two. Values of 0 and below, and
// values already listed, add nothing. The search for the place relies on ceilingChoices being in
// ascending order.
std::vector<std::int64_t> OverloadGuard::ceilingChoicesWith(std::int64_t current) {
    std::vector<std::int64_t> choices(ceilingChoices.begin(), ceilingChoices.end());
    if (current <= 0 || std::find(choices.begin(), choices.end(), current) != choices.end()) return choices;
    choices.insert(std::upper_bound(choices.begin(), choices.end(), current), current);
    return choices;
}

void OverloadGuard::logCeiling(std::int32_t pid, std::string_view name, std::int64_t megabytes, bool ok,
                               std::string_view why, Date now, const std::filesystem::path& store) {
    const auto stamp = Json::encodeDate(now, Json::DateForm::iso8601).get<std::string>();
    // One entry must stay one line, since ceilingLog splits at line breaks and the trimming below
    // counts lines; hence the name and the reason pass through Text::oneLine.
    const std::string line = stamp + " pid " + std::to_string(pid) + " " + Text::oneLine(name) + " " +
                             std::to_string(megabytes) + " MB " + (ok ? std::string("set") : "refused: " + Text::oneLine(why));
    auto lines = ceilingLog(store);
    lines.push_back(line);
    // Tests the size before subtracting, because an unsigned difference would wrap for a short
    // log. One line over the limit gives 1, which drops the oldest entry.
    const std::size_t first = lines.size() > ceilingLogLines ? lines.size() - ceilingLogLines : 0;
    std::string text;
    for (std::size_t k = first; k < lines.size(); ++k) {
        text.append(lines[k]);
        text += '\n';
    }
    (void)VornaStore::writeFile(store / ceilingLogName, text);
}

// Returns the entries oldest first; a file that cannot be read gives an empty list.
std::vector<std::string> OverloadGuard::ceilingLog(const std::filesystem::path& store) {
    std::vector<std::string> lines;
    const std::string text = Files::read(store / ceilingLogName).value_or("");
    // A log that is not UTF-8 text reads as empty and is replaced whole at the next entry.
    if (Text::validUtf8(text) != text) return lines;
    // Splits at line breaks and skips empty lines, and a last line without a break still counts:
    // "a\n\nb" gives "a" and "b".
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The saved guest ceiling counts only while a recent status exists, so a record left behind
// without one gives 0. No record, or one without a guest ceiling, gives 0 too.
std::int64_t OverloadGuard::guestCeilingInForce(const std::filesystem::path& store, Date now) {
    if (!VornaStore::cachedStatus(freshStatusSeconds, store, now)) return 0;
    const auto guard = load(store);
    if (!guard) return 0;
    return guard->guestCeilingMB.value_or(0);
}

}  // namespace vorna
