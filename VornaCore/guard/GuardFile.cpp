// GuardFile: the locked reading of "guard.json" with its rescue of unreadable parts, the scan of a damaged
// record's text for the pids it names, and the matching of an older record's pids to processes.
#include "VornaCore/guard/GuardFile.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/Uptime.h"
#include "VornaCore/guard/ProcessControl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <system_error>

namespace vorna {
namespace {

namespace fs = std::filesystem;

/// When the file was last written; `now` when that cannot be told.
Date writtenAt(const fs::path& file, Date now) {
    const auto identity = Files::identity(file);
    if (!identity) return now;
    // The file time is in nanoseconds and Date counts seconds: 1500000000 ns becomes 1.5 s.
    return Date::fromSince1970(static_cast<double>(identity->modifiedNanos) / 1e9);
}

/// Gives each process of `pids` back through `give` when it started before `written`; the pids given back.
template <class Give>
std::vector<std::int32_t> giveBack(const std::vector<std::int32_t>& pids, Date written, Give give) {
    std::vector<std::int32_t> given;
    // The set drops repeats, so a pid named in several lists is given back once, in ascending
    // order.
    for (const std::int32_t pid : std::set<std::int32_t>(pids.begin(), pids.end())) {
        // A process that started after the record was written merely reuses the pid and must be
        // left alone. The start ticks go along with the pid to tell the two apart.
        if (const auto ticks = GuardFile::ticksIfStartedBefore(pid, written)) {
            give(pid, *ticks);
            given.push_back(pid);
        }
    }
    return given;
}

/// The pids the unreadable trees of `json`'s "paused" name: those of its text that no tree read names.
std::vector<std::int32_t> strandedPids(const nlohmann::json& json, const OverloadGuard& guard) {
    const auto found = json.find("paused");
    if (found == json.end()) return {};
    std::set<std::int32_t> read;
    for (const auto& tree : guard.paused) read.insert(tree.pids.begin(), tree.pids.end());
    std::vector<std::int32_t> stranded;
    // The scan covers the text of the whole "paused" value, including trees that `fromJson` did
    // not take. If it names 10, 11 and 12 and the trees read hold 10 and 11, then 12 is stranded.
    for (const std::int32_t pid : OverloadGuard::pidsInText(found->dump(), "pids")) {
        if (!read.contains(pid)) stranded.push_back(pid);
    }
    return stranded;
}

}  // namespace

std::optional<std::uint64_t> GuardFile::ticksIfStartedBefore(std::int32_t pid, Date before) {
    if (pid < 1) return std::nullopt;
    const auto stat = ProcFs::readStat(pid);
    // Zombies (Z) and dead processes (X) still have a stat entry, but there is nothing left to
    // continue or restore.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    // The start ticks count from boot with suspend included: the wall clock less CLOCK_BOOTTIME is the boot's
    // moment to the nanosecond, where the "btime" of /proc/stat keeps only its whole second.
    const double booted = Date::now().secondsSince1970 - bootClock();
    // Ticks become seconds after boot: 5000 ticks at 100 per second is 50 s after `booted`.
    const double started = booted + static_cast<double>(stat->startTicks) / static_cast<double>(ProcFs::ticksPerSecond());
    // Written as a negation so that a comparison with a NaN also refuses the process. A start at
    // exactly `before` is refused too.
    if (!(started < before.secondsSince1970)) return std::nullopt;
    return stat->startTicks;
}

GuardFile::Opened GuardFile::open(ProcessControl& control, const fs::path& store, Date now) {
    const auto file = store / OverloadGuard::fileName;
    const auto text = Files::read(file);
    if (!text) {
        std::error_code error;
        // Only a file that is really absent counts as no record. One that exists but cannot be
        // read goes on to the rescue below, with no text to scan. The link itself is examined, so
        // a dangling link is not taken for absence.
        if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return {};
    }
    // Taken before the file is kept aside, while its time can still be read at this path.
    const Date written = writtenAt(file, now);
    const auto resume = [&control](std::int32_t pid, std::uint64_t ticks) { control.resume(pid, ticks); };
    const auto json = text ? Json::parse(*text) : std::nullopt;
    auto guard = json ? OverloadGuard::fromJson(*json) : std::nullopt;
    if (!guard) {
        const std::string_view bytes = text ? std::string_view(*text) : std::string_view();
        OverloadGuard::Rescue rescue{.unreadable = true};
        // The raw text is scanned because it may not parse as JSON at all. Without text both lists
        // stay empty, and the rescue only reports the failure.
        rescue.continued = giveBack(OverloadGuard::pidsInText(bytes, "pids"), written, resume);
        rescue.restored = giveBack(OverloadGuard::pidsInText(bytes, "demoted"), written,
                                   [&control](std::int32_t pid, std::uint64_t ticks) { control.restore(pid, ticks); });
        if (auto aside = Files::keepAside(file, now)) {
            rescue.keptAs = std::move(*aside);
        } else {
            // The processes have been given back by now, so failing to keep the file does not undo
            // the rescue; `text` tells the reason.
            rescue.problem = aside.error().message;
        }
        return {std::nullopt, std::move(rescue)};
    }
    Opened opened;
    // This must come before `identify`, which removes pids from the trees: a pid removed there
    // would look as if no tree had been read for it.
    if (const auto stranded = strandedPids(*json, *guard); !stranded.empty()) {
        opened.rescue = OverloadGuard::Rescue{.continued = giveBack(stranded, written, resume)};
    }
    guard->identify(written);
    opened.guard = std::move(guard);
    return opened;
}

std::vector<std::int32_t> OverloadGuard::pidsInText(std::string_view text, std::string_view key) {
    std::vector<std::int32_t> pids;
    // The quotes are part of the search, so a longer key that merely contains the word does not
    // match.
    const std::string quoted = "\"" + std::string(key) + "\"";
    const auto skipSpace = [&text](std::size_t at) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        return at;
    };
    // Each occurrence of the key is tried, and a list that breaks off does not end the search.
    // From "pids": [12, 13, 14.5] the result is 12 and 13: the point after 14 ends that list, and
    // the search goes on behind this key.
    for (std::size_t found = text.find(quoted); found != std::string_view::npos; found = text.find(quoted, found + 1)) {
        std::size_t at = skipSpace(found + quoted.size());
        if (at >= text.size() || text[at] != ':') continue;
        at = skipSpace(at + 1);
        if (at >= text.size() || text[at] != '[') continue;
        for (at = skipSpace(at + 1); at < text.size();) {
            std::int32_t pid = 0;
            const auto [end, failure] = std::from_chars(text.data() + at, text.data() + text.size(), pid);
            const std::size_t after = static_cast<std::size_t>(end - text.data());
            // A number with a fraction or an exponent, or beyond 32 bits, names no process: the list ends there.
            if (failure != std::errc() || (after < text.size() && std::string_view(".eE").find(text[after]) !=
                                                                      std::string_view::npos)) {
                break;
            }
            pids.push_back(pid);
            at = skipSpace(after);
            // Anything but a comma ends the list, be it the closing bracket or damage; the pids
            // read before it are kept.
            if (at >= text.size() || text[at] != ',') break;
            at = skipSpace(at + 1);
        }
    }
    return pids;
}

std::vector<fs::path> OverloadGuard::damagedCopies(const fs::path& store) { return Files::keptAside(store / fileName); }

void OverloadGuard::identify(Date written) {
    // The recorded ticks are copied because `startTicks` is rebuilt from `kept`, so entries for
    // processes that are no longer named fall away.
    const StartTicks recorded = startTicks.value_or(StartTicks{});
    StartTicks kept;
    const auto lives = [&](std::int32_t pid, Date namedAt) {
        // A pid can stand in several lists; once found alive, it is not looked up again.
        if (kept.contains(pid)) return true;
        std::optional<std::uint64_t> ticks;
        // Recorded ticks must match exactly, which rules out a reused pid. Only a pid without them
        // is judged by time, and its ticks are then recorded for the next reading.
        if (const auto found = recorded.find(pid); found != recorded.end()) {
            const auto stat = ProcFs::readStat(pid);
            if (pid > 0 && stat && stat->state != 'Z' && stat->state != 'X' && stat->startTicks == found->second) {
                ticks = found->second;
            }
        } else {
            ticks = GuardFile::ticksIfStartedBefore(pid, namedAt);
        }
        if (ticks) kept.emplace(pid, *ticks);
        return ticks.has_value();
    };
    for (auto& tree : paused) {
        // A stopped process must have started before its tree was stopped. With `since` at 100 and
        // the file written at 160, one that started at 120 is a newcomer at a reused pid and is
        // dropped.
        std::erase_if(tree.pids, [&](std::int32_t pid) { return !lives(pid, std::min(tree.since, written)); });
    }
    // Pids were removed one by one above, so a tree may be left with none; it would have nothing
    // to continue.
    std::erase_if(paused, [](const Paused& tree) { return tree.pids.empty(); });
    std::erase_if(demoted, [&](std::int32_t pid) {
        std::optional<Date> at;
        if (demotedAt) {
            if (const auto found = demotedAt->find(pid); found != demotedAt->end()) at = found->second;
        }
        // Without a recorded moment of its own, a demotion is dated by the file's writing, the
        // latest it can have happened.
        return !lives(pid, at ? std::min(*at, written) : written);
    });
    // A limited process that ended stays for the decision, which tells whether its ceiling ended it.
    std::erase_if(limited, [&](const auto& entry) {
        // Recorded ticks are kept without looking at the process, as it may have ended. Without
        // them an ended process could not be told from a reused pid, so it has to be alive.
        if (const auto found = recorded.find(entry.first); found != recorded.end()) {
            kept.insert(*found);
            return false;
        }
        return !lives(entry.first, written);
    });
    startTicks = kept.empty() ? std::nullopt : std::optional(std::move(kept));
}

std::string OverloadGuard::Rescue::text() const {
    std::string sentence;
    if (!unreadable) {
        sentence = "Part of the guard's record (guard.json) naming stopped processes could not be read";
    } else if (keptAs.empty()) {
        // An unreadable record without a kept path means that keeping it aside failed, and
        // `problem` says why.
        sentence = "The guard's record (guard.json) could not be read, nor kept aside (" + problem + ")";
    } else {
        sentence = "The guard's record (guard.json) could not be read: it is kept as " + keptAs.filename().string();
    }
    if (continued.empty() && restored.empty()) return sentence + "; no process it names was there before it was written.";
    // Two continued and one restored read "2 stopped were continued and 1 slowed were given their
    // priority back"; the "and" appears only when both parts do.
    sentence += "; of the processes it names, ";
    if (!continued.empty()) sentence += std::to_string(continued.size()) + " stopped were continued";
    if (!continued.empty() && !restored.empty()) sentence += " and ";
    if (!restored.empty()) sentence += std::to_string(restored.size()) + " slowed were given their priority back";
    return sentence + ".";
}

}  // namespace vorna
