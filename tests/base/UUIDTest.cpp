// UUID: the text form both ways and fresh ids.
#include "VornaCore/base/UUID.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

// Parses ids from text, writes them back and compares values, hashes and text, so that both letter
// cases give the same id. Random ids must differ from one another and survive the same round trip.
TEST(UUIDValue, ReadsEitherCaseAndWritesUpperCase) {
    const auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), lower);
    EXPECT_EQ(UUIDHash{}(*lower), UUIDHash{}(*UUID::parse(lower->text())));
    // Wrong lengths, a missing or misplaced hyphen, a non-hex letter and braces are all refused.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}",
                            "E621E1F8--36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    }
    const auto fresh = UUID::random();
    EXPECT_NE(fresh, UUID::random());
    EXPECT_EQ(UUID::parse(fresh.text()), fresh);
    // Index 14 follows eight digits, a hyphen, four digits and another hyphen.
    EXPECT_EQ(fresh.text()[14], '4');  // version 4
}

}  // namespace
}  // namespace vorna
