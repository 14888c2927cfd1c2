// AppUpdatesLive: the default fetch against a loopback HTTPS server: its header, status 200 only, and its limits.
#include "VornaCore/appupdates/AppUpdatesLive.h"

#include "tests/support/HttpsTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace AppUpdates = vorna::AppUpdates;
using testing::HasSubstr;

TEST(AppUpdatesLiveTest, GivesTheBodyOfStatus200SentAsVelmoVorna) {
    vorna::test::HttpsTestServer server;
    server.respond("/apps/vorna/version.json", 200, R"({"version":"3.0"})");

    // live() gives back the fetch function, which is then called with the address. The CA file
    // makes it accept the test server's certificate.
    const auto body = AppUpdates::live(server.caFile())(server.url("/apps/vorna/version.json"));
    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_EQ(*body, R"({"version":"3.0"})");
    const auto requests = server.requests();
    // Exactly one request, so a good answer is fetched without a second try; the check also guards
    // the index below.
    ASSERT_EQ(requests.size(), 1u);
    const auto agent = requests[0].headers.find("User-Agent");
    ASSERT_NE(agent, requests[0].headers.end());
    EXPECT_EQ(agent->second, "VelmoVorna");
}

TEST(AppUpdatesLiveTest, EveryOtherStatusAndAnOversizedBodyFail) {
    vorna::test::HttpsTestServer server;
    // 204 and 304 are no errors in HTTP, but they bring no body to parse, so they fail like the
    // rest.
    for (const int status : {204, 304, 404, 500}) {
        server.respond("/status", status, "");
        EXPECT_FALSE(AppUpdates::live(server.caFile())(server.url("/status")).ok()) << status;
    }
    // One byte over the limit, the smallest body that must be refused.
    server.respond("/huge", 200, std::string(AppUpdates::liveBodyLimit + 1, 'x'));
    const auto huge = AppUpdates::live(server.caFile())(server.url("/huge"));
    ASSERT_FALSE(huge.ok());
    // The message shows that the size was the reason, not the connection.
    EXPECT_THAT(huge.error().message, HasSubstr("larger than"));
    // Without the test certificate the server is not trusted.
    server.respond("/trusted", 200, "ok");
    EXPECT_FALSE(AppUpdates::live()(server.url("/trusted")).ok());
}
