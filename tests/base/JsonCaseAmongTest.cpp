// Json: reading an enumeration case among known names, other keys ignored.
#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>

namespace vorna {
namespace {

// Parses small objects and asks for the one key that is among the given names. An unknown key such
// as "extra" is not counted, and the payload is read from "_0".
TEST(JsonCaseAmong, CountsOnlyTheKnownNames) {
    static constexpr std::string_view names[] = {"on", "off"};
    const auto read = [](const char* text) { return Json::decodeCaseAmong(*Json::parse(text), names); };
    const auto one = read(R"({"extra":1,"on":{"_0":3}})");
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->name, "on");
    EXPECT_EQ(one->value<int>(), 3);
    // Two known names and no known name give the same error.
    for (const char* wrong : {R"({"on":{},"off":{}})", R"({})", R"({"other":{}})"}) {
        const auto failed = read(wrong);
        ASSERT_FALSE(failed) << wrong;
        EXPECT_EQ(failed.error().message, "Invalid number of keys found, expected one.");
    }
    // The payload must be an object.
    EXPECT_FALSE(read(R"({"on":3})"));
    EXPECT_FALSE(read(R"(["on"])"));
}

}  // namespace
}  // namespace vorna
