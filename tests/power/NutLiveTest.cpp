// NUT live: the real upsc reading NUT's dummy-ups driver through upsd on a loopback port, mains then battery.
#include "VornaCore/base/Files.h"
#include "VornaCore/power/NutClient.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/UPSCache.h"
#include "VornaCore/power/UPSMeter.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

const fs::path liveDriver = "/lib/nut/dummy-ups";
const fs::path liveServer = "/lib/nut/upsd";
const fs::path liveClient = "/usr/bin/upsc";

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

/// One NUT program in the foreground, its output in a log file, ended and reaped with the test.
test::BackgroundProgram nutDaemon(const std::vector<std::string>& words, const fs::path& folder, const fs::path& log) {
    std::vector<std::string> settings;
    for (const char* name : {"NUT_CONFPATH", "NUT_STATEPATH", "NUT_ALTPIDPATH"}) {
        settings.push_back(std::string(name) + "=" + folder.string());
    }
    return test::BackgroundProgram(words, test::BackgroundProgram::ourEnvironmentWith(settings), log.string());
}

void writeLiveFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

const char* const mainsDevice =
    "battery.charge: 100\nbattery.charge.low: 20\nbattery.runtime: 3000\nbattery.runtime.low: 130\n"
    "ups.status: OL\nups.load: 25\nups.realpower.nominal: 1000\n";
const char* const batteryDevice =
    "battery.charge: 80\nbattery.charge.low: 20\nbattery.runtime: 1500\nbattery.runtime.low: 130\n"
    "ups.status: OB DISCHRG\nups.load: 25\nups.realpower.nominal: 1000\nups.realpower: 240.5\n";

std::string liveLogs(const test::TempFolder& folder) {
    return Files::read(folder / "driver.log").value_or("") + Files::read(folder / "upsd.log").value_or("");
}

/// The reading of a fresh cache once upsd has been asked, as a long-lived process would have it.
std::optional<PowerReading> liveReading(PowerOptions options) {
    UPSCache cache;
    options.upsCache = &cache;
    PowerReading::current(options);
    cache.wait();
    return PowerReading::current(options);
}

TEST(NutLive, DummyUpsFromMainsToBattery) {
    for (const auto& program : {liveDriver, liveServer, liveClient}) {
        if (!fs::exists(program)) {
            GTEST_SKIP() << "skipped: " << program << " is missing (scripts/install-deps installs nut-client and "
                         << "nut-server)";
        }
    }
    test::TempFolder folder;
    const int port = freeLoopbackPort();
    writeLiveFile(folder / "dummy.dev", mainsDevice);
    writeLiveFile(folder / "ups.conf", "[dummy]\n  driver = dummy-ups\n  port = " + (folder / "dummy.dev").string() +
                                           "\n  pollinterval = 1\n");
    writeLiveFile(folder / "upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(port) + "\n");
    writeLiveFile(folder / "upsd.users", "");
    fs::permissions(folder / "upsd.users", fs::perms::owner_read | fs::perms::owner_write);
    // As root, NUT would switch to its own user, which cannot write this folder.
    std::vector<std::string> asUs;
    if (geteuid() == 0) asUs = {"-u", "root"};
    auto words = [&](std::vector<std::string> start) {
        start.insert(start.end(), asUs.begin(), asUs.end());
        return start;
    };
    const auto driver = nutDaemon(words({liveDriver.string(), "-a", "dummy", "-F"}), folder.path(), folder / "driver.log");
    const auto server = nutDaemon(words({liveServer.string(), "-F"}), folder.path(), folder / "upsd.log");

    // The real upsc, pointed at this upsd: "upsc -l" and "upsc NAME" as the client runs them.
    const std::string host = "127.0.0.1:" + std::to_string(port);
    writeLiveFile(folder / "upsc", "#!/bin/sh\nif [ \"$1\" = -l ]; then exec " + liveClient.string() + " -l " + host +
                                       "; fi\nexec " + liveClient.string() + " \"$1@" + host + "\" 2>/dev/null\n");
    fs::permissions(folder / "upsc", fs::perms::owner_all);
    PowerOptions options;
    options.root = folder.path().string();  // no batteries beneath it: the UPS is the main source
    options.upscPath = (folder / "upsc").string();
    options.toolDeadline = 5;

    const auto statusIs = [&](const std::string& status) {
        const auto listing = NutClient::variables("dummy", options);
        return listing && NutClient::parseVariables(*listing)["ups.status"] == status;
    };
    ASSERT_TRUE(test::waitUntil([&] { return statusIs("OL"); }, std::chrono::seconds(30))) << liveLogs(folder);
    EXPECT_EQ(NutClient::names(options), std::vector<std::string>{"dummy"});

    const auto onMains = liveReading(options);
    ASSERT_TRUE(onMains);
    EXPECT_EQ(onMains->kind, PowerReading::Kind::ups);
    EXPECT_EQ(onMains->percent, 100);
    EXPECT_FALSE(onMains->onBattery);
    EXPECT_FALSE(onMains->minutesLeft);
    EXPECT_EQ(onMains->shutdown, (UPSShutdown{20, 3, std::nullopt}));
    EXPECT_EQ(UPSMeter::read(options), (UPSMeter::Reading{250, false, 25, 1000}));

    writeLiveFile(folder / "dummy.dev", batteryDevice);
    ASSERT_TRUE(test::waitUntil([&] { return statusIs("OB DISCHRG"); }, std::chrono::seconds(30))) << liveLogs(folder);
    const auto onBattery = liveReading(options);
    ASSERT_TRUE(onBattery);
    EXPECT_EQ(onBattery->percent, 80);
    EXPECT_TRUE(onBattery->onBattery);
    EXPECT_EQ(onBattery->minutesLeft, 25);
    EXPECT_EQ(onBattery->shutdown, (UPSShutdown{20, 3, std::nullopt}));
    EXPECT_EQ(UPSMeter::read(options), (UPSMeter::Reading{240.5, true, 25, 1000}));
}

}  // namespace
