// App Store Connect client over a fake request function: the exact addresses sent, and the walks over answers.
#include "VornaCore/appupdates/TestFlightClient.h"

#include <gtest/gtest.h>

namespace {

namespace TestFlight = vorna::TestFlight;
using TestFlight::ClientError;

// Answers requests in order and records them.
struct ClientScript {
    std::vector<TestFlight::ClientResult<std::string>> answers;
    std::vector<TestFlight::Request> sent;

    TestFlight::Client client() {
        return TestFlight::Client("tok.en.sig", [this](const TestFlight::Request& request) {
            sent.push_back(request);
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
};

const std::string clientApps = R"({"data":[{"id":"1","attributes":{"bundleId":"com.example.other"}},)"
                               R"({"id":"77","attributes":{"bundleId":"com.example.app"}},)"
                               R"({"id":"78","attributes":{"bundleId":"com.example.app"}}]})";

std::string clientBuild(const char* id, const char* number, const char* preRelease, const char* detail) {
    return std::string(R"({"id":")") + id + R"(","attributes":{"version":")" + number +
           R"("},"relationships":{"preReleaseVersion":{"data":{"id":")" + preRelease +
           R"("}},"buildBetaDetail":{"data":{"id":")" + detail + R"("}}}})";
}

TEST(TestFlightClient, SendsExactAddressesWithTheToken) {
    ClientScript script;
    script.answers = {R"({"data":[]})", clientApps, R"({"data":[]})"};
    auto client = script.client();
    EXPECT_EQ(std::get<std::optional<std::string>>(client.appID("a&b=c+d")), std::nullopt);
    EXPECT_EQ(std::get<std::optional<TestFlight::Build>>(client.latest("com.example.app")), std::nullopt);
    ASSERT_EQ(script.sent.size(), 3u);
    EXPECT_EQ(script.sent[0].url,
              "https://api.appstoreconnect.apple.com/v1/apps?filter%5BbundleId%5D=a%26b%3Dc%2Bd"
              "&fields%5Bapps%5D=bundleId");
    EXPECT_EQ(script.sent[2].url,
              "https://api.appstoreconnect.apple.com/v1/builds?filter%5Bapp%5D=77"
              "&filter%5BprocessingState%5D=VALID&filter%5Bexpired%5D=false"
              "&filter%5BpreReleaseVersion.platform%5D=MAC_OS&sort=-uploadedDate&limit=10"
              "&include=preReleaseVersion,buildBetaDetail"
              "&fields%5Bbuilds%5D=version,preReleaseVersion,buildBetaDetail"
              "&fields%5BpreReleaseVersions%5D=version&fields%5BbuildBetaDetails%5D=internalBuildState,"
              "externalBuildState");
    const std::pair<std::string, std::string> bearer{"Authorization", "Bearer tok.en.sig"};
    EXPECT_EQ(script.sent[0].headers, (std::vector{bearer}));
}

TEST(TestFlightClient, FindsTheApp) {
    struct Case {
        std::string answer;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {clientApps, "77"},
        {R"({"data":[{"id":5,"attributes":{"bundleId":"com.example.app"}},)"
         R"({"id":"6","attributes":{"bundleId":"com.example.app"}}]})",
         std::nullopt},
        {R"({"data":[{"id":"5","attributes":{"bundleId":"COM.EXAMPLE.APP"}}]})", std::nullopt},
        {R"({"data":{"id":"5"}})", std::nullopt},
        {R"({"data":["x",{"id":"9","attributes":{"bundleId":"com.example.app"}}]})", "9"},
    };
    for (const Case& test : cases) {
        ClientScript script;
        script.answers = {test.answer};
        EXPECT_EQ(std::get<std::optional<std::string>>(script.client().appID("com.example.app")), test.id)
            << test.answer;
    }
}

TEST(TestFlightClient, ChoosesTheNewestBetaBuild) {
    const std::string included =
        R"({"type":"preReleaseVersions","id":"p1","attributes":{"version":"2.0"}},)"
        R"({"type":"preReleaseVersions","id":"p2","attributes":{"version":"2.1"}},)"
        R"({"type":"preReleaseVersions","id":"p2"},)"
        R"({"type":"buildBetaDetails","id":"d1",)"
        R"("attributes":{"internalBuildState":"IN_BETA_TESTING","externalBuildState":"EXPIRED"}},)"
        R"({"type":"buildBetaDetails","id":"d2",)"
        R"("attributes":{"internalBuildState":"PROCESSING","externalBuildState":"NEW"}},)"
        R"({"type":"buildBetaDetails","id":"d3",)"
        R"("attributes":{"internalBuildState":5,"externalBuildState":"BETA_APPROVED"}})";
    struct Case {
        const char* name;
        std::string data;
        std::optional<TestFlight::Build> build;
    };
    const Case cases[] = {
        {"pre-release missing, next passes",
         clientBuild("b1", "12", "p9", "d1") + "," + clientBuild("b2", "11", "p1", "d1"),
         TestFlight::Build{"77", "2.0", "11"}},
        {"entry removed by an object without attributes", clientBuild("b1", "12", "p2", "d1"), std::nullopt},
        {"no beta state", clientBuild("b1", "12", "p1", "d2"), std::nullopt},
        {"external state qualifies", clientBuild("b1", "13", "p1", "d3"), TestFlight::Build{"77", "2.0", "13"}},
        {"numeric build number", R"({"id":"b","attributes":{"version":12}})", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ClientScript script;
        script.answers = {clientApps, R"({"data":[)" + test.data + R"(],"included":[)" + included + "]}"};
        EXPECT_EQ(std::get<std::optional<TestFlight::Build>>(script.client().latest("com.example.app")), test.build);
    }
}

TEST(TestFlightClient, PassesFailuresOn) {
    ClientScript script;
    const ClientError refused{ClientError::Kind::userAuthenticationRequired, "HTTP 401"};
    script.answers = {R"([{"id":"1"}])", "not json", refused};
    auto client = script.client();
    EXPECT_EQ(std::get<ClientError>(client.appID("a")).kind, ClientError::Kind::cannotParseResponse);
    EXPECT_EQ(std::get<ClientError>(client.appID("a")).kind, ClientError::Kind::json);
    EXPECT_EQ(std::get<ClientError>(client.latest("a")), refused);
}

}  // namespace
