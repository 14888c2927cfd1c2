// SleepInhibitor against a fake logind on a private bus: the Inhibit call, holding and releasing the lock, and
// every way the lock can be unavailable.
#include "VornaCore/notch/SleepInhibitor.h"
#include "tests/support/FakeLogin.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestBus.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::FakeLogin;

// Runs SleepInhibitor against FakeLogin on a private bus, so the machine's own logind is never
// asked. inhibitorOn gives the inhibitor a function that opens its connection; it captures the
// address, not the bus. A logind lock lasts as long as its file descriptor is open, so the tests
// compare what the inhibitor reports through held() with what the fake sees of the descriptor it
// handed out.
SleepInhibitor::Connect inhibitorOn(const test::TestBus& bus) {
    return [address = bus.address()] { return Bus::at(address); };
}

TEST(SleepInhibitor, HoldsLogindsLockUntilReleased) {
    test::TestBus bus;
    FakeLogin login(bus);
    SleepInhibitor inhibitor(inhibitorOn(bus));
    const auto taken = inhibitor.take("keep-awake plan \"queue\"");
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_TRUE(inhibitor.held());
    // The arguments of logind's Inhibit in order: what, who, why and mode. The quotes in the
    // reason must arrive unchanged.
    const std::vector<std::vector<std::string>> expected{{"idle:sleep", "rureredo", "keep-awake plan \"queue\"", "block"}};
    EXPECT_EQ(login.calls(), expected);
    ASSERT_EQ(login.locksHandedOut(), 1u);
    EXPECT_TRUE(login.lockHeld(0));

    ASSERT_TRUE(inhibitor.take("again"));  // held already: logind is not asked twice
    EXPECT_EQ(login.calls().size(), 1u);

    inhibitor.release();
    EXPECT_FALSE(inhibitor.held());
    // The close reaches the fake through another channel than this call, so it is waited for, not
    // checked once.
    EXPECT_TRUE(test::waitUntil([&] { return !login.lockHeld(0); })) << "the fake never saw the lock closed";
    // Releasing with nothing held must do no harm, and the inhibitor must still be able to take a
    // lock afterwards.
    inhibitor.release();

    ASSERT_TRUE(inhibitor.take("once more"));
    EXPECT_EQ(login.locksHandedOut(), 2u);
    {
        // The move hands over the open descriptor: lock 1 stays held inside the block and ends
        // when moved is destroyed.
        SleepInhibitor moved = std::move(inhibitor);
        EXPECT_TRUE(login.lockHeld(1));
    }
    EXPECT_TRUE(test::waitUntil([&] { return !login.lockHeld(1); })) << "destroying the holder keeps the lock";
}

TEST(SleepInhibitor, UnavailableLocksSayWhy) {
    test::TestBus bus;
    {
        // The bus works but nobody owns logind's name on it, so the error must name the missing
        // service.
        SleepInhibitor inhibitor(inhibitorOn(bus));
        const auto taken = inhibitor.take("no logind");
        ASSERT_FALSE(taken);
        EXPECT_NE(taken.error().message.find("unavailable"), std::string::npos) << taken.error().message;
        EXPECT_NE(taken.error().message.find("org.freedesktop.login1"), std::string::npos) << taken.error().message;
        EXPECT_FALSE(inhibitor.held());
    }
    struct Case {
        FakeLogin::Answer answer;
        const char* reason;
    };
    for (const auto& c : {Case{FakeLogin::Answer::refuse, "Permission denied"},
                          Case{FakeLogin::Answer::noDescriptor, "gave no file descriptor"}}) {
        // A new fake for each answer; the last one is destroyed at the end of its pass, before the
        // next takes its place on the same bus.
        FakeLogin login(bus, c.answer);
        SleepInhibitor inhibitor(inhibitorOn(bus));
        const auto taken = inhibitor.take("refused");
        ASSERT_FALSE(taken) << c.reason;
        EXPECT_NE(taken.error().message.find(c.reason), std::string::npos) << taken.error().message;
        EXPECT_FALSE(inhibitor.held());
    }
}

TEST(SleepInhibitor, ASystemBusAddressWithNoSocketIsUnavailable) {
    // Set before the inhibitor exists, since one built without a connect function goes to the
    // system bus, whose address this variable overrides.
    const test::ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorna-test/system_bus_socket");
    SleepInhibitor inhibitor;
    const auto taken = inhibitor.take("no bus");
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message.find("not connected to the system bus"), std::string::npos) << taken.error().message;
}

}  // namespace
}  // namespace vorna
