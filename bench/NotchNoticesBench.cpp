// Notch notice speed: the rules over inputs whose every list holds 10,000 entries (under 20 ms), and over twice
// as many (at most 2.3 times the time: linear apart from the drops' sort). In the first benchmark every other
// entry makes a notice and the rest are passed over, as in a store's lists; in the second every entry makes one.
// "faults" counts the page faults of one build: memory fresh from the system costs a fault per page, which on a
// virtual machine can outweigh the rules themselves. The cold build is the first build of a process, as the
// notices command makes it: each one runs in a child forked for it, where every page it writes is new.
#include "VornaCore/notch/NotchNotices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;

const Date noticesBenchNow = Date::fromSince1970(1'800'000'000);

/// `count` entries in every list; an entry makes a notice when `every` divides its index.
NotchNotices::Inputs noticesBenchInputs(std::int64_t count, std::int64_t every) {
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
        const bool tells = i % every == 0;
        const double age = static_cast<double>((i * 7919) % 590);  // scattered over the drop window
        QueueTicket ticket{.id = "T-" + n, .label = "xcodebuild test " + n,
                           .state = tells ? QueueTicket::State::running : QueueTicket::State::waiting};
        ticket.silentSeconds = 600 + i;
        ticket.needs = std::vector<std::string>{"simulator"};
        if (i % 5 == 0) ticket.remoteState = RemoteState::lost;
        in.tickets.push_back(std::move(ticket));
        in.history.push_back({.id = "H-" + n, .label = "archive " + n, .ended = noticesBenchNow - age,
                              .result = tells ? QueueRecord::Result::failed : QueueRecord::Result::done, .status = 1});
        in.paused.push_back({.root = static_cast<std::int32_t>(i), .name = "node", .since = noticesBenchNow - age});
        in.suggestions.push_back({.id = "S-" + n, .source = "guard",
                                  .items = {{.name = "Slack"}, {.name = "Figma"}, {.name = "Music"}},
                                  .status = tells ? "pending" : "answered", .quit = {"Music"}});
        in.devices.push_back({.name = "Mouse " + n, .kind = "mouse", .percent = tells ? 5 : 80});
        in.disks.push_back({.id = "hdd:" + n, .name = "Disk " + n, .level = tells ? DiskLevel::watch : DiskLevel::ok,
                            .reason = DiskReason::wear});
        in.updates.emplace_back("App " + n, "1." + n);
        status.links.push_back({.service = {.id = "link-" + n, .name = "Link " + n}, .metered = true});
        in.tunnelsUp.push_back("up-" + n);
        in.drops.push_back({.name = (tells ? "vpn-" : "up-") + n, .date = noticesBenchNow - age,
                            .cause = VPNDrop::Cause::network});
        in.screens.push_back({.id = "s-" + n, .name = "Screen " + n, .since = noticesBenchNow - age});
        in.journal.push_back({.date = noticesBenchNow - 30, .actor = i == 0 ? "claude" : "vorna",
                              .kind = "remote_call", .name = "repo " + n});
        in.activities.push_back({.id = "a-" + n, .title = "deploy " + n, .detail = "exit 1",
                                 .state = tells ? NotchActivity::State::failed : NotchActivity::State::running});
        in.watches.push_back({.bundleID = "com.example." + n, .name = "App " + n,
                              .state = !tells ? TestFlightWatch::State::waiting
                                       : (i / every) % 2 ? TestFlightWatch::State::ready
                                               : TestFlightWatch::State::failed,
                              .version = "2.0", .build = n});
        in.checks.push_back({.repository = "okrat/vorna", .number = i, .title = "Change " + n,
                             .url = "https://github.com/okrat/vorna/pull/" + n,
                             .state = tells ? PullRequestCheck::State::failed : PullRequestCheck::State::passed});
        in.macs.push_back({.id = "mac-" + n, .name = "Mac " + n, .reachable = true,
                           .level = std::string(tells ? "critical" : "busy"), .reasons = {"cpu"},
                           .reasonsRu = std::vector<std::string>{"процессор"}});
    }
    status.active = "link-" + std::to_string(count - 1);  // the last link: the whole list is searched
    in.netGuard = std::move(status);
    return in;
}

/// The page faults this process has taken so far that needed no reading from disk.
std::int64_t noticesBenchFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void noticesBenchRun(benchmark::State& state, std::int64_t every) {
    const auto inputs = noticesBenchInputs(state.range(0), every);
    std::size_t made = 0;
    const auto faultsBefore = noticesBenchFaults();
    for (auto _ : state) {
        auto notices = NotchNotices::build(inputs, noticesBenchNow);
        made = notices.size();
        benchmark::DoNotOptimize(notices);
    }
    state.counters["notices"] = static_cast<double>(made);
    state.counters["faults"] = benchmark::Counter(static_cast<double>(noticesBenchFaults() - faultsBefore),
                                                  benchmark::Counter::kAvgIterations);
}

/// What a child that builds once reports: the seconds of the build and its page faults.
struct NoticesBenchColdRun {
    double seconds = 0;
    std::int64_t faults = 0;
};

/// One build in a child forked for it, timed there.
NoticesBenchColdRun noticesBenchColdBuild(const NotchNotices::Inputs& inputs) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const auto faultsBefore = noticesBenchFaults();
        const auto start = std::chrono::steady_clock::now();
        const auto notices = NotchNotices::build(inputs, noticesBenchNow);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(notices.data());
        const NoticesBenchColdRun run{std::chrono::duration<double>(stop - start).count(),
                                      noticesBenchFaults() - faultsBefore};
        const bool written = write(pipeEnds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    NoticesBenchColdRun run;
    const bool got = child > 0 && ::read(pipeEnds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    close(pipeEnds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return got ? run : NoticesBenchColdRun{};
}

void BM_NotchNoticesColdBuild(benchmark::State& state) {
    const auto inputs = noticesBenchInputs(state.range(0), 2);
    std::int64_t faults = 0;
    for (auto _ : state) {
        const auto run = noticesBenchColdBuild(inputs);
        if (run.seconds <= 0) {
            state.SkipWithError("the child that builds gave no time");
            break;
        }
        state.SetIterationTime(run.seconds);
        faults += run.faults;
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void BM_NotchNoticesBuild(benchmark::State& state) { noticesBenchRun(state, 2); }
BENCHMARK(BM_NotchNoticesBuild)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_NotchNoticesEveryEntryTells(benchmark::State& state) { noticesBenchRun(state, 1); }
BENCHMARK(BM_NotchNoticesEveryEntryTells)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_NotchNoticesColdBuild)->Arg(10'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
