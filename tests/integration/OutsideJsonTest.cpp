// OutsideJson: other programs' numbers written back as they wrote them, and everything else as the store's writer.
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/OutsideJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace vorna;
using nlohmann::json;

// Each number here is one that a plain double or 64-bit integer would respell or lose: 24 digits,
// an integer below the signed 64-bit range, the trailing zero of 1.10, the capital and plus sign
// of 1E+2, and the signs in -0.0e-0.
TEST(OutsideJson, NumbersComeBackAsTheyWereWritten) {
    const auto read = OutsideJson::read(
        R"({"big":123456789012345678901234,"low":-98765432109876543210,"fraction":1.10,"exponent":1E+2,)"
        R"("zero":-0.0e-0,"whole":42,"top":18446744073709551615,"list":[0.5,2.50e3],"text":"1.10"})");
    ASSERT_TRUE(read);
    // Only the numbers keep their spelling. Keys come out sorted, so "exponent" precedes
    // "fraction", and the layout is two-space indents with a final newline.
    EXPECT_EQ(OutsideJson::write(*read).valueOr(""),
              "{\n  \"big\": 123456789012345678901234,\n  \"exponent\": 1E+2,\n  \"fraction\": 1.10,\n"
              "  \"list\": [\n    0.5,\n    2.50e3\n  ],\n  \"low\": -98765432109876543210,\n  \"text\": \"1.10\",\n"
              "  \"top\": 18446744073709551615,\n  \"whole\": 42,\n  \"zero\": -0.0e-0\n}\n");
    // Written back and read by anyone, they are the numbers they were.
    EXPECT_EQ(Json::parse(OutsideJson::write(*read).valueOr("")), Json::parse(R"({"big":123456789012345678901234,
        "low":-98765432109876543210,"fraction":1.10,"exponent":1E+2,"zero":-0.0e-0,"whole":42,
        "top":18446744073709551615,"list":[0.5,2.50e3],"text":"1.10"})"));
}

TEST(OutsideJson, ANumberEqualsOnlyItsOwnText) {
    EXPECT_EQ(OutsideJson::read("[1.10]"), OutsideJson::read("[1.10]"));
    // Equality goes by spelling, not value: 1.10 and 1.1 are the same number but differ here.
    EXPECT_NE(OutsideJson::read("[1.10]"), OutsideJson::read("[1.1]"));
    // A number must also stay distinct from a string holding the same characters.
    EXPECT_NE(OutsideJson::read("[1.10]"), OutsideJson::read(R"(["1.10"])"));
    EXPECT_EQ(OutsideJson::write(json{{"a", "x/y"}, {"n", 5}}).valueOr(""), "{\n  \"a\": \"x/y\",\n  \"n\": 5\n}\n");
}

TEST(OutsideJson, WhatJsonCannotReadNeitherCanThis) {
    std::string deep(Json::deepestWritten + 1, '[');
    deep += std::string(Json::deepestWritten + 1, ']');
    // 1e400 fits the JSON grammar but exceeds the largest double, about 1.8e308, and \xff can't
    // occur in UTF-8.
    for (const std::string& text : {std::string("{"), std::string("[1,]"), std::string("1e400"), deep,
                                    std::string("{\"a\":\"\xff\"}")}) {
        EXPECT_FALSE(OutsideJson::read(text)) << text.substr(0, 20);
    }
    // The depth limit is inclusive: exactly deepestWritten levels are read, one more is refused.
    std::string deepest(Json::deepestWritten, '[');
    deepest += std::string(Json::deepestWritten, ']');
    EXPECT_TRUE(OutsideJson::read(deepest));
}

}  // namespace
