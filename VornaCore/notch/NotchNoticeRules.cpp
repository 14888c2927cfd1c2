// NotchNoticeRules: the rules that make the notices, one after another, and the final order by urgency.
#include "VornaCore/notch/NotchNotices.h"

#include "VornaCore/queue/TurnHolders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace vorna::NotchNotices {

namespace {

using Kind = NotchNotice::Kind;
using Level = NotchNotice::Level;

/// The lowest temperature that is hot whatever the system's thermal state says.
constexpr double hotCelsius = 95.0;
/// A device battery at or below this percentage is low.
constexpr int deviceLowPercent = 10;
/// The machine's own battery at or below these percentages is low, then critical.
constexpr int batteryLowPercent = 20;
constexpr int batteryCriticalPercent = 10;
constexpr std::uint64_t mebibyte = 1048576;
/// 2^63 as a double: rounded readings from here up have no 64-bit integer.
constexpr double noticeIntegerCeiling = 9223372036854775808.0;

std::string noticeJoined(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += texts[i];
    }
    return joined;
}

/// The reading rounded to the nearest whole degree, halves away from zero; none when it is not finite or
/// has no 64-bit integer.
std::optional<std::int64_t> wholeDegrees(const std::optional<double>& celsius) {
    if (!celsius || !std::isfinite(*celsius)) return std::nullopt;
    const double rounded = std::round(*celsius);
    if (rounded < -noticeIntegerCeiling || rounded >= noticeIntegerCeiling) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

/// `freeBytes` lies below `lowDiskGB` GiB, compared without forming the product (a large setting would
/// overflow it). A negative setting never makes the disk low.
bool belowLowDisk(std::int64_t freeBytes, std::int64_t lowDiskGB) {
    if (lowDiskGB < 0) return false;
    if (freeBytes < 0) return true;
    return freeBytes / gibibyte < lowDiskGB;
}

/// Whole GiB of `bytes`, rounded down.
std::int64_t wholeGibibytes(std::int64_t bytes) {
    std::int64_t whole = bytes / gibibyte;
    if (bytes % gibibyte != 0 && bytes < 0) --whole;
    return whole;
}

bool endedBadly(QueueRecord::Result result) {
    using Result = QueueRecord::Result;
    return result == Result::failed || result == Result::timedOut || result == Result::stoppedSilent ||
           result == Result::simulatorDown;
}

/// The suggestion's item names that the owner has neither quit nor kept, in item order.
std::vector<std::string> openAppNames(const QuitSuggestion& suggestion) {
    std::vector<std::string_view> answered(suggestion.quit.begin(), suggestion.quit.end());
    answered.insert(answered.end(), suggestion.kept.begin(), suggestion.kept.end());
    std::sort(answered.begin(), answered.end());
    std::vector<std::string> open;
    for (const auto& item : suggestion.items) {
        if (!std::binary_search(answered.begin(), answered.end(), std::string_view(item.name))) open.push_back(item.name);
    }
    return open;
}

/// The version and the build in brackets, those that are present, one space between.
std::string watchVersionText(const TestFlightWatch& watch) {
    std::string text = watch.version.value_or("");
    if (watch.build) {
        if (watch.version) text += ' ';
        text += "(" + *watch.build + ")";
    }
    return text;
}

/// The streams oldest first, equal dates in list order, dates that are not a number last.
std::vector<const ScreenBeacon::Stream*> oldestFirst(const std::vector<ScreenBeacon::Stream>& streams) {
    std::vector<const ScreenBeacon::Stream*> sorted;
    sorted.reserve(streams.size());
    for (const auto& stream : streams) sorted.push_back(&stream);
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScreenBeacon::Stream* a, const ScreenBeacon::Stream* b) {
        if (std::isnan(a->since.secondsSince1970)) return false;
        if (std::isnan(b->since.secondsSince1970)) return true;
        return a->since < b->since;
    });
    return sorted;
}

/// The notices of the rules, in the order they are made.
class NoticeRules {
public:
    NoticeRules(const Inputs& inputs, Date now) : in_(inputs), now_(now) {}

    std::vector<NotchNotice> run() {
        tickets();
        simulators();
        history();
        load();
        guard();
        suggestions();
        disk();
        power();
        devices();
        disks();
        heat();
        updates();
        network();
        drops();
        screens();
        journal();
        activities();
        watches();
        checks();
        macs();
        return byLevel();
    }

private:
    /// Notices are made into blocks of this many: a list grown by doubling would copy itself on the way, and
    /// its largest steps would come fresh from the system on every call.
    static constexpr std::size_t blockSize = 256;

    void add(NotchNotice notice) {
        if (made_.empty() || made_.back().size() == blockSize) {
            made_.emplace_back();
            made_.back().reserve(blockSize);
        }
        made_.back().push_back(std::move(notice));
    }

    /// The notices sorted stably by level, critical first: each notice moves once, straight to its place, and
    /// each block is given back once emptied, so the list and the blocks are never both held whole.
    std::vector<NotchNotice> byLevel() {
        std::array<std::size_t, 3> next{};
        for (const auto& block : made_) {
            for (const auto& notice : block) ++next[static_cast<std::size_t>(NotchNotice::raw(notice.level))];
        }
        std::vector<NotchNotice> sorted(next[0] + next[1] + next[2]);
        next = {next[2] + next[1], next[2], 0};
        for (auto& block : made_) {
            for (auto& notice : block) {
                sorted[next[static_cast<std::size_t>(NotchNotice::raw(notice.level))]++] = std::move(notice);
            }
            std::vector<NotchNotice>().swap(block);
        }
        return sorted;
    }

    void tickets() {
        std::optional<std::int64_t> behind;
        for (const auto& ticket : in_.tickets) {
            if (ticket.state != QueueTicket::State::running) continue;
            if (ticket.silentSeconds) {
                if (!behind) behind = JobQueue::waitingBehind(in_.tickets);
                add({.kind = Kind::jobSilent, .level = Level::warning, .name = ticket.label,
                     .number = ticket.silentMinutes(), .number2 = behind, .ref = ticket.id});
            }
            if (ticket.remoteState == RemoteState::lost) {
                add({.kind = Kind::jobLost, .level = Level::warning, .name = ticket.label,
                     .text = ticket.runnerName.value_or(""), .ref = ticket.id});
            }
        }
    }

    void simulators() {
        if (!in_.simulatorsDown) return;
        const auto waiting = std::count_if(in_.tickets.begin(), in_.tickets.end(), [](const QueueTicket& ticket) {
            return ticket.state == QueueTicket::State::waiting && ticket.needsSimulator();
        });
        add({.kind = Kind::simulatorsDown, .level = Level::warning, .number = static_cast<std::int64_t>(waiting)});
    }

    void history() {
        for (const auto& record : in_.history) {
            if (!endedBadly(record.result) || !recentWithin(record.ended, failedFor, now_)) continue;
            std::optional<std::int64_t> status;
            if (record.status) status = *record.status;
            add({.kind = Kind::jobFailed, .level = Level::warning, .name = record.label, .number = status,
                 .text = std::string(caseName(record.result)), .ref = record.id});
        }
    }

    void load() {
        if (!in_.level || *in_.level < LoadLevel::overloaded) return;
        add({.kind = Kind::overloaded, .level = *in_.level == LoadLevel::critical ? Level::critical : Level::warning,
             .text = noticeJoined(in_.reasons)});
    }

    void guard() {
        for (const auto& tree : in_.paused) {
            add({.kind = Kind::aiPaused, .level = Level::warning, .name = tree.name,
                 .number = wholeMinutesSince(tree.since, now_), .ref = std::to_string(tree.root)});
        }
        if (in_.slowing && in_.paused.empty()) add({.kind = Kind::aiSlowed, .level = Level::info});
    }

    void suggestions() {
        for (const auto& suggestion : in_.suggestions) {
            if (suggestion.status != QuitSuggestion::pendingStatus) continue;
            const auto open = openAppNames(suggestion);
            if (open.empty()) continue;
            add({.kind = Kind::quitProposal, .level = Level::warning, .name = noticeJoined(open),
                 .number = static_cast<std::int64_t>(open.size()), .text = suggestion.source, .ref = suggestion.id});
        }
    }

    void disk() {
        if (!in_.freeBytes || !belowLowDisk(*in_.freeBytes, in_.lowDiskGB)) return;
        add({.kind = Kind::lowDisk, .level = *in_.freeBytes < criticalFreeBytes ? Level::critical : Level::warning,
             .number = wholeGibibytes(*in_.freeBytes)});
    }

    void power() {
        if (in_.ups && in_.ups->onBattery) {
            add({.kind = Kind::upsOnBattery, .level = Level::critical, .name = in_.ups->name,
                 .number = in_.ups->percent, .number2 = in_.ups->minutesLeft});
        }
        if (const auto& battery = in_.battery;
            battery && battery->percent <= batteryLowPercent && !battery->charging && !battery->onAC) {
            std::optional<std::int64_t> minutesLeft;
            if (battery->minutesLeft) minutesLeft = *battery->minutesLeft;
            add({.kind = Kind::batteryLow,
                 .level = battery->percent <= batteryCriticalPercent ? Level::critical : Level::warning,
                 .number = battery->percent, .number2 = minutesLeft});
        }
    }

    void devices() {
        for (const auto& device : in_.devices) {
            const auto lowest = device.lowest();
            if (!lowest || *lowest > deviceLowPercent) continue;
            add({.kind = Kind::deviceLow, .level = Level::info, .name = device.name, .number = *lowest,
                 .text = device.kind});
        }
    }

    void disks() {
        for (const auto& verdict : in_.disks) {
            if (verdict.level != DiskLevel::watch && verdict.level != DiskLevel::fail) continue;
            add({.kind = Kind::diskHealth, .level = verdict.level == DiskLevel::fail ? Level::critical : Level::warning,
                 .name = verdict.name,
                 .text = verdict.reason ? std::string(diskReasonName(*verdict.reason)) : std::string(),
                 .ref = verdict.id});
        }
    }

    void heat() {
        const bool hotReading = in_.cpuMaxCelsius && *in_.cpuMaxCelsius >= hotCelsius;
        const bool hotState = in_.thermalState == "serious" || in_.thermalState == "critical";
        if (!hotReading && !hotState) return;
        add({.kind = Kind::hot, .level = in_.thermalState == "critical" ? Level::critical : Level::warning,
             .number = wholeDegrees(in_.cpuMaxCelsius)});
    }

    void updates() {
        for (const auto& [name, version] : in_.updates) {
            add({.kind = Kind::update, .level = Level::info, .name = name, .text = version});
        }
    }

    void network() {
        const auto& status = in_.netGuard;
        if (!status || !status->enabled) return;
        if (status->everythingDown) {
            add({.kind = Kind::internetDown, .level = Level::critical});
        } else if (status->onBackup && status->active) {
            const auto link = std::find_if(status->links.begin(), status->links.end(),
                                           [&](const NetGuardLinkStatus& each) { return each.id() == *status->active; });
            if (link != status->links.end()) {
                std::optional<std::int64_t> usedMiB;
                if (link->usage) usedMiB = static_cast<std::int64_t>(link->usage->episodeBytes / mebibyte);
                std::optional<std::int64_t> minutes;
                if (status->since) minutes = wholeMinutesSince(*status->since, now_);
                add({.kind = Kind::backupLink, .level = Level::warning, .name = link->service.name,
                     .number = usedMiB, .number2 = minutes, .text = link->metered ? "metered" : ""});
            }
        }
        if (status->paused) {
            std::optional<std::int64_t> minutes;
            if (status->pausedUntil) minutes = wholeMinutesUntil(*status->pausedUntil, now_);
            add({.kind = Kind::guardPaused, .level = Level::info, .number = minutes});
        }
    }

    void drops() {
        if (in_.drops.empty()) return;
        const std::unordered_set<std::string_view> up(in_.tunnelsUp.begin(), in_.tunnelsUp.end());
        std::unordered_set<std::string_view> told;
        for (const auto* drop : newestFirst(in_.drops)) {
            if (!recentWithin(drop->date, dropFor, now_) || up.contains(drop->name)) continue;
            if (!told.insert(drop->name).second) continue;
            add({.kind = Kind::vpnDropped, .level = Level::warning, .name = drop->name,
                 .number = wholeMinutesSince(drop->date, now_), .text = std::string(caseName(drop->cause))});
        }
    }

    void screens() {
        for (const auto* stream : oldestFirst(in_.screens)) {
            add({.kind = Kind::screenViewed, .level = Level::warning, .name = stream->name,
                 .number = wholeMinutesSince(stream->since, now_), .ref = stream->id});
        }
    }

    void journal() {
        const auto last = std::find_if(in_.journal.rbegin(), in_.journal.rend(), [](const VornaStore::Action& action) {
            return action.actor == "claude" && (action.kind == "remote_call" || action.kind == "remote_read");
        });
        if (last == in_.journal.rend() || !recentWithin(last->date, remoteCallFor, now_)) return;
        add({.kind = Kind::remoteClaude, .level = Level::warning, .name = last->name});
    }

    void activities() {
        for (const auto& activity : in_.activities) {
            if (activity.state != NotchActivity::State::failed) continue;
            add({.kind = Kind::scriptFailed, .level = Level::warning, .name = activity.title,
                 .text = activity.detail.value_or(""), .ref = activity.id});
        }
    }

    void watches() {
        for (const auto& watch : in_.watches) {
            if (watch.state == TestFlightWatch::State::ready) {
                add({.kind = Kind::buildReady, .level = Level::info, .name = watch.name,
                     .text = watchVersionText(watch), .ref = watch.bundleID});
            } else if (watch.state == TestFlightWatch::State::failed) {
                add({.kind = Kind::buildFailed, .level = Level::warning, .name = watch.name,
                     .text = watchVersionText(watch), .ref = watch.bundleID});
            }
        }
    }

    void checks() {
        for (const auto& check : in_.checks) {
            if (check.state != PullRequestCheck::State::failed) continue;
            add({.kind = Kind::checksFailed, .level = Level::warning,
                 .name = check.repository + "#" + std::to_string(check.number), .text = check.title,
                 .ref = check.url});
        }
    }

    void macs() {
        for (const auto& mac : in_.macs) {
            if (!mac.reachable || !mac.overloaded()) continue;
            add({.kind = Kind::macOverloaded, .level = Level::info, .name = mac.name,
                 .text = noticeJoined(MacsBeacon::reasons(mac, in_.language)), .ref = mac.id});
        }
    }

    const Inputs& in_;
    Date now_;
    std::vector<std::vector<NotchNotice>> made_;
};

}  // namespace

std::vector<NotchNotice> build(const Inputs& inputs, Date now) { return NoticeRules(inputs, now).run(); }

}  // namespace vorna::NotchNotices
