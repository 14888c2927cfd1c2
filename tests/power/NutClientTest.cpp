// NutClient: NUT's words and LIST replies, upsmon.conf's server, and questions to loopback upsd fakes that answer
// well, slowly, badly or not at all.
#include "VornaCore/power/NutClient.h"

#include "tests/power/FakeUpsd.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

using namespace vorna;
using NutProtocol::ListReply;
using test::FakeUps;
using test::FakeUpsd;

using Words = std::optional<std::vector<std::string>>;

TEST(NutProtocol, Words) {
    // Quotes may open inside a word and join its parts, and "" counts as a word. An empty line
    // gives an empty list, spelled out as a vector because bare braces would mean no value; an
    // open quote or a lone final backslash gives none.
    const std::pair<const char*, Words> cases[] = {
        {"VAR ups ups.status \"OB DISCHRG\"", Words{{"VAR", "ups", "ups.status", "OB DISCHRG"}}},
        {"  BEGIN\tLIST  UPS ", Words{{"BEGIN", "LIST", "UPS"}}},
        {R"(VAR ups x "a \"quoted\" \\ value")", Words{{"VAR", "ups", "x", R"(a "quoted" \ value)"}}},
        {R"(UPS ups "")", Words{{"UPS", "ups", ""}}},
        {R"(half"quoted part"word)", Words{{"halfquoted partword"}}},
        {"", Words{std::vector<std::string>{}}},
        {R"(VAR ups x "open)", std::nullopt},
        {R"(VAR ups x \)", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(NutProtocol::words(line), expected) << line;
    // The name is sent in quotes, with a backslash before each quote and backslash within it, and
    // the request ends in a newline.
    EXPECT_EQ(NutProtocol::listVariables(R"(my "odd" \ups)"), "LIST VAR \"my \\\"odd\\\" \\\\ups\"\n");
    const std::string request = NutProtocol::listVariables(R"(my "odd" \ups)");
    // The round trip: words() takes a line without its newline, so the last character is cut off,
    // and the name must come back unchanged.
    EXPECT_EQ(NutProtocol::words(std::string_view(request).substr(0, request.size() - 1))->back(), R"(my "odd" \ups)");
}

/// The state after feeding every line, and the reply.
std::pair<ListReply::State, ListReply> fed(ListReply reply, const std::vector<std::string>& lines) {
    // Feeding goes on even after the reply is done or has failed, so the cases also show that
    // later lines do not alter the outcome.
    for (const auto& line : lines) reply.feed(line);
    return {reply.state(), reply};
}

TEST(NutProtocol, ListReplies) {
    // The name with a control character is dropped while the list carries on, and the line after
    // the end does not undo the done state.
    const auto [listed, ups] =
        fed(ListReply::ups(), {"BEGIN LIST UPS", "UPS rack \"APC\"", "UPS \"bad\x01name\" \"x\"", "UPS desk \"\"",
                               "END LIST UPS", "garbage after the end"});
    EXPECT_EQ(listed, ListReply::State::done);
    EXPECT_EQ(ups.upsNames(), (std::vector<std::string>{"rack", "desk"}));

    // "VAR rack lonely" has no value; it is left out without failing the reply.
    const auto [read, variables] = fed(ListReply::variables("rack"),
                                       {"BEGIN LIST VAR rack", "VAR rack ups.status \"OB LB\"", "VAR rack lonely",
                                        "VAR rack battery.charge \"20\"", "END LIST VAR rack"});
    EXPECT_EQ(read, ListReply::State::done);
    EXPECT_EQ(variables.variableMap(), (NutProtocol::Variables{{"battery.charge", "20"}, {"ups.status", "OB LB"}}));

    struct Case {
        const char* what;
        std::vector<std::string> lines;
        ListReply::State state;
        std::string error;
    };
    // The error text is filled from upsd's own ERR line. Replies that break the protocol fail with
    // an empty error, which tells the two kinds apart.
    const Case cases[] = {
        {"upsd's error", {"ERR DATA-STALE"}, ListReply::State::failed, "DATA-STALE"},
        {"an error within the list", {"BEGIN LIST VAR rack", "ERR DRIVER-NOT-CONNECTED"}, ListReply::State::failed,
         "DRIVER-NOT-CONNECTED"},
        {"another UPS's list", {"BEGIN LIST VAR desk"}, ListReply::State::failed, ""},
        {"another UPS's item", {"BEGIN LIST VAR rack", "VAR desk x \"1\""}, ListReply::State::failed, ""},
        {"garbage", {"HTTP/1.1 400 Bad Request"}, ListReply::State::failed, ""},
        {"an open quote", {"BEGIN LIST VAR rack", "VAR rack x \"1"}, ListReply::State::failed, ""},
        {"an empty line", {"BEGIN LIST VAR rack", ""}, ListReply::State::failed, ""},
        {"not ended yet", {"BEGIN LIST VAR rack", "VAR rack x \"1\""}, ListReply::State::reading, ""},
    };
    for (const auto& [what, lines, state, error] : cases) {
        const auto [got, reply] = fed(ListReply::variables("rack"), lines);
        EXPECT_EQ(got, state) << what;
        EXPECT_EQ(reply.error(), error) << what;
        // This holds for the unfinished reply too: it has taken in x = "1", yet the map stays
        // empty until the end line arrives.
        EXPECT_TRUE(reply.variableMap().empty()) << what;
    }

    auto endless = ListReply::ups();
    endless.feed("BEGIN LIST UPS");
    // The same name is repeated, so the limit counts lines and not distinct names. The next item
    // after maxItems must turn the reply to failed.
    for (std::size_t item = 0; item < ListReply::maxItems; ++item) endless.feed("UPS u \"\"");
    EXPECT_EQ(endless.feed("UPS u \"\""), ListReply::State::failed);
}

TEST(NutServer, FromUpsmonConf) {
    using Server = std::optional<NutServer>;
    // A missing port means 3493, and brackets separate an IPv6 address from its port. "MONITOR
    // rack" without a host gives the default server, whereas ports 0 and 99999, an empty host or
    // broken brackets give none. Commented lines are passed over and a final carriage return is
    // tolerated.
    const std::pair<const char*, Server> cases[] = {
        {"MONITOR rack@10.0.0.5 1 monuser secret secondary\n", NutServer{"10.0.0.5", 3493}},
        {"# MONITOR old@old 1 u p primary\nMONITOR rack@ups-host:3500 1 u p primary\n", NutServer{"ups-host", 3500}},
        {"MONITOR rack@[::1]:3501 1 u p primary\n", NutServer{"::1", 3501}},
        {"MONITOR rack@[fe80::1] 1 u p primary\r\n", NutServer{"fe80::1", 3493}},
        {"MONITOR rack 1 u p primary\n", NutServer{}},
        {"MONITOR rack@host:0 1 u p\nMONITOR rack@host:99999 1 u p\nMONITOR rack@:1 1 u p\n", std::nullopt},
        {"MONITOR rack@[::1 1 u p\nMONITOR rack@[::1]x 1 u p\nMONITOR\n", std::nullopt},
        {"SHUTDOWNCMD \"/sbin/shutdown -h +0\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(NutServer::fromMonitor(text), expected) << text;

    test::TempFolder folder;
    EXPECT_EQ(NutServer::configured(folder.path()), NutServer{});  // no upsmon.conf: this machine's upsd
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // configured() reads it.
    std::ofstream(folder / "upsmon.conf") << "MONITOR rack@192.0.2.7:4000 1 u p secondary\n";
    EXPECT_EQ(NutServer::configured(folder.path()), (NutServer{"192.0.2.7", 4000}));
}

const FakeUps deskUps{"desk",
                      {{"battery.charge", "45"}, {"battery.charge.low", "20"}, {"battery.runtime", "1800"},
                       {"device.model", "Back-UPS ES 700"}, {"ups.status", "OB DISCHRG"}}};

TEST(NutClient, AsksTheListThenTheFirstUPSsVariables) {
    FakeUpsd upsd(test::upsdServing({deskUps, {"second", {{"ups.status", "OL"}}}}));
    const auto answer = NutClient::ask(upsd.server(), 2);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->ups.size(), 2u);
    EXPECT_EQ(answer->ups[0].variables, deskUps.variables);
    // The status OB sets the on-battery flag, the charge 45 is passed on, and the runtime of 1800
    // seconds becomes 30 minutes.
    EXPECT_EQ(PowerReading::from(NutClient::describe(answer->ups[0])),
              (PowerReading{PowerReading::Kind::ups, "Back-UPS ES 700", 45, true, false, 30}));
    // Neither reports output power: the meter's search asked the second too.
    EXPECT_EQ(answer->ups[1].variables, (NutProtocol::Variables{{"ups.status", "OL"}}));
    // Both the order and the number of questions are fixed here: the list comes first, then one
    // question for each UPS in the listed order.
    EXPECT_EQ(upsd.requests(), (std::vector<std::string>{"LIST UPS", "LIST VAR \"desk\"", "LIST VAR \"second\""}));
}

TEST(NutClient, TheUPSsCallForTheShutDownIsUpsmonsCriticalState) {
    struct Case {
        const char* status;
        bool onBattery;
        bool calls;
    };
    // LB calls for the shutdown only together with OB, so "OL CHRG LB" does not, while FSD calls
    // for it even on line power. "OBLB" shows that flags are matched as whole words.
    for (const auto& [status, onBattery, calls] : std::initializer_list<Case>{
             {"OB DISCHRG LB", true, true},
             {"OB LB", true, true},
             {"FSD", false, true},
             {"FSD OB LB", true, true},
             {"OL FSD", false, true},
             {"OL CHRG LB", false, false},
             {"OB DISCHRG", true, false},
             {"OBLB", false, false},
             {"", false, false},
         }) {
        const auto reading = PowerReading::from(NutClient::describe({"desk", {{"ups.status", status}, {"battery.charge", "55"}}}));
        ASSERT_TRUE(reading) << status;
        EXPECT_EQ(reading->onBattery, onBattery) << status;
        EXPECT_EQ(reading->shutdownFlag, calls) << status;
    }
}

TEST(NutClient, HundredsOfUPSesCostAFewQuestions) {
    std::vector<FakeUps> served;
    for (int index = 0; index < 500; ++index) served.push_back({"ups" + std::to_string(index), {{"ups.status", "OL"}}});
    // ups.load is a percentage and the nominal power is in watts, so 50 and 600 amount to 300 W:
    // enough for the first UPS to count as reporting its power.
    served[0].variables["ups.load"] = "50";
    served[0].variables["ups.realpower.nominal"] = "600";
    FakeUpsd upsd(test::upsdServing(served));
    const auto answer = NutClient::ask(upsd.server(), 2);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ups.size(), 500u);
    EXPECT_TRUE(answer->ups[1].variables.empty());
    // The first reports its power: no UPS after it is asked.
    EXPECT_EQ(upsd.requests().size(), 2u);

    // With its variables gone the first UPS reports no power either, so the search runs to its
    // limit. The server above is unaffected, as it has its own copy.
    served[0].variables.clear();
    FakeUpsd unmetered(test::upsdServing(served));
    ASSERT_TRUE(NutClient::ask(unmetered.server(), 2));
    // The 2 stands for LIST UPS and the first UPS's variables; after those, meterSearch more are
    // asked out of the 499 left.
    EXPECT_EQ(unmetered.requests().size(), 2 + NutClient::meterSearch);
}

TEST(NutClient, AUPSWithoutDataStaysListedWithoutVariables) {
    FakeUpsd upsd([](const std::string& request) -> test::FakeReply {
        if (request == "LIST UPS") return {"BEGIN LIST UPS\nUPS gone \"\"\nUPS desk \"\"\nEND LIST UPS\n"};
        // An ERR for one UPS costs that UPS its variables but not the whole answer, unlike an ERR
        // to LIST UPS, which the next test expects to give none.
        if (request == "LIST VAR \"gone\"") return {"ERR DRIVER-NOT-CONNECTED\n"};
        return {"BEGIN LIST VAR desk\nVAR desk ups.status \"OL\"\nEND LIST VAR desk\n"};
    });
    const auto answer = NutClient::ask(upsd.server(), 2);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->ups.size(), 2u);
    EXPECT_TRUE(answer->ups[0].variables.empty());
    EXPECT_EQ(answer->ups[1].variables.at("ups.status"), "OL");
}

TEST(NutClient, BadUpsdsGiveNoAnswerWithinTheDeadline) {
    const std::string list = "BEGIN LIST UPS\nUPS desk \"\"\nEND LIST UPS\n";
    struct Case {
        const char* what;
        FakeUpsd::Respond respond;
    };
    const Case cases[] = {
        {"accepts and never answers", [](const std::string&) { return test::FakeReply{}; }},
        {"answers garbage", [](const std::string&) { return test::FakeReply{"SSH-2.0-OpenSSH_9.2\n"}; }},
        {"closes mid-line", [](const std::string&) { return test::FakeReply{"BEGIN LIST UPS\nUPS de", true}; }},
        {"closes at once", [](const std::string&) { return test::FakeReply{"", true}; }},
        {"an error to LIST UPS", [](const std::string&) { return test::FakeReply{"ERR ACCESS-DENIED\n"}; }},
        {"a line without end", [](const std::string&) { return test::FakeReply{std::string(NutClient::maxLine + 1, 'x')}; }},
        {"an answer without end",
         [](const std::string&) {
             // Each added line is 1009 bytes long and the loop stops once the text exceeds
             // maxAnswer; the end line is left out on purpose.
             std::string endless = "BEGIN LIST UPS\n";
             while (endless.size() <= NutClient::maxAnswer) endless += "UPS u \"" + std::string(1000, 'x') + "\"\n";
             return test::FakeReply{endless};
         }},
        {"stops within the variables",
         [list](const std::string& request) {
             // The list itself is complete, but the variables break off before their end line. The
             // connection stays open, so the client has to give up by its deadline, and a
             // half-read UPS must not be returned.
             return test::FakeReply{request == "LIST UPS" ? list : "BEGIN LIST VAR desk\nVAR desk ups.status \"OL\"\n"};
         }},
    };
    for (const auto& [what, respond] : cases) {
        // Each case gets its own server and port, so an unfinished exchange cannot disturb the
        // next case.
        FakeUpsd upsd(respond);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(NutClient::ask(upsd.server(), 0.3)) << what;
        // The deadline is 0.3 seconds; the extra second leaves room for a busy machine while still
        // catching a client that hangs.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1300)) << what;
    }
    // Nothing listens.
    const NutServer nobody = [] {
        // The server is started and stopped just to obtain a port that was free a moment ago. Its
        // address is copied out before the destructor ends it, so the connection attempt below
        // finds no listener.
        FakeUpsd gone(test::upsdServing(std::vector<FakeUps>{}));
        return gone.server();
    }();
    EXPECT_FALSE(NutClient::ask(nobody, 0.3));
}

}  // namespace
