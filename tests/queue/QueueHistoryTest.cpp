// Queue history: the sweep with real processes, the windows and caps of both files, merging, and the hard limit.
#include "VornaCore/queue/QueueHistory.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/QueueCoder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace {

using namespace vorna;
using State = QueueTicket::State;
using Ended = QueueRecord::Result;

// The fixed present for the whole suite; ages below are subtracted from it, so the limits can be
// hit exactly.
constexpr Date histNow{1700000000};

/// The id of a process that has exited and been reaped.
std::int32_t reapedChild() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The result stays at its default, so a test that cares about it sets it afterwards. Creation lies
// 10 s before the end.
QueueRecord histRecord(std::string id, Date ended) {
    return QueueRecord{.id = std::move(id), .label = "build", .created = ended - 10, .ended = ended};
}

// appendHistory takes the present from the store's clock and not from an argument, so the clock is
// fixed here. now is captured by value because the function outlives this call.
JobQueue::Store histStore(const test::TempFolder& folder, Date now = histNow) {
    return JobQueue::Store(folder.path(), {}, [now] { return now; });
}

std::vector<std::string> histIds(const std::vector<QueueRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

TEST(QueueHistory, SweepRemovesAndRecordsWhatIsNoLongerLive) {
    const std::int32_t me = ::getpid();
    const std::int32_t gone = reapedChild();
    // Creation lies 1000 s back in each case, beyond the 600 s limit, which shows that the time
    // last seen counts and not the age of the ticket.
    const auto waiting = [](std::string id, std::int32_t holder, double seenAgo) {
        return QueueTicket{.id = std::move(id), .holder = holder, .label = "build", .state = State::waiting,
                           .created = histNow - 1000, .seen = histNow - seenAgo};
    };
    // Last seen 900 s ago, which would end a waiting ticket. The running ones that are kept show
    // that this limit does not apply to them.
    const auto running = [](std::string id, std::int32_t holder, std::optional<double> leaseLeft) {
        QueueTicket ticket{.id = std::move(id), .holder = holder, .label = "build", .state = State::running,
                           .created = histNow - 1000, .started = histNow - 500, .seen = histNow - 900};
        if (leaseLeft) ticket.leaseUntil = histNow + *leaseLeft;
        return ticket;
    };
    // Covers each ground for removal: a dead holder in either state, holders 0 and -1, a lease
    // that ended, and a waiting ticket not seen for too long. The tickets right at a limit are the
    // ones to be kept.
    std::vector<QueueTicket> tickets = {
        running("dead-running", gone, std::nullopt),
        waiting("dead-waiting", gone, 0),
        waiting("zero", 0, 0),
        waiting("negative", -1, 0),
        running("lease-now", me, 0),
        running("lease-past", me, -1),
        running("no-lease", me, std::nullopt),
        waiting("seen-600", me, 600),
        waiting("seen-600.001", me, 600.001),
        waiting("other-user", 1, 0),
    };
    test::TempFolder folder;
    // The sweep takes the dead tickets out of the list it is given, keeps the order of the others,
    // and puts a record for each removed one into the history.
    JobQueue::sweep(tickets, histNow, histStore(folder));

    std::vector<std::string> kept;
    for (const auto& ticket : tickets) kept.push_back(ticket.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"lease-now", "no-lease", "seen-600", "other-user"}));

    std::map<std::string, Ended> recorded;
    for (const auto& record : JobQueue::history(histNow, folder.path())) {
        recorded[record.id] = record.result;
        EXPECT_EQ(record.ended, histNow);
        // The sweep finds a ticket after the fact. It did not see the job end, so it has no exit
        // status and no load to record.
        EXPECT_FALSE(record.status);
        EXPECT_FALSE(record.endLoad);
    }
    // The result follows from the state alone and not from the ground for removal: a running
    // ticket is recorded as done, a waiting one as gaveUp.
    EXPECT_EQ(recorded, (std::map<std::string, Ended>{{"dead-running", Ended::done},
                                                       {"dead-waiting", Ended::gaveUp},
                                                       {"zero", Ended::gaveUp},
                                                       {"negative", Ended::gaveUp},
                                                       {"lease-past", Ended::done},
                                                       {"seen-600.001", Ended::gaveUp}}));
}

TEST(QueueHistory, TheCurrentViewUsesTheSameLiveTest) {
    const std::int32_t gone = reapedChild();
    EXPECT_FALSE(JobQueue::holderAlive(gone));
    // These two need a test of their own before any probe: to kill, 0 means the caller's own
    // process group and -1 every process it may signal, so a probe would succeed and a ticket with
    // such a holder would stay for good.
    EXPECT_FALSE(JobQueue::holderAlive(0));
    EXPECT_FALSE(JobQueue::holderAlive(-1));
    EXPECT_TRUE(JobQueue::holderAlive(1));
    EXPECT_TRUE(JobQueue::holderAlive(::getpid()));
}

TEST(QueueHistory, WindowsAreExclusiveAtTheirEnds) {
    test::TempFolder folder;
    // 172800 s are two days and 604800 s a week, the windows of the recent file and of the history
    // as read.
    JobQueue::appendHistory({histRecord("two-days", histNow - 172800), histRecord("younger", histNow - 172799.5),
                             histRecord("week", histNow - 604800)},
                            histStore(folder));
    // An age of exactly two days is already outside, half a second less is inside.
    const auto recent = QueueCoder::decodeList<QueueRecord>(folder / "queue-history.json");
    EXPECT_EQ(histIds(recent), std::vector<std::string>{"younger"});
    EXPECT_EQ(histIds(JobQueue::history(histNow, folder.path())), (std::vector<std::string>{"younger", "two-days"}));
    // The week-old record was stored all the same. Asked as of one second earlier its age is
    // 604799 s, so it appears; at histNow its age equals the window and it is left out.
    EXPECT_EQ(histIds(JobQueue::history(histNow - 1, folder.path())),
              (std::vector<std::string>{"younger", "two-days", "week"}));
}

TEST(QueueHistory, CapsDropTheOldest) {
    test::TempFolder folder;
    std::vector<QueueRecord> thousand;
    // A higher number means an earlier end, from 1000 s to 1999 s ago, so old-999 is the oldest.
    for (int i = 0; i < 1000; ++i) thousand.push_back(histRecord("old-" + std::to_string(i), histNow - 1000 - i));
    JobQueue::appendHistory(thousand, histStore(folder));
    JobQueue::appendHistory({histRecord("new", histNow)}, histStore(folder));

    const auto week = JobQueue::history(histNow, folder.path());
    // The new record makes 1001, and the cap of 1000 drops old-999. The recent file holds 100: the
    // new one and old-0 to old-98.
    ASSERT_EQ(week.size(), 1000u);
    EXPECT_EQ(week.front().id, "new");
    EXPECT_EQ(week.back().id, "old-998");
    const auto recent = QueueCoder::decodeList<QueueRecord>(folder / "queue-history.json");
    ASSERT_EQ(recent.size(), 100u);
    EXPECT_EQ(recent.back().id, "old-98");
}

TEST(QueueHistory, MergesTheRecentFileByIdAndPutsNewRecordsFirst) {
    test::TempFolder folder;
    auto inWeek = histRecord("both", histNow - 50);
    auto inRecent = inWeek;
    inRecent.label = "as the recent file has it";
    // Both files are written directly, since appendHistory would put the same record into both and
    // they could not differ.
    ASSERT_TRUE(Files::atomicWrite(folder / "queue-history-week.json", QueueCoder::encodeList<QueueRecord>({inWeek}).value()));
    ASSERT_TRUE(Files::atomicWrite(folder / "queue-history.json",
                                   QueueCoder::encodeList<QueueRecord>({inRecent, histRecord("only-recent", histNow - 60)})
                                       .value()));
    const auto merged = JobQueue::history(histNow, folder.path());
    EXPECT_EQ(histIds(merged), (std::vector<std::string>{"both", "only-recent"}));
    // When both files know an id, the week file's record is used; the recent file only adds ids
    // that the week file lacks.
    EXPECT_EQ(merged.front().label, "build");

    // This record ended before the other two and still goes to the front. The files keep the order
    // of appending, newest addition first, while history sorts by the end. The append also carries
    // "only-recent" over into the week file.
    JobQueue::appendHistory({histRecord("older-new", histNow - 100)}, histStore(folder));
    EXPECT_EQ(histIds(QueueCoder::decodeList<QueueRecord>(folder / "queue-history-week.json")),
              (std::vector<std::string>{"older-new", "both", "only-recent"}));
    EXPECT_EQ(histIds(QueueCoder::decodeList<QueueRecord>(folder / "queue-history.json")),
              (std::vector<std::string>{"older-new", "both", "only-recent"}));
}

TEST(QueueHistory, AnIdAlreadyRecordedIsNotRecordedAgain) {
    // A holder killed between its history write and its list write leaves the ticket for the next sweep.
    test::TempFolder folder;
    auto finished = histRecord("job", histNow - 30);
    finished.result = Ended::done;
    JobQueue::appendHistory({finished, histRecord("other", histNow - 40)}, histStore(folder));
    auto swept = histRecord("job", histNow);
    swept.result = Ended::gaveUp;
    // One batch holds an id already on file, twice, next to a new one. Only "new" may be added.
    // Otherwise the finished job would appear again, this time as given up.
    JobQueue::appendHistory({swept, histRecord("new", histNow), swept}, histStore(folder));

    const auto week = QueueCoder::decodeList<QueueRecord>(folder / "queue-history-week.json");
    EXPECT_EQ(histIds(week), (std::vector<std::string>{"new", "job", "other"}));
    EXPECT_EQ(week[1].result, Ended::done) << "the first record of the id is the one kept";
    // The recent file must drop the same duplicates, or a later merge of the two would not agree
    // with the week file.
    EXPECT_EQ(histIds(QueueCoder::decodeList<QueueRecord>(folder / "queue-history.json")), histIds(week));
}

TEST(QueueHistory, AppendingNothingTouchesNoFile) {
    test::TempFolder folder;
    int writes = 0;
    // The writer only counts and reports success, creating nothing. The check for an empty folder
    // thus covers what does not pass through the writer, such as a lock file.
    const JobQueue::Store counting(folder.path(), [&](const auto&, std::string_view) {
        ++writes;
        return Status{};
    });
    JobQueue::appendHistory({}, counting);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(QueueHistory, HardLimitPhrases) {
    // A phrase may stand anywhere in a reason and one matching reason is enough, as in the row
    // with "busy". Case counts, so "cpu saturated" does not match, and memory pressure has to be
    // critical and not just a warning. No reasons means no hard limit.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"CPU saturated: 98% for 5 minutes"}, true},
        {{"memory pressure critical"}, true},
        {{"disk almost full"}, true},
        {{"thermal state critical"}, true},
        {{"busy", "thermal state serious, CPU is throttled"}, true},
        {{"cpu saturated"}, false},
        {{"memory pressure warning"}, false},
        {{}, false},
    };
    for (const auto& [reasons, limit] : cases) {
        EXPECT_EQ(JobQueue::hardLimit(Assessment{.reasons = reasons}), limit) << testing::PrintToString(reasons);
    }
}

}  // namespace
