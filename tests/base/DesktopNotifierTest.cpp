// DesktopNotifier against a fake notification service on a private bus; no service and no bus fail.
#include "VornaCore/base/DesktopNotifier.h"

#include "tests/support/TestBus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vorna {
namespace {

/// What the fake service was told.
struct NotifyCall {
    std::string app;
    // Starts at 99 so that the 0 checked later can only have come from the message; expire starts
    // at 0 for the same reason, as -1 is expected.
    std::uint32_t replaces = 99;
    std::string title;
    std::string body;
    std::int32_t expire = 0;
};

TEST(DesktopNotifier, SendsAppNameTitleAndBody) {
    test::TestBus bus;
    std::mutex mutex;
    std::vector<NotifyCall> calls;
    // The handler returns void, as ASSERT_ macros require; a failed one leaves before the reply is
    // sent. Handler and final checks both take the mutex around calls.
    test::TestBus::Service service(bus, "org.freedesktop.Notifications", [&](sd_bus_message* call) {
        ASSERT_STREQ(sd_bus_message_get_member(call), "Notify");
        const char* app = nullptr;
        const char* icon = nullptr;
        const char* title = nullptr;
        const char* body = nullptr;
        NotifyCall seen;
        // sd-bus reads arguments strictly in order, so the calls follow the signature
        // susssasa{sv}i: the actions and hints are skipped to reach the timeout. The strings point
        // into the message and are copied before the handler returns.
        ASSERT_GE(sd_bus_message_read(call, "suss", &app, &seen.replaces, &icon, &title), 0);
        ASSERT_GE(sd_bus_message_read(call, "s", &body), 0);
        ASSERT_GE(sd_bus_message_skip(call, "asa{sv}"), 0);
        ASSERT_GE(sd_bus_message_read(call, "i", &seen.expire), 0);
        seen.app = app;
        seen.title = title;
        seen.body = body;
        {
            const std::lock_guard lock(mutex);
            calls.push_back(seen);
        }
        sd_bus_reply_method_return(call, "u", 7u);
    });
    DesktopNotifier notifier(bus.address());
    ASSERT_TRUE(notifier.notify("Power is back", "The machine ran on its UPS for 3 min.").ok());
    ASSERT_TRUE(notifier.notify("Second", "ünïcode body").ok());
    const std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, "Velmo Brisko");
    EXPECT_EQ(calls[0].replaces, 0u);
    EXPECT_EQ(calls[0].title, "Power is back");
    EXPECT_EQ(calls[0].body, "The machine ran on its UPS for 3 min.");
    EXPECT_EQ(calls[0].expire, -1);
    EXPECT_EQ(calls[1].body, "ünïcode body");
}

TEST(DesktopNotifier, NoServiceAndNoBusAreFailedDeliveries) {
    // The bus runs but nobody owns the notification name, so the call itself must fail, and with a
    // message.
    test::TestBus bus;
    DesktopNotifier withoutService(bus.address());
    const auto unanswered = withoutService.notify("t", "b");
    EXPECT_FALSE(unanswered.ok());
    EXPECT_FALSE(unanswered.error().message.empty());

    // Constructing with an address where no socket exists is fine; the failure shows in the result
    // of notify.
    DesktopNotifier withoutBus("unix:path=/nonexistent/velmo-test-bus");
    EXPECT_FALSE(withoutBus.notify("t", "b").ok());
}

}  // namespace
}  // namespace vorna
