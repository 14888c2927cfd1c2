// The service side's pure pieces: new services merged into the links, the services of the interfaces and
// routes in the routing table's order, the interfaces to push down, and the judgement of a portal answer.
#include "VornaCore/netguard/NetGuard.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/NetGuardService.h"
#include "VornaCore/netguard/NetGuardSystem.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace vorna;

// Links are matched by id: the listed "lan" keeps both its flags, and the two services with id
// "phone" give one link, so five services and one configured link end as four links.
TEST(NetGuardService, MergedAddsNewServicesWithAMeteredGuess) {
    NetGuardConfig config;
    config.links = {{"lan", false, true}};
    const std::vector<NetGuardService> services{
        {"lan", "Mobile LTE dongle", "eth0", true, false},  // listed: untouched though its name says metered
        {"phone", "Phone 5G", "usb0", true, false},
        {"usb-lan", "USB 10/100/1000 LAN", "eth1", false, false},  // absent: added all the same
        {"phone", "Phone 5G again", "usb1", true, false},
        {"wwan", "HUAWEI HiLink", "wwan0", true, false},
    };
    const auto merged = config.merged(services);
    const std::vector<NetGuardLink> expected{
        {"lan", false, true}, {"phone", true, true}, {"usb-lan", true, false}, {"wwan", true, true}};
    // Order counts in this comparison: the configured link stays first and the new ones follow in
    // the order of the services.
    EXPECT_EQ(merged.links, expected);
    // Merging the same services a second time must change nothing, or links would pile up with
    // each repeat.
    EXPECT_EQ(merged.merged(services), merged);
}

// The services stand in ranking order, and the result names the interfaces that rank ahead of the
// chosen service and have to be pushed down.
TEST(NetGuardService, Demotions) {
    const std::vector<NetGuardService> services{
        {"A", "A", "en0", true, false},
        {"gone", "gone", "en9", false, false},
        {"B", "B", "en7", true, false},
        {"B2", "B2", "en7", true, false},
        {"C", "C", "en0", true, false},
    };
    using Interfaces = std::vector<std::string>;
    // Ahead of "C" stand A, gone, B and B2. A shares en0 with C, so demoting it would push C down
    // too; "gone" is not present; B and B2 share en7, which is listed once.
    EXPECT_EQ(NetGuardSystem::demotions("C", services), (Interfaces{"en7"}));
    // en7 ranks behind A already, so nothing has to move.
    EXPECT_EQ(NetGuardSystem::demotions("A", services), Interfaces{});
    // A ranks ahead of "gone" on another interface, yet the list is empty: a service that is not
    // present cannot be put first.
    EXPECT_EQ(NetGuardSystem::demotions("gone", services), Interfaces{});
    EXPECT_EQ(NetGuardSystem::demotions("nowhere", services), Interfaces{});
    EXPECT_EQ(NetGuardSystem::demotions(std::nullopt, services), Interfaces{});
}

TEST(NetGuardService, ThePrimaryInterfaceOfThisMachineIsANameOrNone) {
    // The answer depends on the machine that runs the test, so only its form is checked: no value
    // at all, or a name that is not empty.
    const auto primary = NetGuardSystem::primaryInterface();
    if (primary) {
        EXPECT_FALSE(primary->empty());
    }
}

TEST(NetGuardService, FileFormNeedsAllFiveKeys) {
    // The non-ASCII id and name check that UTF-8 text survives the trip through JSON.
    const NetGuardService service{"id-ü", "Café Wi-Fi", "wlp2s0", true, true};
    EXPECT_EQ(NetGuardService::fromJson(service.toJson()), service);
    auto json = service.toJson();
    for (const char* key : {"id", "name", "bsd", "present", "wifi"}) {
        // A fresh copy for each key, so exactly one key is missing at a time.
        auto without = json;
        without.erase(key);
        EXPECT_FALSE(NetGuardService::fromJson(without)) << key;
    }
    // A string is not converted to a flag; one wrong type refuses the whole record.
    json["wifi"] = "yes";
    EXPECT_FALSE(NetGuardService::fromJson(json));
}

// The verdict has three values: true for a portal, false for the expected page, and none when the
// answer proves neither, such as a 404 or an answer cut off before the blank line.
TEST(NetGuardProbe, JudgesThePortalAnswer) {
    const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // 2,100 spaces and "<html>" put the word at offset 2,106 of the body, so it is out of reach
    // whether the limit counts from the body or from the start of the answer.
    const std::string page = std::string(2100, ' ') + "<html>Success</html>";
    // The row with raw bytes gives its length because a plain C string would end at the zero byte:
    // 19 bytes of header, 3 raw bytes and 7 of "Success" make 29.
    const struct {
        std::string answer;
        std::optional<bool> judged;
    } cases[] = {
        {headers + "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>", false},
        {headers + "<html><form action=/login>Sign in</form></html>", true},
        {headers, std::nullopt},
        {"HTTP/1.1 302 Found\r\nLocation: http://portal/\r\n\r\n", true},
        {"HTTP/1.0 511 Network Authentication Required\r\n\r\n", true},
        {"HTTP/1.1 404 Not Found\r\n\r\nSuccess", std::nullopt},
        {"HTTP/1.1  200  OK\r\n\r\nSuccess", false},  // empty pieces between spaces are dropped
        {"HTTP/1.1\r\n\r\nSuccess", std::nullopt},
        {"SSH-2.0-OpenSSH\r\n\r\nSuccess", std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\nsuccess", true},
        {headers + page, true},  // "Success" lies past the first 2,048 bytes
        {std::string("HTTP/1.1 200 OK\r\n\r\n\xff\x00\x80Success", 29), false},
        {"", std::nullopt},
    };
    for (const auto& [answer, judged] : cases) {
        // Comparing optionals keeps "no portal" apart from "no verdict". The message is cut to 60
        // bytes since one answer is over 2,000 long.
        EXPECT_EQ(NetGuardProbe::judge(answer), judged) << answer.substr(0, 60);
    }
}

using vorna::DefaultRoutes::Route;

TEST(NetGuardSystem, ServicesFromTheInterfacesAndRoutes) {
    const InterfaceTable table{
        {"wlp2s0", {std::nullopt, InterfaceFacts::Type::wifi, true, std::nullopt}},
        {"eth0", {std::nullopt, InterfaceFacts::Type::ethernet, true, std::nullopt}},
        {"eth1", {std::nullopt, InterfaceFacts::Type::ethernet, true, std::nullopt}},
        {"eth5", {std::nullopt, InterfaceFacts::Type::ethernet, true, std::nullopt}},
        {"enx1", {"iPhone USB", InterfaceFacts::Type::ethernet, true, std::nullopt}},
        {"veth0", {std::nullopt, InterfaceFacts::Type::ethernet, false, std::nullopt}},
        {"wg0", {std::nullopt, InterfaceFacts::Type::tunnel, false, std::nullopt}},
        {"corp0", {std::nullopt, InterfaceFacts::Type::tunnel, false, std::nullopt}},
        {"lo", {std::nullopt, std::nullopt, false, std::nullopt}},
    };
    // The tunnels and "lo" have the lowest metrics, 50, 10 and 1, so they would lead the result if
    // they were not filtered out.
    const std::vector<Route> routes{
        {"wlp2s0", "192.168.1.1", 600},
        {"eth0", "10.0.0.1", NetGuardSystem::rankingOffset + 100},  // ranked last by the guard: counts as 100
        {"wwan0", "10.64.0.1", 700},
        {"enx1", std::nullopt, 800},
        {"wg0", std::nullopt, 50},
        {"corp0", "10.9.0.1", 10},
        {"lo", "127.0.0.1", 1},
    };
    // Sorted by metric: 100, 600, 700, 800, then the interfaces without a route. A route without a
    // gateway leaves enx1 not present, and wwan0, missing from the table, goes by its bare name.
    // The check of `links[3]` below relies on the phone being fourth here.
    const std::vector<NetGuardService> expected{
        {"eth0", "Ethernet (eth0)", "eth0", true, false},
        {"wlp2s0", "Wi-Fi (wlp2s0)", "wlp2s0", true, true},
        {"wwan0", "wwan0", "wwan0", true, false},
        {"enx1", "iPhone USB", "enx1", false, false},
        {"eth1", "Ethernet (eth1)", "eth1", false, false},
        {"eth5", "Ethernet (eth5)", "eth5", false, false},
    };
    EXPECT_EQ(NetGuardSystem::interfaceServices(table, routes), expected);
    // The phone's name makes merged guess it metered.
    EXPECT_TRUE(NetGuardConfig().merged(expected).links[3].metered);
    EXPECT_TRUE(NetGuardSystem::interfaceServices({}, {}).empty());
}

TEST(NetGuardSystem, ALinkWithoutCarrierIsNotPresentThoughItsRouteStays) {
    const auto entry = [](const std::string& name, bool running) { return InterfaceAddress{name, true, running}; };
    // eth0 is entered twice, as an interface with several addresses would be; the set holds it
    // once.
    const std::vector<InterfaceAddress> addresses{entry("eth0", false), entry("eth0", false), entry("wlp2s0", true),
                                                  entry("lo", true)};
    const std::set<std::string> carrierless = NetGuardSystem::withoutCarrier(addresses);
    EXPECT_EQ(carrierless, std::set<std::string>{"eth0"});
    EXPECT_TRUE(NetGuardSystem::withoutCarrier(std::nullopt).empty()) << "no list: every link judged by its routes";

    const InterfaceTable table{
        {"wlp2s0", {std::nullopt, InterfaceFacts::Type::wifi, true, std::nullopt}},
        {"eth0", {std::nullopt, InterfaceFacts::Type::ethernet, true, std::nullopt}},
    };
    // The kernel keeps a pulled cable's route, marked "linkdown", until a manager takes it away.
    const std::vector<Route> routes{{"eth0", "10.0.0.1", 100}, {"wlp2s0", "192.168.1.1", 600}, {"usb0", "172.20.10.1", 700}};
    // eth0 keeps its first place by metric 100; losing the carrier clears only its present flag.
    const std::vector<NetGuardService> expected{
        {"eth0", "Ethernet (eth0)", "eth0", false, false},
        {"wlp2s0", "Wi-Fi (wlp2s0)", "wlp2s0", true, true},
        {"usb0", "usb0", "usb0", true, false},  // not in the list: judged by its route alone
    };
    EXPECT_EQ(NetGuardSystem::interfaceServices(table, routes, carrierless), expected);

    // Both devices are managed and report the same state, so the carrier set alone tells them
    // apart.
    NetworkDevice wired{"/d/1", "eth0", "", 1, true, 100, "/"};
    NetworkDevice wireless{"/d/2", "wlp2s0", "", 2, true, 100, "/"};
    const auto managed = NetGuardSystem::managedServices({wired, wireless}, table, routes, carrierless);
    // Stops the test here on a wrong size, before the elements are indexed.
    ASSERT_EQ(managed.size(), 2U);
    EXPECT_FALSE(managed[0].present);
    EXPECT_TRUE(managed[1].present);
}

}  // namespace
