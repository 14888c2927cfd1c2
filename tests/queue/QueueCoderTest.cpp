// The queue coder: exact text of "queue.json", both history files and "runners.json", and the records' decoding rules.
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/queue/RunnerOffer.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <limits>

namespace {

using namespace vorna;
using Ended = QueueRecord::Result;

const std::filesystem::path coderFixtures = std::filesystem::path(VORNA_FIXTURES_DIR) / "queue";

// Golden files are compared as text, so key order, spacing and the form of numbers count as well
// as the values.
std::string coderGolden(const char* name) { return Files::read(coderFixtures / "golden" / name).value(); }

// Read from a fixture and written back by the tests, so a key lost in either direction shows up
// against the golden file.
QueueTicket coderFullTicket() {
    return QueueTicket::fromJson(VornaStore::readJSON(coderFixtures / "ticket-full.json").value()).value();
}

/// A ticket with only the 22 construction values given (every optional one of them present).
QueueTicket coderGivenTicket() {
    return QueueTicket{
        .id = "0F0E5D7A-9B1C-4D2E-8F3A-4B5C6D7E8F90",
        .holder = 5100,
        .agent = 5000,
        .label = "Simulator (Claude)",
        .folder = "",
        .state = QueueTicket::State::waiting,
        .created = Date{1700000000.125},
        .started = Date{1700000001},
        .leaseUntil = Date{1700000301},
        .forced = true,
        .cancelled = false,
        .seen = Date{1700000002.5},
        .runsCommand = false,
        .silentSeconds = 0,
        .limitSeconds = 600,
        .remoteOK = false,
        .needs = std::vector<std::string>{"simulator", "gpu"},
        .runner = "R-2",
        .runnerName = "mini",
        .remoteState = RemoteState::lost,
        .attempts = 2,
        .guest = "",
    };
}

const JobLoad coderLoad{40, 55, 20, "busy", "normal", 512, 2, 0};

TEST(QueueCoder, QueueFileIsWrittenExactlyAndReadsBack) {
    test::TempFolder store;
    const std::vector<QueueTicket> tickets = {coderFullTicket(), coderGivenTicket()};
    // update hands the function the list now in the file and writes what the function leaves in
    // it. Assigning to the list replaces it whole.
    ASSERT_TRUE(JobQueue::update([&](std::vector<QueueTicket>& list) { list = tickets; }, store.path()).written);
    EXPECT_EQ(Files::read(JobQueue::queuePath(store.path())), coderGolden("queue.json"));
    // load does not probe holders, so tickets whose processes need not exist on this machine still
    // come back.
    EXPECT_EQ(JobQueue::load(store.path()), tickets);

    // A live holder: the list the transaction wrote is what readers see.
    auto mine = coderGivenTicket();
    // current drops tickets with a dead holder, so this one is given to the test process. It runs
    // without a lease, which leaves the holder alone to decide.
    mine.holder = ::getpid();
    mine.state = QueueTicket::State::running;
    mine.leaseUntil.reset();
    JobQueue::update([&](std::vector<QueueTicket>& list) { list = {mine}; }, store.path());
    EXPECT_EQ(JobQueue::current(Date{1700000003}, store.path()), std::vector<QueueTicket>{mine});
}

TEST(QueueCoder, HistoryFilesAreWrittenExactly) {
    test::TempFolder store;
    // The last two arguments are given here and left out for the other record, so the golden files
    // contain both forms.
    auto silent = QueueRecord::of(coderFullTicket(), Date{1700000200}, Ended::stoppedSilent, 15, coderLoad);
    auto down = QueueRecord::of(coderGivenTicket(), Date{1700000100.5}, Ended::simulatorDown);
    // A record of a job that did not start has to be written as well, hence no start time.
    down.started.reset();
    // The third argument is the store's clock. Fixed at 1700000300, it puts both ends, 100 s and
    // 199.5 s earlier, inside the windows of both files on any day the test runs.
    const JobQueue::Store at(store.path(), {}, [] { return Date{1700000300}; });
    JobQueue::appendHistory({down, silent}, at);
    EXPECT_EQ(Files::read(store / "queue-history-week.json"), coderGolden("queue-history-week.json"));
    EXPECT_EQ(Files::read(store / "queue-history.json"), coderGolden("queue-history.json"));
    // Appended as down, silent but read as silent, down: history lists the latest end first,
    // 1700000200 before 1700000100.5.
    EXPECT_EQ(JobQueue::history(Date{1700000300}, store.path()), (std::vector<QueueRecord>{silent, down}));
}

TEST(QueueCoder, RunnersFileIsWrittenExactly) {
    test::TempFolder store;
    // The first offer leaves out reason and guestCeilingMB and the second sets them, so the golden
    // text shows both the absent and the present keys.
    const std::vector<RunnerOffer> offers = {
        {.id = "R-1", .name = "studio", .free = true, .capabilities = {"simulator"}, .seen = Date{1700000000.5}},
        {.id = "R-2", .name = "mini", .free = false, .capabilities = {}, .seen = Date{1700000001},
         .reason = std::string(RunnerOffer::noLink), .guestCeilingMB = 8192},
    };
    ASSERT_TRUE(JobQueue::saveRunners(offers, store.path()));
    EXPECT_EQ(Files::read(JobQueue::runnersPath(store.path())), coderGolden("runners.json"));
    EXPECT_EQ(JobQueue::loadRunners(store.path()), offers);
}

TEST(QueueCoder, RecordResultsReadByReasonThenResult) {
    const auto base = nlohmann::json::parse(
        R"({"id":"A","label":"build","folder":"","created":1700000000,"ended":1700000100,"result":"done"})");
    // A known reason wins over the result, even over "done". An unknown reason is ignored and the
    // result decides; an unknown result text, a different capitalisation included, reads as
    // failed. A value that is not text in either key rejects the whole record.
    const std::tuple<nlohmann::json, nlohmann::json, std::optional<Ended>> cases[] = {
        {"done", nullptr, Ended::done},
        {"failed", "stoppedSilent", Ended::stoppedSilent},
        {"failed", "simulatorDown", Ended::simulatorDown},
        {"done", "timedOut", Ended::timedOut},
        {"done", "nothing we know", Ended::done},
        {"crashed", nullptr, Ended::failed},
        {"Done", nullptr, Ended::failed},
        {5, nullptr, std::nullopt},
        {"done", 5, std::nullopt},
    };
    for (const auto& [result, reason, expected] : cases) {
        auto json = base;
        json["result"] = result;
        // A null in the table means that the key is left out; no JSON null is written.
        if (!reason.is_null()) json["reason"] = reason;
        const auto record = QueueRecord::fromJson(json);
        // The conversion lets a rejected record be compared too: it becomes an empty optional, as
        // in the rows that expect nullopt.
        EXPECT_EQ(record ? std::optional(record->result) : std::nullopt, expected) << json.dump();
    }
    for (const char* key : {"id", "label", "folder", "created", "ended", "result"}) {
        auto json = base;
        json.erase(key);
        EXPECT_FALSE(QueueRecord::fromJson(json)) << "without " << key;
    }
    // These two results are written as "failed", with the precise case in reason. fromJson looks
    // at the reason first, so the case survives a round trip.
    for (const auto result : {Ended::stoppedSilent, Ended::simulatorDown}) {
        const auto json = QueueRecord{.id = "A", .result = result}.toJson();
        EXPECT_EQ(json["result"], "failed");
        EXPECT_EQ(json["reason"], caseName(result));
    }
    EXPECT_FALSE((QueueRecord{.id = "A", .result = Ended::gaveUp}.toJson().contains("reason")));
}

TEST(QueueCoder, ARecordKeepsOnlyWhatTheTicketSaysOfItsJob) {
    auto ticket = coderGivenTicket();
    ticket.started.reset();
    ticket.waitReasons = std::vector<std::string>{"settling", "running"};
    const auto record = QueueRecord::of(ticket, Date{1700000400}, Ended::gaveUp);
    // Fields not named here keep their defaults in the expected record, so the comparison also
    // fails if of fills in more than this. The missing start stays missing and is not replaced by
    // the creation time.
    EXPECT_EQ(record, (QueueRecord{.id = ticket.id, .label = ticket.label, .folder = "", .created = ticket.created,
                                   .ended = Date{1700000400}, .result = Ended::gaveUp, .runnerName = "mini",
                                   .waitedFor = ticket.waitReasons}));
    // The slash at the end must not yield an empty project name: "/tmp/work/" gives "work".
    EXPECT_EQ(QueueRecord{.folder = "/tmp/work/"}.project(), "work");
}

TEST(QueueCoder, OffersNeedTheirRequiredKeys) {
    // An empty capability list and a whole number for seen are enough; the loop then shows that
    // none of the five keys may be absent.
    const auto json = nlohmann::json::parse(R"({"id":"R","name":"studio","free":true,"capabilities":[],"seen":5})");
    EXPECT_TRUE(RunnerOffer::fromJson(json));
    for (const char* key : {"id", "name", "free", "capabilities", "seen"}) {
        auto without = json;
        without.erase(key);
        EXPECT_FALSE(RunnerOffer::fromJson(without)) << "without " << key;
    }
}

TEST(QueueCoder, BadFilesReadAsEmpty) {
    test::TempFolder store;
    const auto ticket = coderFullTicket().toJson();
    auto wideHolder = ticket;
    // 4294967296 is 2 to the power of 32, one more than 32 bits hold. Cut down to 32 bits it would
    // become holder 0, so it has to be refused, not wrapped.
    wideHolder["holder"] = 4294967296LL;
    auto unknownState = ticket;
    unknownState["state"] = "paused";
    auto missingKey = ticket;
    missingKey.erase("seen");
    // One bad element spoils the list: in the last text a valid ticket is followed by 1, and the
    // ticket is not read either. The object with the key "0" checks that an object is not taken
    // for an array.
    const std::string texts[] = {
        "not json", "{}", R"({"0":)" + ticket.dump() + "}", "[" + wideHolder.dump() + "]",
        "[" + unknownState.dump() + "]", "[" + missingKey.dump() + "]", "[" + ticket.dump() + ",1]",
    };
    for (const auto& text : texts) {
        for (const char* file : {"queue.json", "runners.json", "queue-history.json", "queue-history-week.json"}) {
            ASSERT_TRUE(Files::atomicWrite(store / file, text));
        }
        EXPECT_TRUE(JobQueue::load(store.path()).empty()) << text;
        EXPECT_TRUE(JobQueue::loadRunners(store.path()).empty()) << text;
        EXPECT_TRUE(JobQueue::history(Date{1700000000}, store.path()).empty()) << text;
        // The 99 would remain if the function were not called, so the 0 below proves that update
        // ran it with an empty list.
        std::size_t given = 99;
        JobQueue::update([&](std::vector<QueueTicket>& list) { given = list.size(); }, store.path());
        EXPECT_EQ(given, 0u) << text;
        // The function changes nothing, yet the undecodable content is replaced by an empty list.
        // After any update the old text is gone.
        EXPECT_EQ(Files::read(JobQueue::queuePath(store.path())), "[]");
    }
}

TEST(QueueCoder, TextsWithControlBytesAndBadUtf8AreStoredSafely) {
    test::TempFolder store;
    auto ticket = coderGivenTicket();
    // The length 18 is needed because the text contains a zero byte; built from the pointer alone
    // it would end after "and ".
    ticket.label = std::string("line\nfeed and \0nul", 18);
    ticket.folder = "bad \xff byte";
    JobQueue::update([&](std::vector<QueueTicket>& list) { list = {ticket}; }, store.path());
    const auto stored = JobQueue::load(store.path());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].label, ticket.label);
    // The byte 0xFF cannot occur in UTF-8 and comes back as the replacement character U+FFFD. This
    // text is therefore altered for good, while control bytes, the zero byte included, return
    // unchanged.
    EXPECT_EQ(stored[0].folder, "bad \xEF\xBF\xBD byte");
}

TEST(QueueCoder, ANumberThatIsNotFiniteLeavesTheFileAsItWas) {
    test::TempFolder store;
    JobQueue::update([](std::vector<QueueTicket>& list) { list = {coderGivenTicket()}; }, store.path());
    const auto before = Files::read(JobQueue::queuePath(store.path()));
    // JSON has no form for NaN or infinity. update reports that nothing was written and the old
    // bytes stay, so the second round again starts from the ticket with its good values.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto result = JobQueue::update([&](std::vector<QueueTicket>& list) { list[0].rank = bad; }, store.path());
        EXPECT_FALSE(result.written);
        EXPECT_EQ(Files::read(JobQueue::queuePath(store.path())), before);
    }
}

}  // namespace
