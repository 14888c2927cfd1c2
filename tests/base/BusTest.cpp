// Bus: calls, properties and name owners against fake services on a private test bus; no bus; a silent service.
#include "VornaCore/base/Bus.h"

#include "tests/support/TestBus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>

namespace vorna {
namespace {

using nlohmann::json;

// Starts a private bus with one fake service on it for all tests but the last, connects to its
// address and makes calls with a limit in seconds. The handler picks its answer by member name and
// replies in D-Bus types, which the client turns into JSON for the tests to compare. Echo and the
// property calls check how fixed replies are read. Mirror sends back what it was given, so it
// checks how JSON is written to a signature as well.
constexpr const char* busTestName = "org.example.VornaTest";

/// Answers Echo with its two arguments and a fixed structure and dictionary, Fail with an error, the Properties
/// calls from a table of two, and never answers Silent.
void busTestHandler(sd_bus_message* call) {
    const char* member = sd_bus_message_get_member(call);
    if (std::strcmp(member, "Echo") == 0) {
        // Points into the message, so it may be used only while call lives.
        const char* text = nullptr;
        std::uint32_t number = 0;
        ASSERT_GE(sd_bus_message_read(call, "su", &text, &number), 0);
        // Each array or dictionary is preceded by its count: 2 entries of key, variant type and
        // value, then the structure's -3 and 0, then 2 paths.
        sd_bus_reply_method_return(call, "sua{sv}(ib)ao", text, number, 2, "level", "y", 7, "on", "b", 1, -3, 0,
                                   2, "/a", "/b");
    } else if (std::strcmp(member, "Mirror") == 0) {
        sd_bus_message* reply = nullptr;
        ASSERT_GE(sd_bus_message_new_method_return(call, &reply), 0);
        // Goes back to the very start, so the copy below takes every argument, with its type.
        sd_bus_message_rewind(call, 1);
        EXPECT_GE(sd_bus_message_copy(reply, call, 1), 0);
        // Without a bus given, the reply goes out on the one its message belongs to.
        sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
    } else if (std::strcmp(member, "Fail") == 0) {
        sd_bus_reply_method_errorf(call, "org.example.Error", "refused on purpose");
    } else if (std::strcmp(member, "Get") == 0) {
        const char* interface = nullptr;
        const char* name = nullptr;
        sd_bus_message_read(call, "ss", &interface, &name);
        if (std::strcmp(name, "Version") == 0) {
            sd_bus_reply_method_return(call, "v", "s", "1.2");
        } else {
            sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownProperty", "no %s", name);
        }
    } else if (std::strcmp(member, "GetAll") == 0) {
        // Type x reads 64 bits from the variable arguments, so the cast is needed; a plain int
        // would be too narrow.
        sd_bus_reply_method_return(call, "a{sv}", 2, "Version", "s", "1.2", "Count", "x", static_cast<std::int64_t>(-5));
    }
}

struct BusTestBed {
    // Must stay above service, which is built on it and has to be destroyed before it.
    test::TestBus bus;
    test::TestBus::Service service{bus, busTestName, busTestHandler};
};

TEST(Bus, CallsAndRepliesOfEveryShape) {
    BusTestBed bed;
    auto bus = Bus::at(bed.bus.address());
    ASSERT_TRUE(bus) << bus.error().message;
    // The handler reads "su", so the number has to be unsigned: 42u, not 42.
    const auto reply = bus->call({busTestName, "/", "org.example.VornaTest", "Echo", {std::string("hi"), 42u}}, 10);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, json::parse(R"(["hi", 42, {"level": 7, "on": true}, [-3, false], ["/a", "/b"]])"));

    const auto refused = bus->call({busTestName, "/", "org.example.VornaTest", "Fail", {}}, 10);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("refused on purpose"), std::string::npos) << refused.error().message;

    const auto version = bus->property(busTestName, "/", "org.example.VornaTest", "Version", 10);
    ASSERT_TRUE(version);
    // The variant around the value is gone; the plain string is left.
    EXPECT_EQ(*version, "1.2");
    EXPECT_FALSE(bus->property(busTestName, "/", "org.example.VornaTest", "Missing", 10));
    const auto all = bus->properties(busTestName, "/", "org.example.VornaTest", 10);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (json{{"Version", "1.2"}, {"Count", -5}}));

    // Each fallback is the opposite of the expected answer, so a failed query fails the test too.
    EXPECT_EQ(bus->nameHasOwner(busTestName, 10).valueOr(false), true);
    EXPECT_EQ(bus->nameHasOwner("org.example.Nobody", 10).valueOr(true), false);
    EXPECT_FALSE(bus->call({"org.example.Nobody", "/", "org.example.VornaTest", "Echo", {}}, 10));
}

TEST(Bus, ArgumentsOfAnyTypeBySignature) {
    BusTestBed bed;
    auto bus = Bus::at(bed.bus.address());
    ASSERT_TRUE(bus);
    const Bus::Method mirror{busTestName, "/", "org.example.VornaTest", "Mirror", {std::string("first")}};
    // A variant is written as a pair of type and value, as in ["t", 18446744073709551615], the
    // largest number 64 bits hold.
    const json values = json::parse(R"([
        [["PIDs", ["au", [7, 9]]], ["MemoryMax", ["t", 18446744073709551615]], ["On", ["b", true]]],
        {"level": -2},
        [["unit", []]],
        [1.5, "x"]
    ])");
    const auto reply = bus->call(mirror, "a(sv)a{si}a(sa(sv))(ds)", values, 10);
    ASSERT_TRUE(reply) << reply.error().message;
    // The method's own argument comes first, then the values written by signature. Variants come
    // back without their types.
    EXPECT_EQ(*reply, json::parse(R"(["first", [["PIDs", [7, 9]], ["MemoryMax", 18446744073709551615], ["On", true]],
                                    {"level": -2}, [["unit", []]], [1.5, "x"]])"));

    // Values that do not fit the signature are refused before anything is sent.
    for (const auto& [signature, wrong] : std::vector<std::pair<std::string, json>>{
             {"a(sv)", json::parse(R"([[["PIDs", "au"]]])")},
             {"u", json::parse(R"(["seven"])")},
             {"s", json::parse(R"(["a", "b"])")},
             {"(ds", json::parse(R"([[1.5, "x"]])")},
             {"v", json::parse(R"([["(", 1]])")},
         }) {
        // In order: a variant without its value, text for a number, two values for one type, an
        // unclosed structure, and a variant whose type is no valid signature.
        EXPECT_FALSE(bus->call(mirror, signature, wrong, 10)) << signature;
    }
}

TEST(Bus, ATypedReplyGoesBackUnchanged) {
    BusTestBed bed;
    auto bus = Bus::at(bed.bus.address());
    ASSERT_TRUE(bus);
    const Bus::Method mirror{busTestName, "/", "org.example.VornaTest", "Mirror", {}};
    // A connection's settings as a network manager hands them out: variants of numbers, byte arrays and lists of
    // dictionaries that must go back with the types they came with.
    const json settings = json::parse(R"([{
        "ipv4": {"route-metric": ["x", -1], "method": ["s", "auto"],
                 "address-data": ["aa{sv}", [{"address": ["s", "10.0.0.2"], "prefix": ["u", 24]}]]},
        "ipv6": {"route-metric": ["x", 100], "addr-gen-mode": ["i", 1]},
        "802-11-wireless": {"ssid": ["ay", [72, 111]]}
    }, 7])");
    // This call keeps each variant's type, so the reply has the same form as the input and can be
    // sent as it is.
    const auto typed = bus->typedCall(mirror, "a{sa{sv}}t", settings, 10);
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(*typed, settings);
    const auto again = bus->typedCall(mirror, "a{sa{sv}}t", *typed, 10);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, settings);

    const auto bare = bus->call(mirror, "a{sa{sv}}t", settings, 10);
    ASSERT_TRUE(bare);
    // The plain call gives -1 where the typed one gives ["x", -1], so its reply could not be sent
    // back.
    EXPECT_EQ((*bare)[0]["ipv4"]["route-metric"], -1);
}

TEST(Bus, ASilentServiceIsCutAtTheDeadline) {
    BusTestBed bed;
    auto bus = Bus::at(bed.bus.address());
    ASSERT_TRUE(bus);
    const auto start = std::chrono::steady_clock::now();
    // The handler has no branch for this member, so no reply comes and only the 0.3 s limit ends
    // the call.
    EXPECT_FALSE(bus->call({busTestName, "/", "org.example.VornaTest", "Silent", {}}, 0.3));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound is a little under 0.3 s to allow for rounding, yet it still shows that the call
    // waited.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(Bus, NoBusIsNotConnected) {
    test::TempFolder folder;
    // The folder is new, so no socket exists at this path and connecting has to fail.
    const auto bus = Bus::at("unix:path=" + (folder / "none").string());
    ASSERT_FALSE(bus);
    EXPECT_NE(bus.error().message.find("not connected"), std::string::npos) << bus.error().message;
    EXPECT_FALSE(Bus::at("not an address"));
}

}  // namespace
}  // namespace vorna
