// EngineService's network guard step: changes from the command line applied to the runner, the VPN watch with
// its drop list and journal lines, and logind's sleep notices dated by their arrival.
#include "ServiceTestKit.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "tests/support/TestBus.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <future>
#include <thread>

namespace vorna::test {
namespace {

// Submits a marker task and waits for it, so on a queue that runs its tasks in order, whatever was
// submitted earlier has finished on return. The task holds the local promise by reference, which
// works because the wait keeps this frame alive until set_value has run. Call it from the test's
// thread: a task of the same queue would wait here for a marker queued behind itself.
void drainQueue(Executor::Queue& queue) {
    std::promise<void> done;
    queue.submit([&] { done.set_value(); });
    done.get_future().wait();
}

TEST(EngineServiceNetGuard, AppliesChangesAndDropsOnesOfTheWrongType) {
    ServiceBed bed;
    bed.netServices = {{"eth", "Ethernet (enp3s0)", "enp3s0", true, false}};
    EngineService service(bed.options(), bed.queue);
    const auto folder = NetGuardFiles::directory(bed.store);
    ASSERT_TRUE(NetGuardFiles::sendChange({{"enabled", true}, {"interval", 3}}, folder));
    service.tick({.snapshot = serviceSnapshot(bed)});
    // The tick takes up the change file, but the stored configuration may appear later, so the
    // test polls for it. The ASSERT also protects the reads through stored below.
    ASSERT_TRUE(waitUntil([&] { return NetGuardFiles::config(folder).has_value(); }));
    auto stored = NetGuardFiles::config(folder);
    EXPECT_TRUE(stored->enabled);
    EXPECT_EQ(stored->interval, 3);
    // The change named no links, so this single entry comes from the bed's one network service.
    ASSERT_EQ(stored->links.size(), 1U);
    EXPECT_EQ(stored->links[0].id, "eth");
    EXPECT_TRUE(waitUntil([&] { return NetGuardFiles::status(folder, Date::now()).has_value(); }));

    // One field has the wrong type and the other is valid. The journal line and the vanished
    // change file are checked right after the tick, without polling: a bad change is used up once,
    // not tried again at each tick.
    ASSERT_TRUE(NetGuardFiles::sendChange({{"interval", "fast"}, {"enabled", false}}, folder));
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(journalLines(bed, "netguard: a configuration change"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / NetGuardFiles::changeName));

    ASSERT_TRUE(NetGuardFiles::sendChange({{"enabled", false}}, folder));
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    // Switching the guard off removes the status file, perhaps only after the tick has returned,
    // hence the polling.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(folder / NetGuardFiles::statusName); }));
    EXPECT_FALSE(NetGuardFiles::config(folder)->enabled);
    service.stop();
}

TEST(EngineServiceNetGuard, JournalsADamagedConfigurationAndWhyLinksCannotBeSwitched) {
    ServiceBed bed;
    bed.netServices = {{"eth", "Ethernet (enp3s0)", "enp3s0", true, false}, {"wifi", "Wi-Fi (wlp2s0)", "wlp2s0", true, true}};
    const auto folder = NetGuardFiles::directory(bed.store);
    // Planted before the service is built, so that the service finds truncated JSON when it
    // starts.
    ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::configName, "{\"enabled\": tru"));
    auto options = bed.options();
    // Stands in for the interface ranking: an empty optional reports no problem, a string gives
    // the reason it failed. An empty list of names passes, so only a real ranking request produces
    // the reason.
    options.netGuard->rank = [](const std::vector<std::string>& names, NetGuardEnvironment::RankDone done) {
        done(names.empty() ? std::nullopt : std::optional<std::string>("no interface ranking here: NetworkManager is not running"));
    };
    EngineService service(options, bed.queue);
    service.start();
    // Draining first lets lines journaled by work already queued count. Inside waitUntil each poll
    // drains again, so lines from work queued in the meantime are found too.
    const auto saw = [&](const std::string& start) {
        drainQueue(bed.queue);
        return journalLines(bed, start) > 0;
    };
    ASSERT_TRUE(saw("netguard: netguard.json could not be read; it is kept as netguard.json.damaged-"))
        << ::testing::PrintToString(bed.journal);
    ASSERT_EQ(NetGuardFiles::damagedConfigs(folder).size(), 1U);
    // The copy must hold the planted bytes unchanged, so that the owner can still recover settings
    // from it.
    EXPECT_EQ(Files::read(NetGuardFiles::damagedConfigs(folder)[0]), "{\"enabled\": tru");

    // Wi-Fi preferred while Ethernet leads the routes: the ranking is needed, and fails.
    const nlohmann::json links = {{{"id", "wifi"}, {"enabled", true}, {"metered", false}},
                                  {{"id", "eth"}, {"enabled", true}, {"metered", false}}};
    // The order of the array is the order of preference: wifi comes first here, although the bed
    // lists eth first.
    ASSERT_TRUE(NetGuardFiles::sendChange({{"enabled", true}, {"links", links}}, folder));
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(waitUntil([&] { return saw("netguard: cannot switch links: no interface ranking here: NetworkManager is not running"); }))
        << ::testing::PrintToString(bed.journal);
    service.stop();
    EXPECT_EQ(journalLines(bed, "netguard: cannot switch links"), 1) << "once per reason";
    EXPECT_EQ(NetGuardFiles::damagedConfigs(folder).size(), 1U) << "the new configuration never replaces the copy";
}

TEST(EngineServiceNetGuard, JournalsThatTrafficStaysOnTheSystemsChoiceWhenTheKernelRoutesElsewhere) {
    ServiceBed bed;
    // Uplink A lost its carrier; its default route stays in the kernel's table and takes the traffic still.
    bed.netServices = {{"upa", "Uplink A (upa)", "upa", false, false}, {"upb", "Uplink B (upb)", "upb", true, false}};
    const auto folder = NetGuardFiles::directory(bed.store);
    auto options = bed.options();
    const std::string why = "no interface ranking here: NetworkManager is not running";
    options.netGuard->rankingUnavailable = [why] { return std::optional(why); };
    // The kernel is said to route through upa while upb is the link marked as up. This mismatch is
    // what the awaited journal line reports.
    options.netGuard->primary = [] { return std::optional<std::string>("upa"); };
    EngineService service(options, bed.queue);
    service.start();
    const auto saw = [&](const std::string& start) {
        drainQueue(bed.queue);
        return journalLines(bed, start) > 0;
    };
    const nlohmann::json links = {{{"id", "upa"}, {"enabled", true}, {"metered", false}},
                                  {{"id", "upb"}, {"enabled", true}, {"metered", false}}};
    ASSERT_TRUE(NetGuardFiles::sendChange({{"enabled", true}, {"links", links}}, folder));
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(waitUntil([&] {
        return saw("netguard: traffic stays on the system's own choice of link: the kernel routes through Uplink A "
                   "(upa), not through Uplink B (upb)");
    })) << ::testing::PrintToString(bed.journal);
    service.stop();
    // The reason and the note about the system's choice share one line, and it must appear once,
    // however many passes met the same reason.
    EXPECT_EQ(journalLines(bed, "netguard: cannot switch links: " + why +
                                    "; traffic stays on the system's own choice of link"),
              1)
        << ::testing::PrintToString(bed.journal);
    // The ranking stays unavailable for the whole run, so a message about recovery would be false.
    EXPECT_EQ(journalLines(bed, "netguard: links can be switched again"), 0);
}

TEST(EngineServiceNetGuard, FollowsTheTunnelsIntoTheDropList) {
    ServiceBed bed;
    // A damaged list reads as empty and is replaced at the next drop.
    ASSERT_TRUE(Files::atomicWrite(bed.store / VPNDrops::fileName, "[{\"name\":"));
    EngineService service(bed.options(), bed.queue);
    // Shows the service one set of tunnels and moves the clock on by a relative step: the four
    // calls below tick at 0, 2, 4 and 12 s. The inner block gives the mutex back before the tick,
    // so a reader that takes it during the tick is not held up.
    const auto look = [&](std::vector<VPNTunnel> tunnels, double after) {
        {
            const std::lock_guard lock(bed.vpnMutex);
            bed.vpn = {std::move(tunnels), {"wlp2s0 192.168.1.1"}};
        }
        bed.seconds += after;
        service.tick({.snapshot = serviceSnapshot(bed)});
    };
    // Office is present in every look, so it must never enter the drop list; the expected size of
    // one checks that as well.
    const VPNTunnel office{"tun0", "Office", 100, 100};
    look({office}, 0);
    look({office, {"wg0", "Lab", 0, 0}}, 2);
    EXPECT_EQ(bed.journal.back(), "vpn: Lab is up");
    look({office}, 2);
    // Lab is still missing 8 s later. The list is read only after this look, so the test leaves
    // open which of the two looks records the drop.
    look({office}, 8);
    const auto drops = VPNDrops::read(bed.store);
    ASSERT_EQ(drops.size(), 1U);
    EXPECT_EQ(drops[0].name, "Lab");
    // Dated by the first look without Lab, at 0 + 2 + 2 = 4 s, not by the later one at 12 s. Lab
    // was first seen at 2 s, so it lasted 4 - 2 = 2 s.
    EXPECT_EQ(drops[0].date, bed.start + 4.0);
    EXPECT_EQ(drops[0].lasted, 2);
    EXPECT_EQ(journalLines(bed, "vpn: Lab dropped"), 1);
    service.stop();
}

TEST(EngineServiceNetGuard, SleepNoticesAreDatedByTheirArrival) {
    TestBus bus;
    // Owns logind's name on the test bus. The handler does nothing because the test only needs to
    // emit signals. Bus and name are declared before the service and so outlive it.
    TestBus::Service logind(bus, "org.freedesktop.login1", [](sd_bus_message*) {});
    ServiceBed bed;
    bed.sleepBus = bus.address();
    EngineService service(bed.options(), bed.queue);
    service.start();
    const auto saw = [&](const std::string& start) {
        drainQueue(bed.queue);
        return journalLines(bed, start) > 0;
    };
    // The watcher connects on its own thread: wake notices until one comes through.
    ASSERT_TRUE(waitUntil([&] {
        // The argument false announces a wake, true a coming sleep. A signal sent before the
        // watcher has subscribed is lost, so each poll emits a new one.
        logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
        return saw("sleep: the machine woke");
    })) << ::testing::PrintToString(bed.journal);

    // The tick queue is busy for 3 s while the notice arrives.
    std::promise<void> release;
    // Holds the queue until release is set. The shared future keeps the lambda copyable, which a
    // plain future would not.
    bed.queue.submit([held = release.get_future().share()] { held.wait(); });
    const Date sent = Date::now();
    logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Must come before the next call of saw, whose drain would otherwise wait behind the held
    // task.
    release.set_value();
    ASSERT_TRUE(saw("sleep: the machine went to sleep at "));
    const auto line = *std::find_if(bed.journal.begin(), bed.journal.end(), [](const std::string& text) {
        return text.starts_with("sleep: the machine went to sleep at ");
    });
    // The date is the text after the last space, which works because the ISO 8601 form written
    // here contains none.
    const auto dated = Json::decodeDate(line.substr(line.rfind(' ') + 1), Json::DateForm::iso8601);
    ASSERT_TRUE(dated) << line;
    // A date taken when the queue got to the notice would be about 3 s late and miss this 1 s
    // limit; only the time of arrival fits.
    EXPECT_LE(std::fabs(*dated - sent), 1.0) << line;
    service.stop();
}

}  // namespace
}  // namespace vorna::test
