// NUT live: a real upsd of the test's own (loopback port, state folder, this user) with NUT's dummy-ups driver
// playing a sequence file: on battery, low and back, as the power rule tells them; then upsd stopped.
#include "VornaCore/base/Files.h"
#include "VornaCore/power/PowerRule.h"
#include "VornaCore/power/UPSMeter.h"
#include "VornaCore/power/UPSPoller.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using LiveClock = std::chrono::steady_clock;

const fs::path liveDriver = "/lib/nut/dummy-ups";
const fs::path liveServer = "/lib/nut/upsd";

/// A port on 127.0.0.1 that nothing listened on a moment ago.
int freeLoopbackPort() {
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    close(socketFd);
    return ntohs(address.sin_port);
}

/// One NUT program in the foreground, its configuration and state in `folder`, as this user: an unprivileged user
/// needs no flag, and root is kept as it is (`-u root`), where NUT would switch to its own user, which cannot
/// write the test's folder.
std::optional<test::BackgroundProgram> nutProgram(std::vector<std::string> words, const fs::path& folder,
                                                  const std::string& log) {
    if (geteuid() == 0) words.insert(words.end(), {"-u", "root"});
    std::vector<std::string> settings;
    for (const char* name : {"NUT_CONFPATH", "NUT_STATEPATH", "NUT_ALTPIDPATH"}) {
        settings.push_back(std::string(name) + "=" + folder.string());
    }
    return std::optional<test::BackgroundProgram>(
        std::in_place, words, test::BackgroundProgram::ourEnvironmentWith(settings), (folder / log).string());
}

void writeLiveFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

/// On mains for 6 s, on battery for 38 s, low for 6 s, then back on mains for good. dummy-ups plays a ".seq"
/// file line by line, waiting at each TIMER.
const char* const outageSequence =
    "battery.charge: 100\nbattery.charge.low: 10\nbattery.runtime: 3000\nbattery.runtime.low: 120\n"
    "ups.status: OL\nups.load: 25\nups.realpower.nominal: 1000\nTIMER 6\n"
    "ups.status: OB DISCHRG\nbattery.charge: 80\nbattery.runtime: 1500\nTIMER 38\n"
    "ups.status: OB DISCHRG\nbattery.charge: 28\nbattery.runtime: 700\nTIMER 4\n"
    "ups.status: OB DISCHRG LB\nbattery.charge: 25\nbattery.runtime: 500\nTIMER 4\n"
    "ups.status: OL CHRG\nbattery.charge: 30\nbattery.runtime: 2000\nTIMER 3600\n";

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double liveSince(LiveClock::time_point start) {
    return std::chrono::duration<double>(LiveClock::now() - start).count();
}

TEST(NutLive, DummyUpsOutageToldByThePowerRule) {
    for (const auto& program : {liveDriver, liveServer}) {
        if (!fs::exists(program)) {
            GTEST_SKIP() << "skipped: " << program << " is missing (scripts/install-deps installs nut-server)";
        }
    }
    test::TempFolder folder;
    const int port = freeLoopbackPort();
    writeLiveFile(folder / "outage.seq", outageSequence);
    writeLiveFile(folder / "ups.conf", "[dummy]\n  driver = dummy-ups\n  port = " + (folder / "outage.seq").string() +
                                           "\n  pollinterval = 1\n");
    writeLiveFile(folder / "upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(port) + "\n");
    writeLiveFile(folder / "upsd.users", "");
    fs::permissions(folder / "upsd.users", fs::perms::owner_read | fs::perms::owner_write);
    const auto driver = nutProgram({liveDriver.string(), "-a", "dummy", "-F"}, folder.path(), "driver.log");
    auto server = nutProgram({liveServer.string(), "-F"}, folder.path(), "upsd.log");
    const NutServer upsd{"127.0.0.1", port};
    const auto logs = [&] {
        return Files::read(folder / "driver.log").value_or("") + Files::read(folder / "upsd.log").value_or("");
    };

    // The engine's poller, each question's processor time counted on the poller's own thread.
    std::atomic<double> askSeconds{0};
    std::atomic<int> asked{0};
    UPSPoller poller(
        [&]() {
            const double before = threadSeconds();
            auto answer = NutClient::ask(upsd, UPSPoller::Timing{}.deadline);
            askSeconds = askSeconds + (threadSeconds() - before);
            ++asked;
            return answer;
        },
        {});
    const PowerOptions options{.root = folder.path().string(), .ups = &poller};  // no batteries: the UPS is main

    // What upsd says, asked every 100 ms beside the poller, dates the outage; the rule gets a reading every 0.5 s.
    const auto upsdStatus = [&]() -> std::string {
        const auto answer = NutClient::ask(upsd, 1);
        if (!answer || answer->ups.empty()) return "";
        const auto found = answer->ups.front().variables.find("ups.status");
        return found == answer->ups.front().variables.end() ? "" : found->second;
    };
    ASSERT_TRUE(test::waitUntil([&] { return upsdStatus() == "OL"; }, std::chrono::seconds(20))) << logs();
    poller.pollNow();
    EXPECT_EQ(UPSMeter::read(options).value_or(UPSMeter::Reading{}).watts, 250) << logs();

    PowerRule rule;
    const auto start = LiveClock::now();
    std::optional<double> outageAt;
    std::map<PowerEvent::Kind, double> toldAt;
    double slowest = 0;
    const auto sample = [&] {
        const auto before = LiveClock::now();
        auto reading = PowerReading::current(options);
        slowest = std::max(slowest, liveSince(before));
        return reading;
    };
    for (int step = 0; liveSince(start) < 70 && !toldAt.contains(PowerEvent::Kind::back); ++step) {
        if (!outageAt && upsdStatus().starts_with("OB")) outageAt = liveSince(start);
        if (step % 5 == 0) {
            if (const auto event = rule.update(sample(), Date::now(), liveSince(start))) {
                toldAt.emplace(event->kind, liveSince(start));
                rule.delivered(*event);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(outageAt) << logs();
    ASSERT_TRUE(toldAt.contains(PowerEvent::Kind::lost)) << logs();
    const double outageToLost = toldAt[PowerEvent::Kind::lost] - *outageAt;
    EXPECT_GE(outageToLost, 29.5);  // the poller may see the outage a little before the 100-ms probe
    EXPECT_LE(outageToLost, 30 + UPSPoller::Timing{}.every + 1.5);  // one poll, a sample's step and upsd's own
    EXPECT_TRUE(toldAt.contains(PowerEvent::Kind::low)) << logs();
    // The UPS's own low-battery flag at 25 %, far above its 10 % level, calls for the shut-down as upsmon takes it.
    EXPECT_TRUE(toldAt.contains(PowerEvent::Kind::shutdown)) << logs();
    EXPECT_TRUE(toldAt.contains(PowerEvent::Kind::back)) << logs();
    EXPECT_LT(slowest, 0.05);

    // upsd stopped: no UPS once its last answer is 10 s old, and no sample waits on the way.
    server.reset();
    const auto stopped = LiveClock::now();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const bool gone = !sample().has_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return gone;
        },
        std::chrono::seconds(20)));
    const double stoppedToNone = liveSince(stopped);
    EXPECT_LE(stoppedToNone, UPSPoller::freshFor + UPSPoller::Timing{}.every + 1);
    EXPECT_LT(slowest, 0.05);
    EXPECT_GE(poller.failures(), 1u);

    const double perQuestion = askSeconds / std::max(1, asked.load());
    std::cout << "outage to lost: " << outageToLost << " s; upsd stopped to no UPS: " << stoppedToNone
              << " s; slowest sample: " << slowest * 1000 << " ms; poller: " << asked << " questions, "
              << perQuestion * 1e6 << " µs of processor time each, " << perQuestion * 1800
              << " s an hour at one question per 2 s" << std::endl;
}

}  // namespace
