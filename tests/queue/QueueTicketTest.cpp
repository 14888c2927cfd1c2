// QueueTicket and JobLoad: the queue coder's JSON form, strict decoding and the derived values.
#include "VornaCore/queue/QueueTicket.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>

namespace {

using namespace vorna;

// The folder comes from the VORNA_FIXTURES_DIR macro, so the tests don't depend on the working
// directory. A fixture that yields no value stops the test at value() instead of being compared as
// an empty document.
nlohmann::json fixture(const char* name) {
    return VornaStore::readJSON(std::filesystem::path(VORNA_FIXTURES_DIR) / "queue" / name).value();
}

/// What a join would build: only the construction values, the later ones absent.
QueueTicket joined() {
    // The times end in .125, which a double holds exactly, so they can be compared with == after a
    // trip through JSON. The designated initializers must stay in the order in which QueueTicket
    // declares its fields.
    return QueueTicket{
        .id = "0F0E5D7A-9B1C-4D2E-8F3A-4B5C6D7E8F90",
        .holder = 5100,
        .agent = 5000,
        .label = "cargo build",
        .folder = "/home/a/src/app",
        .state = QueueTicket::State::waiting,
        .created = Date{1700000000.125},
        .seen = Date{1700000000.125},
        .runsCommand = true,
        .remoteOK = true,
        .needs = std::vector<std::string>{"simulator"},
    };
}

TEST(QueueTicket, ReadsEveryFieldOfAStoredTicket) {
    const auto ticket = QueueTicket::fromJson(fixture("ticket-full.json"));
    ASSERT_TRUE(ticket);
    const QueueTicket expected{
        .id = "5C1E0E2A-3F4B-4C8D-9E21-7A6B5C4D3E2F",
        .holder = 4242,
        .agent = 4100,
        .label = "xcodebuild test",
        .folder = "/Users/a/src/app",
        .state = QueueTicket::State::running,
        .created = Date{1700000000.25},
        .started = Date{1700000030.5},
        .leaseUntil = Date{1700003600},
        .seen = Date{1700000100.75},
        .runsCommand = true,
        .silentSeconds = 119,
        .limitSeconds = 3600,
        .rank = 1699999000.5,
        .remoteOK = true,
        .needs = std::vector<std::string>{"simulator"},
        .runner = "R-1",
        .runnerName = "studio",
        .remoteState = RemoteState::sending,
        .attempts = 1,
        .guest = "air",
        .preferRemote = true,
        .remotePaused = "owner",
        .waitReason = "load",
        .waitCount = 2,
        .waitReasons = std::vector<std::string>{"load", "spacing"},
        .loadSeen = true,
        .startLoad = JobLoad{40, 55, 20, "busy", "normal", 512, 2, 0},
        .peakLoad = JobLoad{93, std::nullopt, std::nullopt, "overloaded", "warning", 2048, 2, 1},
    };
    // The whole struct is compared, so a key that the decoder skips or puts in the wrong field
    // shows up here. A field added to QueueTicket needs a value in both the fixture and this list
    // to be covered.
    EXPECT_EQ(*ticket, expected);
    // Writing and reading again must lose nothing, including the two core figures that peakLoad
    // leaves empty.
    EXPECT_EQ(QueueTicket::fromJson(ticket->toJson()), expected);
}

TEST(QueueTicket, AJoinedTicketWritesOnlyWhatItHolds) {
    const auto json = joined().toJson();
    // Equality covers the exact set of keys: forced and cancelled are written as false although
    // joined() never sets them, while empty optionals such as started or rank must leave no key at
    // all, not even a null.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"id":"0F0E5D7A-9B1C-4D2E-8F3A-4B5C6D7E8F90","holder":5100,
        "agent":5000,"label":"cargo build","folder":"/home/a/src/app","state":"waiting","created":1700000000.125,
        "forced":false,"cancelled":false,"seen":1700000000.125,"runsCommand":true,"remoteOK":true,
        "needs":["simulator"]})"));
    EXPECT_EQ(QueueTicket::fromJson(json), joined());
}

TEST(QueueTicket, DecodingFailsOnMissingRequiredKeysAndUnknownCases) {
    const auto whole = joined().toJson();
    // For a required key, a null is as bad as a missing one. Each case starts from a fresh copy of
    // the whole ticket, so only one key is wrong at a time.
    for (const char* key : {"id", "holder", "label", "folder", "state", "created", "forced", "cancelled", "seen"}) {
        auto missing = whole;
        missing.erase(key);
        EXPECT_FALSE(QueueTicket::fromJson(missing)) << "without " << key;
        auto null = whole;
        null[key] = nullptr;
        EXPECT_FALSE(QueueTicket::fromJson(null)) << "null " << key;
    }
    // A wrong value in an optional key fails the whole ticket instead of being read as absent. The
    // holder 2147483648 is one more than a signed 32-bit integer can hold, so it must be refused
    // and not wrapped to a negative process id. The startLoad object lacks outsideSimulators,
    // which JobLoad requires.
    const std::pair<const char*, nlohmann::json> wrong[] = {
        {"state", "Waiting"},
        {"state", "paused"},
        {"remoteState", "paused"},
        {"created", "2023-11-14T22:13:20Z"},
        {"holder", 2147483648},
        {"needs", {"simulator", 1}},
        {"rank", "5"},
        {"startLoad", {{"cpu", 1}, {"level", "ok"}, {"pressure", "normal"}, {"swapMB", 0}, {"simulators", 0}}},
    };
    for (const auto& [key, value] : wrong) {
        auto json = whole;
        json[key] = value;
        EXPECT_FALSE(QueueTicket::fromJson(json)) << key << " = " << value.dump();
    }
    // Optional keys are more lenient: a null reads as absent and an unknown key is skipped, so the
    // result still equals the plain joined ticket.
    auto nullStage = whole;
    nullStage["remoteState"] = nullptr;
    nullStage["rank"] = nullptr;
    nullStage["unknown"] = "ignored";
    EXPECT_EQ(QueueTicket::fromJson(nullStage), joined());
    for (const char* stage : {"sending", "running", "lost", "returning"}) {
        auto json = whole;
        json["remoteState"] = stage;
        const auto ticket = QueueTicket::fromJson(json);
        ASSERT_TRUE(ticket) << stage;
        // The name read must come back unchanged from caseName, which ties both directions of the
        // mapping together.
        EXPECT_EQ(caseName(ticket->remoteState.value()), stage);
    }
}

TEST(QueueTicket, CaseNamesAreExact) {
    EXPECT_EQ(caseName(QueueTicket::State::waiting), "waiting");
    EXPECT_EQ(queueTicketStateNamed("running"), QueueTicket::State::running);
    // Matching is case-sensitive, and a name that fits no case gives an empty result, not a
    // default state.
    EXPECT_FALSE(queueTicketStateNamed("Running"));
    EXPECT_EQ(remoteStateNamed("returning"), RemoteState::returning);
    EXPECT_FALSE(remoteStateNamed("paused"));
}

TEST(QueueTicket, DerivedValues) {
    QueueTicket ticket = joined();
    // Without a rank the order is the creation time; once a rank is set it takes over completely,
    // as the 5.0 below shows.
    EXPECT_EQ(ticket.order(), 1700000000.125);
    ticket.rank = 5.0;
    EXPECT_EQ(ticket.order(), 5.0);

    // The project is the last part of the folder path after trailing slashes are dropped, so "a//"
    // gives "a". The root has no such part and stays "/", and an empty folder stays empty.
    const std::pair<const char*, const char*> projects[] = {
        {"/tmp/work/", "work"}, {"/home/a/src/app", "app"}, {"", ""}, {"/", "/"}, {"app", "app"}, {"a//", "a"},
    };
    for (const auto& [folder, project] : projects) {
        ticket.folder = folder;
        EXPECT_EQ(ticket.project(), project) << folder;
    }

    // Minutes are rounded down: 119 seconds give 1 and 120 give 2. An unknown silence stays empty,
    // which differs from the 0 minutes that 59 seconds give.
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> silences[] = {
        {std::nullopt, std::nullopt}, {59, 0}, {119, 1}, {120, 2},
    };
    for (const auto& [seconds, minutes] : silences) {
        ticket.silentSeconds = seconds;
        EXPECT_EQ(ticket.silentMinutes(), minutes) << seconds.value_or(-1);
    }

    EXPECT_TRUE(ticket.needsSimulator());
    // The need is matched by its exact spelling, so a capital letter makes it a different need; a
    // ticket with no list of needs doesn't need the simulator either.
    ticket.needs = std::vector<std::string>{"Simulator"};
    EXPECT_FALSE(ticket.needsSimulator());
    ticket.needs.reset();
    EXPECT_FALSE(ticket.needsSimulator());
}

TEST(JobLoad, OptionalCoreFiguresMayBeMissingButNotTheCounts) {
    const auto json = nlohmann::json::parse(
        R"({"cpu":71,"level":"busy","pressure":"normal","swapMB":0,"simulators":1,"outsideSimulators":0})");
    const auto load = JobLoad::fromJson(json);
    ASSERT_TRUE(load);
    EXPECT_FALSE(load->performance);
    EXPECT_FALSE(load->efficiency);
    // The absent core figures must not be written back as nulls or zeros.
    EXPECT_EQ(load->toJson(), json);
    auto without = json;
    // The count removed here was 0, and its absence still fails: a missing count is never taken
    // for zero.
    without.erase("outsideSimulators");
    EXPECT_FALSE(JobLoad::fromJson(without));
}

TEST(QueueTicket, ANumberThatIsNotFiniteCannotBeWritten) {
    QueueTicket ticket = joined();
    ticket.rank = std::numeric_limits<double>::infinity();
    // JSON has no form for infinity or NaN. toJson still builds its value, and the refusal comes
    // from Json::write, whose result callers therefore have to check.
    EXPECT_FALSE(Json::write(ticket.toJson()).ok());
    // The rank is cleared first so that the second failure can only come from the NaN in
    // leaseUntil.
    ticket.rank.reset();
    ticket.leaseUntil = Date{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(Json::write(ticket.toJson()).ok());
}

}  // namespace
