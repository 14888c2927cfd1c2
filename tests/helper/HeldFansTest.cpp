// HeldFans: the record of held fans survives its process, and a damaged record holds nothing.
#include "Vorna_Helper/HeldFans.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace vorna;

TEST(HeldFans, TheRecordIsReadByTheNextRunAndGoesWhenNothingIsHeld) {
    test::TempFolder state;
    {
        // This object is gone before `next` is built, so `next` can know the fans only from the
        // file. Fan 1 has a kept value, fan 0 is held without one, and fan 2 is forgotten again.
        helper::HeldFans held(state.path());
        held.keep(1, 5);
        held.hold(1);
        held.hold(0);
        held.keep(2, 4);
        held.forget(2);
    }
    struct stat record {};
    ASSERT_EQ(::stat((state / "held-fans.json").c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, 0600u);
    helper::HeldFans next(state.path());
    EXPECT_EQ(next.fans(), (std::vector<int>{0, 1}));
    EXPECT_EQ(next.kept(1), 5);
    EXPECT_FALSE(next.kept(0));
    next.release(0);
    // Releasing the last held fan is what removes the file.
    next.release(1);
    EXPECT_FALSE(std::filesystem::exists(state / "held-fans.json"));
}

TEST(HeldFans, ADamagedRecordHoldsNothing) {
    // The last text is valid JSON with a list, but its entries are a number given as text, a
    // negative fan and no object.
    for (const char* text : {"", "{", "[]", R"({"fans":{"0":1}})", R"({"fans":[{"fan":"0"},{"fan":-1},7]})"}) {
        test::TempFolder state;
        ASSERT_TRUE(Files::atomicWrite(state / "held-fans.json", text));
        EXPECT_TRUE(helper::HeldFans(state.path()).fans().empty()) << text;
    }
}

}  // namespace
