#include "VornaCore/notch/NotchActivities.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr int forkWriters = 8;
constexpr int forkRounds = 100;
const Date forkNow = Date::fromSince1970(1'700'000'000);

/// A change that found its item gone is no fault here: with eight writers, twenty later starts can push a
/// running item out of the file between its start and its update.
bool forkChanged(const NotchActivities::Outcome& outcome) {
    const auto* refusal = std::get_if<NotchActivities::Refusal>(&outcome);
    return !refusal || *refusal == NotchActivities::Refusal::unknown;
}

int forkWriterRounds(int writer, const fs::path& file) {
    for (int round = 0; round < forkRounds; ++round) {
        const std::string id = "w" + std::to_string(writer) + "-" + std::to_string(round);
        if (!std::holds_alternative<NotchActivity>(NotchActivities::start(id, "T", {}, 1, {}, forkNow, file))) return 2;
        if (!forkChanged(NotchActivities::update(id, {}, {}, 50, {}, forkNow, file))) return 3;
        if (!forkChanged(NotchActivities::end(id, round % 5 == 4, {}, forkNow, file))) return 4;
    }
    return 0;
}

int forkWriter(int writer, const fs::path& file, int ready, int go) {
    const int rounds = forkWriterRounds(writer, file);
    char byte = 'r';
    if (::write(ready, &byte, 1) != 1) return 5;
    if (::read(go, &byte, 1) != 0) return 6;  // the parent closes its end: everyone goes at once
    if (rounds != 0) return rounds;
    const std::string closing = "closing" + std::to_string(writer);
    if (!std::holds_alternative<NotchActivity>(NotchActivities::start(closing, "C", {}, {}, {}, forkNow, file)))
        return 7;
    if (!std::holds_alternative<NotchActivity>(NotchActivities::end(closing, false, {}, forkNow, file))) return 8;
    return 0;
}

/// Reads the raw file until told to stop; any text that does not decode is a torn or broken write.
int forkReaderLoop(const fs::path& file, int stop) {
    ::fcntl(stop, F_SETFL, O_NONBLOCK);
    int failures = 0;
    char byte = 0;
    while (::read(stop, &byte, 1) != 0) {
        (void)NotchActivities::current(forkNow, file);
        const auto text = Files::read(file);
        if (text && !NotchActivities::decode(*text)) ++failures;
    }
    return failures == 0 ? 0 : 9;
}

TEST(NotchActivitiesFork, ContendingProcessesKeepTheFileWholeAndLoseNoClosingItem) {
    test::TempFolder folder;
    const auto file = NotchActivities::url(folder / "store");
    int ready[2], go[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(stop), 0);

    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(stop[1]);
        ::close(go[1]);
        ::close(ready[1]);
        ::_exit(forkReaderLoop(file, stop[0]));
    }
    ::close(stop[0]);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < forkWriters; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            ::close(stop[1]);
            ::close(ready[0]);
            ::_exit(forkWriter(writer, file, ready[1], go[0]));
        }
        writers.push_back(child);
    }
    ::close(go[0]);
    ::close(ready[1]);  // a writer that fails early ends the wait below instead of hanging it
    char byte = 0;
    for (int writer = 0; writer < forkWriters; ++writer) EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(go[1]);
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader met a file that did not decode";

    const auto text = Files::read(file);
    ASSERT_TRUE(text);
    const auto items = NotchActivities::decode(*text);
    ASSERT_TRUE(items);
    ASSERT_LE(items->size(), NotchActivities::most);
    ASSERT_GE(items->size(), static_cast<std::size_t>(forkWriters));
    // The closing starts came after every other change, so they are the last items, in the order they ran.
    std::vector<std::string> closing;
    for (auto item = items->end() - forkWriters; item != items->end(); ++item) {
        EXPECT_EQ(item->id.rfind("closing", 0), 0u) << item->id;
        EXPECT_EQ(item->state, NotchActivity::State::done);
        closing.push_back(item->id);
    }
    std::sort(closing.begin(), closing.end());
    EXPECT_EQ(std::unique(closing.begin(), closing.end()), closing.end());

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder / "store")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notch-activities.json", "notch-activities.lock"}));
}

}  // namespace
}  // namespace vorna
