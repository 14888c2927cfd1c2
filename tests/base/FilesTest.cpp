// Files: atomic replacement under concurrent writers and readers, exact modes, failures that keep the target.
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using vorna::FileLock;
namespace Files = vorna::Files;

namespace {

// Writes files in temporary folders and checks the content, mode and directory listing left
// behind, after success as well as after failure. The listing helper shows that no temporary file
// survives, and the child helper confines process-wide settings such as resource limits to a fork.
// Reads give an optional, so a refusal differs from an empty file. The last test joins the pieces:
// processes take a FileLock, read, change and atomically replace one file while a reader watches
// without a lock.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

/// Runs `body` in a forked child and gives its exit status (the child never returns into the test).
template <class Body>
int inChild(Body body) {
    // The child leaves through _exit, so it runs neither the destructors of the test's objects,
    // such as the removal of the temporary folder, nor the test runner's own shutdown.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal maps above 128, as in a shell: SIGKILL, number 9, gives 137, which no exit
    // code used here can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Files, AtomicWriteCreatesFoldersAndReplacesTheWholeFile) {
    vorna::test::TempFolder temp;
    const fs::path target = temp / "a/b/state.json";
    // Neither "a" nor "a/b" exists yet, so the write has to make both folders.
    ASSERT_TRUE(Files::atomicWrite(target, "first version, longer than the next"));
    EXPECT_EQ(Files::read(target), "first version, longer than the next");

    std::string binary(3 << 20, '\0');
    // 251 is prime, so the pattern runs through each value from 0 to 250 before it repeats, zero
    // bytes included: 0, 131, 11 and so on. Its period does not divide a power of two, so a lost
    // or swapped block would show.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(Files::atomicWrite(target, binary));
    EXPECT_EQ(Files::read(target), binary);
    ASSERT_TRUE(Files::atomicWrite(target, ""));
    // An empty file reads as an empty string, which is not the same as the missing optional of a
    // failed read.
    EXPECT_EQ(Files::read(target), "");
    EXPECT_EQ(entries(temp / "a/b"), std::set<std::string>{"state.json"});

    EXPECT_FALSE(Files::read(temp / "missing"));
    EXPECT_FALSE(Files::read(temp / "a"));
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(Files::read(temp / "fifo"));  // returns at once instead of waiting for a writer
}

TEST(Files, AReadWithALimitRefusesOnlyAFileAboveIt) {
    vorna::test::TempFolder temp;
    ASSERT_TRUE(Files::atomicWrite(temp / "ten", "0123456789"));
    // The limit is inclusive: ten bytes pass a limit of 10 and are refused at 9.
    EXPECT_EQ(Files::read(temp / "ten", 10), "0123456789");
    EXPECT_FALSE(Files::read(temp / "ten", 9));
    fs::create_symlink(temp / "ten", temp / "link");
    EXPECT_EQ(Files::read(temp / "link", 10), "0123456789") << "a link is followed";
    // A sparse file claims its size without using the disk: refused before any byte is read.
    {
        std::ofstream(temp / "huge").close();
        fs::resize_file(temp / "huge", std::uintmax_t{1} << 30);
    }
    // The file claims 1 GiB against a limit of 16 MiB.
    EXPECT_FALSE(Files::read(temp / "huge", std::size_t{16} << 20));
}

TEST(Files, CreateNewNeverReplacesAndTheLastCheckCanRefuse) {
    vorna::test::TempFolder temp;
    const fs::path item = temp / "item.ics";
    EXPECT_EQ(*Files::createNew(item, "mine", 0600), Files::NewFile::created);
    // A taken name is a successful result with its own value, so a caller can choose another name.
    // An error is left for real failures, such as the missing folder below, which createNew does
    // not create.
    EXPECT_EQ(*Files::createNew(item, "theirs"), Files::NewFile::nameTaken);
    EXPECT_EQ(Files::read(item), "mine");
    EXPECT_FALSE(Files::createNew(temp / "no-such-folder/item.ics", "x").ok());

    // The callback can veto the replacement: its error comes back unchanged as the result of the
    // write, and the target keeps its content.
    const auto refused = Files::atomicWrite(item, "changed", 0644, [] { return vorna::Status(vorna::Error{"moved on"}); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "moved on");
    EXPECT_EQ(Files::read(item), "mine");
    EXPECT_TRUE(Files::atomicWrite(item, "changed", 0644, [] { return vorna::Status(); }));
    EXPECT_EQ(Files::read(item), "changed");
    EXPECT_EQ(entries(temp.path()), std::set<std::string>{"item.ics"});
}

TEST(Files, ReplaceIfStillReplacesOnlyTheContentItWasGiven) {
    vorna::test::TempFolder temp;
    const fs::path file = temp / "settings.json";
    ASSERT_TRUE(Files::atomicWrite(file, "read", 0600));
    // The last argument is the content the caller read before. The fallback given to valueOr is
    // the opposite of what is expected, so an error can never pass for the right answer.
    EXPECT_EQ(Files::replaceIfStill(file, "mine", 0640, "read").valueOr(false), true);
    EXPECT_EQ(Files::read(file), "mine");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask 07777 also covers the set-id and sticky bits, so an extra bit there fails the check
    // too.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // Another writer came between the read and the write: its version stays.
    EXPECT_EQ(Files::replaceIfStill(file, "stale", 0600, "read").valueOr(true), false);
    EXPECT_EQ(Files::read(file), "mine");
    // Read as missing, made meanwhile; read as there, removed meanwhile.
    EXPECT_EQ(Files::replaceIfStill(file, "new", 0600, std::nullopt).valueOr(true), false);
    EXPECT_EQ(Files::read(file), "mine");
    // The caller expected "old" but the file is gone. The answer is false and the file is not
    // brought back.
    EXPECT_EQ(Files::replaceIfStill(temp / "gone.json", "new", 0600, "old").valueOr(true), false);
    EXPECT_FALSE(fs::exists(temp / "gone.json"));
    // With nullopt the caller says the file was missing. It still is, so it gets created.
    EXPECT_EQ(Files::replaceIfStill(temp / "made.json", "new", 0600, std::nullopt).valueOr(false), true);
    EXPECT_EQ(Files::read(temp / "made.json"), "new");
    EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"settings.json", "made.json"})) << "no temporary is left";

    // Skipping ends the test body, so the part that needs root has to stay last.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    // The owner is given as plain user and group numbers, which need not belong to any account.
    EXPECT_TRUE(Files::replaceIfStill(file, "theirs", 0600, "mine", Files::Owner{4321, 4322}).valueOr(false));
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
}

TEST(Files, TheTemporaryIsHiddenAndNeverLooksLikeAnItem) {
    vorna::test::TempFolder temp;
    // Non-blocking, so that a write which caused no events makes the read below fail at once
    // instead of hanging the test.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to exist before the writes, as inotify reports nothing from earlier. IN_CREATE
    // shows the temporary being made, IN_MOVED_TO the rename onto the final name.
    ASSERT_GE(::inotify_add_watch(watch, temp.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ASSERT_TRUE(Files::atomicWrite(temp / "store.json", "{}"));
    ASSERT_TRUE(Files::atomicWrite(temp / "event.ics", "BEGIN:VCALENDAR"));

    // Events are read in place through a cast pointer, so the buffer needs their alignment. Two
    // writes cause four events of at most 272 bytes each, which fit in one read.
    alignas(inotify_event) char buffer[4096];
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    ::close(watch);
    ASSERT_GT(length, 0);
    std::vector<std::string> created, movedTo;
    for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ((event->mask & IN_CREATE) ? created : movedTo).emplace_back(event->name);
        // Records vary in size: a fixed header, then len bytes of name including its zero padding.
        // Leaving out len would land the next step inside the name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // The final names appear through a rename alone. Had a target been created directly, its name
    // would be in the other list.
    EXPECT_EQ(movedTo, (std::vector<std::string>{"store.json", "event.ics"}));
    ASSERT_EQ(created.size(), 2u);
    for (const std::string& name : created) {
        EXPECT_EQ(name.front(), '.') << name;
        // A program that picks up files by their extension must not take a half-written temporary
        // for a finished item.
        EXPECT_FALSE(name.ends_with(".json") || name.ends_with(".ics")) << name;
    }
}

TEST(Files, AtomicWriteGivesExactlyTheModeAskedForWhateverTheUmask) {
    vorna::test::TempFolder temp;
    // With this mask a plain open asking for 0644 would produce 0600, so the mode has to be set
    // explicitly after creation.
    const mode_t savedMask = ::umask(077);
    // 0444 has no write bit, yet the content must still get into the file. Each round also
    // replaces the file of the round before with its different mode.
    for (const mode_t mode : {0644, 0600, 0755, 0640, 0444}) {
        ASSERT_TRUE(Files::atomicWrite(temp / "file", "x", mode));
        struct stat st {};
        ASSERT_EQ(::stat((temp / "file").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
    ASSERT_TRUE(Files::atomicWrite(temp / "default", "x"));
    struct stat st {};
    ASSERT_EQ(::stat((temp / "default").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::umask(savedMask);
}

TEST(Files, AFailedWriteLeavesTheTargetAndNoTemporary) {
    vorna::test::TempFolder temp;
    ASSERT_TRUE(Files::atomicWrite(temp / "plain", "not a folder"));
    // The parent "plain" is a regular file, so no folder can be made there. The error has to carry
    // both the target's path and the system's reason.
    const auto underFile = Files::atomicWrite(temp / "plain/state.json", "x");
    ASSERT_FALSE(underFile);
    EXPECT_NE(underFile.error().message.find((temp / "plain/state.json").string()), std::string::npos);
    EXPECT_NE(underFile.error().message.find("Not a directory"), std::string::npos) << underFile.error().message;
    EXPECT_EQ(Files::read(temp / "plain"), "not a folder");

    fs::create_directories(temp / "folder/inside");
    // A file cannot be renamed over a folder, so the write fails and the folder keeps its content.
    const auto overFolder = Files::atomicWrite(temp / "folder", "x");
    ASSERT_FALSE(overFolder);
    EXPECT_NE(overFolder.error().message.find("Is a directory"), std::string::npos) << overFolder.error().message;
    EXPECT_TRUE(fs::is_directory(temp / "folder/inside"));

    // A write that fails half-way: the file size limit stops the temporary after 4 KiB.
    ASSERT_TRUE(Files::atomicWrite(temp / "state.json", "{\"old\":true}"));
    // The limit is lowered in a child, because an unprivileged process cannot raise a hard limit
    // again and later tests would inherit it.
    const int child = inChild([&] {
        // By default SIGXFSZ kills the process. Ignored, it lets the oversized write fail with an
        // error that atomicWrite can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const auto written = Files::atomicWrite(temp / "state.json", std::string(100000, 'x'));
        return !written && written.error().message.find("File too large") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(Files::read(temp / "state.json"), "{\"old\":true}");
    // The half-written temporary must be gone as well: just the names made by this test remain.
    EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"folder", "plain", "state.json"}));
}

TEST(Files, LockedWritersFromManyProcessesLoseNoUpdateAndReadersSeeOnlyWholeFiles) {
    constexpr int writers = 8;
    constexpr int writesEach = 1000;
    vorna::test::TempFolder temp;
    const fs::path target = temp / "counter.json";
    // 8192 bytes of padding make the file larger than one 4 KiB page, so a reader catching a
    // partial write would find broken JSON or short padding.
    const std::string padding(8192, 'p');
    ASSERT_TRUE(Files::atomicWrite(target, nlohmann::json{{"count", 0}, {"padding", padding}}.dump()));

    // The reader runs without the lock, as readers of shared files do: it must only ever see whole files,
    // and the count must never go back.
    const pid_t reader = ::fork();
    if (reader == 0) {
        // A backstop: if the final count never appears, the reader ends with status 3 instead of
        // looping forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        int last = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = Files::read(target);
            // With exceptions off, the parser marks bad text as discarded. A failed read becomes
            // empty text and takes the same path, so both end in status 1.
            const auto json = nlohmann::json::parse(text.value_or(""), nullptr, false);
            if (json.is_discarded() || json.value("padding", "") != padding) ::_exit(1);
            const int count = json.value("count", -1);
            if (count < last) ::_exit(2);
            last = count;
            // The last value stays in the file, so the reader cannot miss it, however many steps
            // it skipped before.
            if (count == writers * writesEach) ::_exit(0);
        }
        ::_exit(3);
    }

    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < writesEach; ++i) {
                // The lock covers the read, the addition and the write. Without it two writers
                // could both read 41 and both write 42, losing one update. It ends with each
                // iteration, so the writers interleave.
                const auto lock = FileLock::acquire(target);
                if (!lock) ::_exit(1);
                auto json = nlohmann::json::parse(Files::read(target).value_or(""), nullptr, false);
                if (json.is_discarded()) ::_exit(2);
                json["count"] = json["count"].get<int>() + 1;
                if (!Files::atomicWrite(target, json.dump())) ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Writers are collected before the reader, which finishes by itself once it has seen the total
    // they leave.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    int readerStatus = 0;
    ASSERT_EQ(::waitpid(reader, &readerStatus, 0), reader);
    EXPECT_TRUE(WIFEXITED(readerStatus) && WEXITSTATUS(readerStatus) == 0) << "reader status " << readerStatus;

    const auto json = nlohmann::json::parse(Files::read(target).value_or(""), nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    // 8 writers times 1000 writes give 8000; a smaller number means a lost update.
    EXPECT_EQ(json.value("count", -1), writers * writesEach);
    // The lock file remains beside the target. It is a separate file because each write swaps in a
    // new target, and a lock on the old one would exclude nobody.
    EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"counter.json", "counter.json.lock"}));
}
