// HeldRankings: the record of held rankings survives its process, and a damaged record holds nothing.
#include "Vorna_Helper/HeldRankings.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace vorna;
using Remembered = NetworkManagerRanker::Remembered;

TEST(HeldRankings, TheRecordIsReadByTheNextRunAndGoesWhenNothingIsHeld) {
    test::TempFolder state;
    {
        // The scope ends this object before `next` reads the file, so what `next` knows was
        // written by the calls themselves or at the latest on destruction.
        helper::HeldRankings held(state.path());
        held.keep("wlan0", {600, -1});
        held.keep("eth0", {-1, -1});
        // A second keep for the same name replaces the first: {100, 100} is read back, not {-1,
        // -1}.
        held.keep("eth0", {100, 100});
        held.keep("usb0", {1, 1});
        held.forget("usb0");
    }
    struct stat record {};
    ASSERT_EQ(::stat((state / "held-rankings.json").c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, 0600u);
    helper::HeldRankings next(state.path());
    // The names come back sorted, although wlan0 was kept first.
    EXPECT_EQ(next.names(), (std::vector<std::string>{"eth0", "wlan0"}));
    EXPECT_EQ(next.kept("eth0"), (Remembered{100, 100}));
    EXPECT_EQ(next.kept("wlan0"), (Remembered{600, -1}));
    EXPECT_FALSE(next.kept("usb0"));
    next.forget("eth0");
    next.forget("wlan0");
    EXPECT_FALSE(std::filesystem::exists(state / "held-rankings.json"));
}

TEST(HeldRankings, ADamagedRecordHoldsNothing) {
    // The later texts parse but hold unusable entries: a metric given as text, missing metrics,
    // and names no interface can have, being empty, containing a slash, or longer than the 15
    // characters Linux allows.
    for (const char* text :
         {"", "{", "[]", R"({"rankings":{"eth0":1}})", R"({"rankings":[{"interface":"eth0","ipv4":"1","ipv6":1}]})",
          R"({"rankings":[{"interface":"eth0"},7,{"interface":"../x","ipv4":1,"ipv6":1}]})",
          R"({"rankings":[{"interface":"","ipv4":1,"ipv6":1},{"interface":"a-name-far-too-long","ipv4":1,"ipv6":1}]})"}) {
        test::TempFolder state;
        ASSERT_TRUE(Files::atomicWrite(state / "held-rankings.json", text));
        EXPECT_TRUE(helper::HeldRankings(state.path()).names().empty()) << text;
    }
}

}  // namespace
