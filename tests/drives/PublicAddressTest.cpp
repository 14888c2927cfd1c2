// PublicAddress: the echo service's answers from a loopback HTTPS server.
#include "VornaCore/drives/PublicAddress.h"

#include "tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace vorna {
namespace {

// Runs PublicAddress::fetch against a local HTTPS server, whose certificate the client accepts
// through the caFile in the request. One table pairs each response with the address expected from
// it, and an absent address means that fetch must return nothing. The remaining tests cover the
// total time limit and the JSON form.
TEST(PublicAddress, ServiceAnswers) {
    test::HttpsTestServer server;
    struct Row {
        const char* path;
        int status;
        std::string body;
        std::optional<std::string> ip;
    };
    // Each failing row has one thing wrong. The 204 and 500 rows carry a good body, so the status
    // alone decides, and the oversized row is valid JSON with a valid address. The IPv6 row keeps
    // its capitals: the text is returned as sent, not normalised.
    const Row rows[] = {
        {"/v4", 200, R"({"ip":"203.0.113.7"})", "203.0.113.7"},
        {"/v6", 200, R"({"ip":"2001:DB8::1"})", "2001:DB8::1"},
        {"/bad", 200, R"({"ip":"not-an-address"})", std::nullopt},
        {"/204", 204, R"({"ip":"203.0.113.7"})", std::nullopt},
        {"/500", 500, R"({"ip":"203.0.113.7"})", std::nullopt},
        {"/key", 200, R"({"address":"203.0.113.7"})", std::nullopt},
        {"/array", 200, R"(["203.0.113.7"])", std::nullopt},
        {"/number", 200, R"({"ip":7})", std::nullopt},
        // The C library reads the address only up to the NUL; the text after it would be shown as the address.
        {"/nul", 200, R"({"ip":"203.0.113.7\u0000<b>x</b>"})", std::nullopt},
        {"/huge", 200, R"({"ip":"203.0.113.7","pad":")" + std::string(70000, 'x') + "\"}", std::nullopt},
    };
    for (const auto& row : rows) server.respond(row.path, row.status, row.body);
    const Date now = Date::fromSince1970(1700000000);
    for (const auto& row : rows) {
        const PublicAddress::Request request{.service = server.url(row.path), .caFile = server.caFile().string()};
        const auto answer = PublicAddress::fetch(request, now);
        // Reduces the answer to an optional address, so that one comparison covers both success
        // and failure.
        EXPECT_EQ(answer ? std::optional(answer->ip) : std::nullopt, row.ip) << row.path;
        if (answer) {
            // The date is the one passed in, not one read from the clock.
            EXPECT_EQ(answer->date, now);
        }
    }
    for (const auto& request : server.requests()) {
        const auto agent = request.headers.find("User-Agent");
        ASSERT_NE(agent, request.headers.end());
        EXPECT_EQ(agent->second, "VelmoVorna");
    }
}

TEST(PublicAddress, StallingServerIsGivenUpAtTheDeadline) {
    test::HttpsTestServer server;
    // The body breaks off after the key, so there is never a complete answer to parse.
    server.stall("/slow", "{\"ip\":");
    const auto start = std::chrono::steady_clock::now();
    const PublicAddress::Request request{
        .service = server.url("/slow"), .totalTimeout = std::chrono::milliseconds(500), .caFile = server.caFile().string()};
    EXPECT_FALSE(PublicAddress::fetch(request, Date{}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST(PublicAddress, JsonForm) {
    const PublicAddress address{.ip = "203.0.113.7", .date = Date::fromSince1970(1700000000)};
    EXPECT_EQ(PublicAddress::fromJson(address.toJson()), address);
    // The date is required; an address alone does not read.
    EXPECT_FALSE(PublicAddress::fromJson(nlohmann::json{{"ip", "203.0.113.7"}}));
}

}  // namespace
}  // namespace vorna
