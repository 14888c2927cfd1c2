// Notch notice speed: the rules over inputs whose every list holds 10,000 entries (under 20 ms), and over twice
// as many (at most 2.3 times the time: linear apart from the drops' sort). Most entries make a notice.
#include "VornaCore/notch/NotchNotices.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace vorna;

const Date noticesBenchNow = Date::fromSince1970(1'800'000'000);

NotchNotices::Inputs noticesBenchInputs(std::int64_t count) {
    NotchNotices::Inputs in;
    in.language = "ru";
    in.level = LoadLevel::critical;
    in.reasons = {"memory", "swap"};
    in.freeBytes = 1 << 30;
    in.cpuMaxCelsius = 99.5;
    in.thermalState = "serious";
    in.ups = PowerReading{.name = "UPS", .percent = 50, .onBattery = true};
    in.battery = SensorReport::Battery{.percent = 8};
    NetGuardStatus status{.enabled = true, .paused = true, .pausedUntil = noticesBenchNow + 600, .onBackup = true,
                          .since = noticesBenchNow - 900};
    for (std::int64_t i = 0; i < count; ++i) {
        const auto n = std::to_string(i);
        const double age = static_cast<double>((i * 7919) % 590);  // scattered over the drop window
        QueueTicket ticket{.id = "T-" + n, .label = "xcodebuild test " + n,
                           .state = i % 2 ? QueueTicket::State::waiting : QueueTicket::State::running};
        ticket.silentSeconds = 600 + i;
        ticket.needs = std::vector<std::string>{"simulator"};
        if (i % 5 == 0) ticket.remoteState = RemoteState::lost;
        in.tickets.push_back(std::move(ticket));
        in.history.push_back({.id = "H-" + n, .label = "archive " + n, .ended = noticesBenchNow - age,
                              .result = QueueRecord::Result::failed, .status = 1});
        in.paused.push_back({.root = static_cast<std::int32_t>(i), .name = "node", .since = noticesBenchNow - age});
        in.suggestions.push_back({.id = "S-" + n, .source = "guard",
                                  .items = {{.name = "Slack"}, {.name = "Figma"}, {.name = "Music"}},
                                  .status = "pending", .quit = {"Music"}});
        in.devices.push_back({.name = "Mouse " + n, .kind = "mouse", .percent = 5});
        in.disks.push_back({.id = "hdd:" + n, .name = "Disk " + n, .level = DiskLevel::watch, .reason = DiskReason::wear});
        in.updates.emplace_back("App " + n, "1." + n);
        status.links.push_back({.service = {.id = "link-" + n, .name = "Link " + n}, .metered = true});
        in.tunnelsUp.push_back("up-" + n);
        in.drops.push_back({.name = (i % 3 ? "vpn-" : "up-") + std::to_string(i / 2), .date = noticesBenchNow - age,
                            .cause = VPNDrop::Cause::network});
        in.screens.push_back({.id = "s-" + n, .name = "Screen " + n, .since = noticesBenchNow - age});
        in.journal.push_back({.date = noticesBenchNow - 30, .actor = i == 0 ? "claude" : "vorna",
                              .kind = "remote_call", .name = "repo " + n});
        in.activities.push_back({.id = "a-" + n, .title = "deploy " + n, .detail = "exit 1",
                                 .state = NotchActivity::State::failed});
        in.watches.push_back({.bundleID = "com.example." + n, .name = "App " + n,
                              .state = i % 2 ? TestFlightWatch::State::ready : TestFlightWatch::State::failed,
                              .version = "2.0", .build = n});
        in.checks.push_back({.repository = "okrat/vorna", .number = i, .title = "Change " + n,
                             .url = "https://github.com/okrat/vorna/pull/" + n, .state = PullRequestCheck::State::failed});
        in.macs.push_back({.id = "mac-" + n, .name = "Mac " + n, .reachable = true, .level = std::string("critical"),
                           .reasons = {"cpu"}, .reasonsRu = std::vector<std::string>{"процессор"}});
    }
    status.active = "link-" + std::to_string(count - 1);  // the last link: the whole list is searched
    in.netGuard = std::move(status);
    return in;
}

void BM_NotchNoticesBuild(benchmark::State& state) {
    const auto inputs = noticesBenchInputs(state.range(0));
    std::size_t made = 0;
    for (auto _ : state) {
        auto notices = NotchNotices::build(inputs, noticesBenchNow);
        made = notices.size();
        benchmark::DoNotOptimize(notices);
    }
    state.counters["notices"] = static_cast<double>(made);
}
BENCHMARK(BM_NotchNoticesBuild)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace
