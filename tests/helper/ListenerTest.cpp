// Listener::bind as root: the socket gets its mode and group without following a link swapped in for it, and a
// folder that users other than root can write is refused.
#include "Vorna_Helper/Listener.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

using namespace vorna;

// Binds real sockets in a temporary folder and checks what bind leaves on disk or why it refuses.
// The helpers below look at a path without following links and try to connect to it. Refusals are
// compared by their full message, which names the folder or file at fault. The fixture needs root,
// since the tests hand folders to other users and give the socket to this group.
constexpr gid_t listenerGroup = 65534;

// lstat and not stat: with a link at the path, stat would describe its target, and a swapped link
// could pass for the socket.
struct stat listenerLstat(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Nobody has to accept for this: the kernel completes a connect to a Unix socket as soon as it is
// listening and has room in its queue.
bool listenerAnswers(const std::filesystem::path& path) {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

class Listener : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the listener's folder checks and group change need root";
        // Gives the tests a parent that others cannot write, so a refusal comes from the folder
        // that a test sets up below it.
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    }
    test::TempFolder folder;
};

TEST_F(Listener, ALinkSwappedInBeforeTheModeIsSetLeavesItsTargetAlone) {
    const auto victim = folder / "shadow";
    std::ofstream(victim) << "root's own\n";
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chown(victim.c_str(), 0, 0), 0);
    const auto path = folder / "helper.sock";
    // The last argument is a callback that bind runs midway. It puts a link to the victim at the
    // socket's path, so a chmod or chown by path that follows links would hit the victim.
    auto listening = helper::Listener::bind(path.string(), "0660", listenerGroup, [&] {
        std::error_code ignored;
        // The error is ignored because it does not matter whether something is at the path yet;
        // the link must merely find the name free.
        std::filesystem::remove(path, ignored);
        std::filesystem::create_symlink(victim, path);
    });
    ASSERT_TRUE(listening) << listening.error().message;

    const auto target = listenerLstat(victim);
    // The mask 07777 also covers the setuid, setgid and sticky bits. A followed link would show up
    // as 0660 here.
    EXPECT_EQ(target.st_mode & 07777, 0600u) << "the link's target keeps its mode";
    EXPECT_EQ(target.st_gid, 0u) << "and its group";
    const auto socket = listenerLstat(path);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode)) << "the socket took the link's place";
    EXPECT_EQ(socket.st_mode & 07777, 0660u);
    EXPECT_EQ(socket.st_gid, listenerGroup);
    EXPECT_TRUE(listenerAnswers(path));
    // Two entries are the victim and the socket; a temporary name left by bind would make it
    // three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << "nothing else is left";
}

TEST_F(Listener, AFolderOthersCanWriteIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool refused;
    };
    // Read access for others is fine, write access is not. The sticky bit does not help, and
    // neither does a tight mode when the owner is not root, since an owner can change the mode.
    const std::vector<Case> cases = {
        {"root's, 0755", 0755, 0, false},
        {"root's, 0750", 0750, 0, false},
        {"writable by its group", 0775, 0, true},
        {"writable by all", 0777, 0, true},
        {"writable by all, sticky", 01777, 0, true},
        {"another user's", 0755, 65534, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parent = folder / c.name;
        std::filesystem::create_directory(parent);
        // Set explicitly because the umask trims the mode that a new folder gets.
        ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(parent.c_str(), c.owner, 0), 0);
        const auto path = parent / "helper.sock";
        const auto listening = helper::Listener::bind(path.string(), "0660", listenerGroup);
        EXPECT_EQ(!listening, c.refused);
        if (c.refused) {
            EXPECT_EQ(listening.error().message, "refusing " + path.string() + ": its folder " + parent.string() +
                                                     " can be changed by users other than root");
            // symlink_status does not follow links, so even a dangling link at the path would
            // count as something left behind.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        }
    }
}

TEST_F(Listener, AFolderWhosePlaceOthersCanChangeIsRefused) {
    // Root's own folder, but inside one everybody may rename entries in: another can swap the folder itself.
    const auto open = folder / "open";
    std::filesystem::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const auto inner = open / "inner";
    std::filesystem::create_directory(inner);
    ASSERT_EQ(::chmod(inner.c_str(), 0755), 0);
    // The message names "open" and not "inner", so the check goes up past the direct parent and
    // reports the folder that fails.
    const auto listening = helper::Listener::bind((inner / "helper.sock").string(), "0660", listenerGroup);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error().message, "refusing " + (inner / "helper.sock").string() + ": its folder " +
                                             open.string() + " can be changed by users other than root");
}

TEST_F(Listener, OnlyAStaleSocketIsReplaced) {
    const auto path = folder / "helper.sock";
    { const auto first = helper::Listener::bind(path.string(), "0600", std::nullopt); ASSERT_TRUE(first); }
    // The earlier listener has gone out of scope, so its path can be bound again. The mode differs
    // from the first, 0666 after 0600, to show that it is set anew.
    const auto second = helper::Listener::bind(path.string(), "0666", std::nullopt);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(listenerLstat(path).st_mode & 07777, 0666u);
    const auto file = folder / "plain";
    std::ofstream(file) << "x\n";
    // A plain file at the path is an error and not something to replace, as it may be data that
    // somebody needs.
    const auto refused = helper::Listener::bind(file.string(), "0600", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, file.string() + " exists and is not a socket");
}

}  // namespace
