// NotchNoticeRules: the rules that make the notices, one after another, each notice placed by its urgency.
#include "VornaCore/notch/NotchNotices.h"

#include "VornaCore/base/HugePages.h"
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

template <class Texts>
std::string noticeJoined(const Texts& texts) {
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
std::vector<std::string_view> openAppNames(const QuitSuggestion& suggestion) {
    std::vector<std::string_view> answered(suggestion.quit.begin(), suggestion.quit.end());
    answered.insert(answered.end(), suggestion.kept.begin(), suggestion.kept.end());
    std::sort(answered.begin(), answered.end());
    std::vector<std::string_view> open;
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

/// The notices of the rules, critical first, then warning, then info, each level in the order the rules make
/// them. The rules run twice: the first pass only counts the notices of each level, the second makes each notice
/// straight into its place in a list of exactly that size. So the list is the only large memory a build takes
/// (no list in made order beside it, no doubling on the way, nothing to sort), and a rule builds the strings of
/// a notice only once its place is known.
class NoticeRules {
public:
    NoticeRules(const Inputs& inputs, Date now)
        : in_(inputs), now_(now), drops_(dropsToTell(inputs, now)), screens_(oldestFirst(inputs.screens)) {}

    std::vector<NotchNotice> run() {
        rules();
        // The counts become each level's first place: critical from the start, then warning, then info.
        const std::size_t total = next_[0] + next_[1] + next_[2];
        next_ = {next_[2] + next_[1], next_[2], 0};
        std::vector<NotchNotice> notices;
        notices.reserve(total);
        // A large list is fresh from the system on every build; on huge pages it takes a fault per 2 MiB.
        HugePages::advise(notices.data(), total * sizeof(NotchNotice));
        notices.resize(total);
        placed_ = notices.data();
        rules();
        return notices;
    }

private:
    void rules() {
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
    }

    /// One notice of `level`, which `make` gives (its level left out) when the notice is placed. While counting
    /// only the level's count grows; while placing the notice goes to its level's next place.
    template <class Make>
    void add(Level level, Make&& make) {
        auto& next = next_[static_cast<std::size_t>(NotchNotice::raw(level))];
        if (placed_) {
            auto& notice = placed_[next];
            notice = make();
            notice.level = level;
        }
        ++next;
    }

    /// The recent drops of tunnels that are not up again, newest first, each tunnel once.
    static std::vector<const VPNDrop*> dropsToTell(const Inputs& in, Date now) {
        std::vector<const VPNDrop*> told;
        if (in.drops.empty()) return told;
        const std::unordered_set<std::string_view> up(in.tunnelsUp.begin(), in.tunnelsUp.end());
        std::unordered_set<std::string_view> names;
        for (const auto* drop : newestFirst(in.drops)) {
            if (!recentWithin(drop->date, dropFor, now) || up.contains(drop->name)) continue;
            if (names.insert(drop->name).second) told.push_back(drop);
        }
        return told;
    }

    void tickets() {
        for (const auto& ticket : in_.tickets) {
            if (ticket.state != QueueTicket::State::running) continue;
            if (ticket.silentSeconds) {
                if (!behind_) behind_ = JobQueue::waitingBehind(in_.tickets);
                add(Level::warning, [&] {
                    return NotchNotice{.kind = Kind::jobSilent, .name = ticket.label, .number = ticket.silentMinutes(),
                                       .number2 = behind_, .ref = ticket.id};
                });
            }
            if (ticket.remoteState == RemoteState::lost) {
                add(Level::warning, [&] {
                    return NotchNotice{.kind = Kind::jobLost, .name = ticket.label,
                                       .text = ticket.runnerName.value_or(""), .ref = ticket.id};
                });
            }
        }
    }

    void simulators() {
        if (!in_.simulatorsDown) return;
        add(Level::warning, [&] {
            const auto waiting = std::count_if(in_.tickets.begin(), in_.tickets.end(), [](const QueueTicket& ticket) {
                return ticket.state == QueueTicket::State::waiting && ticket.needsSimulator();
            });
            return NotchNotice{.kind = Kind::simulatorsDown, .number = static_cast<std::int64_t>(waiting)};
        });
    }

    void history() {
        for (const auto& record : in_.history) {
            if (!endedBadly(record.result) || !recentWithin(record.ended, failedFor, now_)) continue;
            add(Level::warning, [&] {
                std::optional<std::int64_t> status;
                if (record.status) status = *record.status;
                return NotchNotice{.kind = Kind::jobFailed, .name = record.label, .number = status,
                                   .text = std::string(caseName(record.result)), .ref = record.id};
            });
        }
    }

    void load() {
        if (!in_.level || *in_.level < LoadLevel::overloaded) return;
        add(*in_.level == LoadLevel::critical ? Level::critical : Level::warning,
            [&] { return NotchNotice{.kind = Kind::overloaded, .text = noticeJoined(in_.reasons)}; });
    }

    void guard() {
        for (const auto& tree : in_.paused) {
            add(Level::warning, [&] {
                return NotchNotice{.kind = Kind::aiPaused, .name = tree.name,
                                   .number = wholeMinutesSince(tree.since, now_), .ref = std::to_string(tree.root)};
            });
        }
        if (in_.slowing && in_.paused.empty()) add(Level::info, [] { return NotchNotice{.kind = Kind::aiSlowed}; });
    }

    void suggestions() {
        for (const auto& suggestion : in_.suggestions) {
            if (suggestion.status != QuitSuggestion::pendingStatus) continue;
            const auto open = openAppNames(suggestion);
            if (open.empty()) continue;
            add(Level::warning, [&] {
                return NotchNotice{.kind = Kind::quitProposal, .name = noticeJoined(open),
                                   .number = static_cast<std::int64_t>(open.size()), .text = suggestion.source,
                                   .ref = suggestion.id};
            });
        }
    }

    void disk() {
        if (!in_.freeBytes || !belowLowDisk(*in_.freeBytes, in_.lowDiskGB)) return;
        add(*in_.freeBytes < criticalFreeBytes ? Level::critical : Level::warning,
            [&] { return NotchNotice{.kind = Kind::lowDisk, .number = wholeGibibytes(*in_.freeBytes)}; });
    }

    void power() {
        if (in_.ups && in_.ups->onBattery) {
            add(Level::critical, [&] {
                return NotchNotice{.kind = Kind::upsOnBattery, .name = in_.ups->name, .number = in_.ups->percent,
                                   .number2 = in_.ups->minutesLeft};
            });
        }
        if (const auto& battery = in_.battery;
            battery && battery->percent <= batteryLowPercent && !battery->charging && !battery->onAC) {
            add(battery->percent <= batteryCriticalPercent ? Level::critical : Level::warning, [&] {
                std::optional<std::int64_t> minutesLeft;
                if (battery->minutesLeft) minutesLeft = *battery->minutesLeft;
                return NotchNotice{.kind = Kind::batteryLow, .number = battery->percent, .number2 = minutesLeft};
            });
        }
    }

    void devices() {
        for (const auto& device : in_.devices) {
            const auto lowest = device.lowest();
            if (!lowest || *lowest > deviceLowPercent) continue;
            add(Level::info, [&] {
                return NotchNotice{.kind = Kind::deviceLow, .name = device.name, .number = *lowest, .text = device.kind};
            });
        }
    }

    void disks() {
        for (const auto& verdict : in_.disks) {
            if (verdict.level != DiskLevel::watch && verdict.level != DiskLevel::fail) continue;
            add(verdict.level == DiskLevel::fail ? Level::critical : Level::warning, [&] {
                return NotchNotice{.kind = Kind::diskHealth, .name = verdict.name,
                                   .text = verdict.reason ? std::string(diskReasonName(*verdict.reason)) : std::string(),
                                   .ref = verdict.id};
            });
        }
    }

    void heat() {
        const bool hotReading = in_.cpuMaxCelsius && *in_.cpuMaxCelsius >= hotCelsius;
        const bool hotState = in_.thermalState == "serious" || in_.thermalState == "critical";
        if (!hotReading && !hotState) return;
        add(in_.thermalState == "critical" ? Level::critical : Level::warning,
            [&] { return NotchNotice{.kind = Kind::hot, .number = wholeDegrees(in_.cpuMaxCelsius)}; });
    }

    void updates() {
        for (const auto& [name, version] : in_.updates) {
            add(Level::info, [&] { return NotchNotice{.kind = Kind::update, .name = name, .text = version}; });
        }
    }

    void network() {
        const auto& status = in_.netGuard;
        if (!status || !status->enabled) return;
        if (status->everythingDown) {
            add(Level::critical, [] { return NotchNotice{.kind = Kind::internetDown}; });
        } else if (status->onBackup && status->active) {
            const auto link = std::find_if(status->links.begin(), status->links.end(),
                                           [&](const NetGuardLinkStatus& each) { return each.id() == *status->active; });
            if (link != status->links.end()) {
                add(Level::warning, [&] {
                    std::optional<std::int64_t> usedMiB;
                    if (link->usage) usedMiB = static_cast<std::int64_t>(link->usage->episodeBytes / mebibyte);
                    std::optional<std::int64_t> minutes;
                    if (status->since) minutes = wholeMinutesSince(*status->since, now_);
                    return NotchNotice{.kind = Kind::backupLink, .name = link->service.name, .number = usedMiB,
                                       .number2 = minutes, .text = link->metered ? "metered" : ""};
                });
            }
        }
        if (status->paused) {
            add(Level::info, [&] {
                std::optional<std::int64_t> minutes;
                if (status->pausedUntil) minutes = wholeMinutesUntil(*status->pausedUntil, now_);
                return NotchNotice{.kind = Kind::guardPaused, .number = minutes};
            });
        }
    }

    void drops() {
        for (const auto* drop : drops_) {
            add(Level::warning, [&] {
                return NotchNotice{.kind = Kind::vpnDropped, .name = drop->name,
                                   .number = wholeMinutesSince(drop->date, now_),
                                   .text = std::string(caseName(drop->cause))};
            });
        }
    }

    void screens() {
        for (const auto* stream : screens_) {
            add(Level::warning, [&] {
                return NotchNotice{.kind = Kind::screenViewed, .name = stream->name,
                                   .number = wholeMinutesSince(stream->since, now_), .ref = stream->id};
            });
        }
    }

    void journal() {
        const auto last = std::find_if(in_.journal.rbegin(), in_.journal.rend(), [](const VornaStore::Action& action) {
            return action.actor == "claude" && (action.kind == "remote_call" || action.kind == "remote_read");
        });
        if (last == in_.journal.rend() || !recentWithin(last->date, remoteCallFor, now_)) return;
        add(Level::warning, [&] { return NotchNotice{.kind = Kind::remoteClaude, .name = last->name}; });
    }

    void activities() {
        for (const auto& activity : in_.activities) {
            if (activity.state != NotchActivity::State::failed) continue;
            add(Level::warning, [&] {
                return NotchNotice{.kind = Kind::scriptFailed, .name = activity.title,
                                   .text = activity.detail.value_or(""), .ref = activity.id};
            });
        }
    }

    void watches() {
        for (const auto& watch : in_.watches) {
            if (watch.state != TestFlightWatch::State::ready && watch.state != TestFlightWatch::State::failed) continue;
            const bool ready = watch.state == TestFlightWatch::State::ready;
            add(ready ? Level::info : Level::warning, [&] {
                return NotchNotice{.kind = ready ? Kind::buildReady : Kind::buildFailed, .name = watch.name,
                                   .text = watchVersionText(watch), .ref = watch.bundleID};
            });
        }
    }

    void checks() {
        for (const auto& check : in_.checks) {
            if (check.state != PullRequestCheck::State::failed) continue;
            add(Level::warning, [&] {
                return NotchNotice{.kind = Kind::checksFailed,
                                   .name = check.repository + "#" + std::to_string(check.number), .text = check.title,
                                   .ref = check.url};
            });
        }
    }

    void macs() {
        for (const auto& mac : in_.macs) {
            if (!mac.reachable || !mac.overloaded()) continue;
            add(Level::info, [&] {
                return NotchNotice{.kind = Kind::macOverloaded, .name = mac.name,
                                   .text = noticeJoined(MacsBeacon::reasons(mac, in_.language)), .ref = mac.id};
            });
        }
    }

    const Inputs& in_;
    Date now_;
    const std::vector<const VPNDrop*> drops_;
    const std::vector<const ScreenBeacon::Stream*> screens_;
    /// How many tickets wait behind the running ones; counted at the first silent job.
    std::optional<std::int64_t> behind_;
    /// Per level (by raw value): while counting, the notices of the level; while placing, its next place.
    std::array<std::size_t, 3> next_{};
    /// The list being filled; none while counting.
    NotchNotice* placed_ = nullptr;
};

}  // namespace

std::vector<NotchNotice> build(const Inputs& inputs, Date now) { return NoticeRules(inputs, now).run(); }

}  // namespace vorna::NotchNotices
