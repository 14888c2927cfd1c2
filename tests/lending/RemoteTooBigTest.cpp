// RemoteTooBig: the three-day memory, its file form, and writers in several processes at once.
#include "VornaCore/lending/RemoteTooBig.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorna {
namespace {

const Date tooBigAt = Date::fromSince2001(800'000'000);

TEST(RemoteTooBigTest, RemembersForThreeDays) {
    test::TempFolder store;
    EXPECT_EQ(RemoteTooBig::since("repo", "make", tooBigAt, store.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(store / "remote-too-big.lock"));  // a reader writes nothing
    RemoteTooBig::remember("repo", "make", tooBigAt, store.path());
    EXPECT_EQ(RemoteTooBig::since("repo", "make", tooBigAt + 259'199, store.path()), tooBigAt);
    EXPECT_EQ(RemoteTooBig::since("repo", "make", tooBigAt + 259'200, store.path()), std::nullopt);
    EXPECT_EQ(RemoteTooBig::since("repo", "make test", tooBigAt, store.path()), std::nullopt);

    // The file's form: the pair's key to seconds since 2001.
    const std::string key = RemoteTooBig::key("repo", "make");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(Files::read(store / "remote-too-big.json"), "{\"" + key + "\":800000000}");

    // A later remember drops what expired and keeps what is dated in the future and keys of another form.
    std::ofstream(store / "remote-too-big.json")
        << "{\"" << key << "\":700000000,\"other\":800000100,\"" << RemoteTooBig::key("r", "c") << "\":900000000}";
    RemoteTooBig::remember("r2", "c2", tooBigAt, store.path());
    const auto kept = Json::parse(*Files::read(store / "remote-too-big.json"));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->contains(key));
    EXPECT_TRUE(kept->contains("other"));
    EXPECT_TRUE(kept->contains(RemoteTooBig::key("r", "c")));
    EXPECT_TRUE(kept->contains(RemoteTooBig::key("r2", "c2")));
}

TEST(RemoteTooBigTest, AnUnreadableFileReadsAsEmpty) {
    test::TempFolder store;
    const std::string key = RemoteTooBig::key("repo", "make");
    const std::vector<std::string> texts = {"", "[]", "{\"" + key + "\":\"800000000\"}", "{\"" + key + "\":800000000,\"x\":null}",
                                            "{\"" + key + "\":8e400}", "not json"};
    for (const auto& text : texts) {
        std::ofstream(store / "remote-too-big.json") << text;
        EXPECT_EQ(RemoteTooBig::since("repo", "make", tooBigAt, store.path()), std::nullopt) << text;
    }
}

TEST(RemoteTooBigTest, WritersInSeveralProcessesLoseNothing) {
    test::TempFolder store;
    std::vector<pid_t> children;
    for (int process = 0; process < 8; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int call = 0; call < 50; ++call) {
                RemoteTooBig::remember("repo" + std::to_string(process), std::to_string(call), tooBigAt, store.path());
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto kept = Json::parse(*Files::read(store / "remote-too-big.json"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 400u);
    EXPECT_EQ(RemoteTooBig::since("repo7", "49", tooBigAt, store.path()), tooBigAt);
}

}  // namespace
}  // namespace vorna
