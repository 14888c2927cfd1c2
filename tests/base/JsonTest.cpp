// Json: date forms, the store's text form, lenient typed reading, enumeration cases and whole numbers.
#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using nlohmann::json;
using vorna::Date;
using vorna::Json::DateForm;
namespace Json = vorna::Json;

// Turns values into JSON text and back through the Json helpers and compares exact strings,
// numbers and error messages. This helper does the writing for most tests: it records a failure
// and returns an empty string, so the comparison that follows fails as well. Reading yields
// optionals that are empty for a wrong type or form, and writing yields a result whose error names
// the offending place. Nesting depth is limited in both directions, so that recursion cannot
// exhaust the stack.
std::string text(const json& value, Json::WriteOptions options = {}) {
    auto written = Json::write(value, options);
    EXPECT_TRUE(written.ok()) << written.error().message;
    return written.ok() ? *written : std::string();
}

TEST(Json, DateFormsWriteTheirShapeAndReadBack) {
    // seconds goes in and readBack comes out. They differ where the written form cannot hold the
    // value, as ISO text here has whole seconds and four-digit years.
    struct Row {
        double seconds;
        DateForm form;
        const char* written;
        double readBack;
    };
    // Fractions round down and not towards zero: -1.5 becomes 23:59:58, which is -2. A date beyond
    // the year 9999 is held at that year's last second. The 2001 form subtracts referenceOffset,
    // so that offset itself is written as 0.
    const Row rows[] = {
        {0, DateForm::iso8601, R"("1970-01-01T00:00:00Z")", 0},
        {1700000000.75, DateForm::iso8601, R"("2023-11-14T22:13:20Z")", 1700000000},
        {-1.5, DateForm::iso8601, R"("1969-12-31T23:59:58Z")", -2},
        {951825600, DateForm::iso8601, R"("2000-02-29T12:00:00Z")", 951825600},
        {Date::distantPast().secondsSince1970, DateForm::iso8601, R"("0001-01-01T00:00:00Z")",
         Date::distantPast().secondsSince1970},
        {Date::distantFuture().secondsSince1970, DateForm::iso8601, R"("4001-01-01T00:00:00Z")",
         Date::distantFuture().secondsSince1970},
        {1e13, DateForm::iso8601, R"("9999-12-31T23:59:59Z")", 253402300799},
        {1700000000, DateForm::since1970, "1700000000", 1700000000},
        {1700000000.25, DateForm::since1970, "1700000000.25", 1700000000.25},
        {-5, DateForm::since1970, "-5", -5},
        {Date::referenceOffset, DateForm::since2001, "0", Date::referenceOffset},
        {Date::referenceOffset + 86400.5, DateForm::since2001, "86400.5", Date::referenceOffset + 86400.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written);
        const json encoded = Json::encodeDate(Date::fromSince1970(row.seconds), row.form);
        EXPECT_EQ(text(encoded), row.written);
        // The expected text is decoded, not the value encoded above, so reading is checked
        // independently of writing.
        const auto decoded = Json::decodeDate(*Json::parse(row.written), row.form);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->secondsSince1970, row.readBack);
    }
}

TEST(Json, IsoDatesAcceptOffsetsAndFractionsAndRefuseNonsense) {
    const double noonLeapDay = 1709208000;  // 2024-02-29T12:00:00Z
    // An offset is subtracted to reach UTC: 15:00 at +03:00 and 06:30 at -05:30 are both 12:00,
    // and midnight on March 1 at +12:00 falls back to noon on February 29. A fraction is added
    // even before 1970, so 23:59:59.5 is -1 + 0.5 = -0.5.
    const std::pair<const char*, double> accepted[] = {
        {"2024-02-29T12:00:00Z", noonLeapDay},
        {"2024-02-29T15:00:00+03:00", noonLeapDay},
        {"2024-02-29T15:00:00+0300", noonLeapDay},
        {"2024-02-29T15:00:00+03", noonLeapDay},
        {"2024-02-29T06:30:00-05:30", noonLeapDay},
        {"2024-03-01T00:00:00+12:00", noonLeapDay},
        {"2024-02-29T12:00:00.250Z", noonLeapDay + 0.25},
        {"2024-02-29T12:00:00.5+00:00", noonLeapDay + 0.5},
        {"1969-12-31T23:59:59.5Z", -0.5},
    };
    for (const auto& [written, seconds] : accepted) {
        const auto date = Json::decodeDate(json(written), DateForm::iso8601);
        ASSERT_TRUE(date) << written;
        EXPECT_EQ(date->secondsSince1970, seconds) << written;
    }
    // Besides impossible dates these cover the shape: hour 24, second 60, a missing zone, a space
    // for the T, a small z, a dot without digits, an offset of one digit or of 24 hours, text
    // around the date, a one-digit month and a full-width digit.
    const char* refused[] = {
        "2023-02-29T12:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z", "2024-01-01T00:00:00",  "2024-01-01 00:00:00Z",
        "2024-01-01T00:00:00z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+3", "2024-01-01T00:00:00+24:00",
        "2024-01-01T00:00:00Zx", " 2024-01-01T00:00:00Z", "2024-1-01T00:00:00Z", "２024-01-01T00:00:00Z", "",
    };
    for (const char* written : refused) {
        EXPECT_FALSE(Json::decodeDate(json(written), DateForm::iso8601)) << written;
    }
    // The form fixes the JSON type as well: ISO dates have to be strings and the two counted forms
    // numbers, with no conversion between them.
    EXPECT_FALSE(Json::decodeDate(json(1700000000), DateForm::iso8601));
    EXPECT_FALSE(Json::decodeDate(json("1700000000"), DateForm::since1970));
    EXPECT_FALSE(Json::decodeDate(json(nullptr), DateForm::since2001));
}

TEST(Json, StrictDatesTakeOnlyTheInternetFormWithTheFractionAsAsked) {
    using Json::Fraction;
    constexpr double ten = 1740823200;  // 2025-03-01T10:00:00Z
    // Each optional is the expected result under one Fraction setting, and nullopt means that the
    // text is refused.
    struct Row {
        const char* text;
        std::optional<double> required, forbidden, allowed;
    };
    // 10:00 at +01:00 is 09:00 UTC, hence minus 3600; the offset -01:30 adds 5400 seconds. Offsets
    // without a colon or without minutes, which decodeDate accepts, are refused here under each
    // setting.
    const Row rows[] = {
        {"2025-03-01T10:00:00Z", std::nullopt, ten, ten},
        {"2025-03-01T10:00:00.5Z", ten + 0.5, std::nullopt, ten + 0.5},
        {"2025-03-01T10:00:00+01:00", std::nullopt, ten - 3600, ten - 3600},
        {"2025-03-01T10:00:00.250-01:30", ten + 5400.25, std::nullopt, ten + 5400.25},
        {"2025-03-01T10:00:00+0100", std::nullopt, std::nullopt, std::nullopt},
        {"2025-03-01T10:00:00+01", std::nullopt, std::nullopt, std::nullopt},
        {"2025-03-01T10:00Z", std::nullopt, std::nullopt, std::nullopt},
        {"2025-03-01T10:00:00", std::nullopt, std::nullopt, std::nullopt},
        {"2025-03-01T10:00:00.Z", std::nullopt, std::nullopt, std::nullopt},
        {"2025-03-01T10:00:00Z ", std::nullopt, std::nullopt, std::nullopt},
    };
    // Unwraps the date but keeps absence, so one comparison covers both the refusal and the exact
    // value.
    const auto seconds = [](std::optional<vorna::Date> date) {
        return date ? std::optional<double>(date->secondsSince1970) : std::nullopt;
    };
    for (const auto& row : rows) {
        EXPECT_EQ(seconds(Json::decodeDateStrict(row.text, Fraction::required)), row.required) << row.text;
        EXPECT_EQ(seconds(Json::decodeDateStrict(row.text, Fraction::forbidden)), row.forbidden) << row.text;
        EXPECT_EQ(seconds(Json::decodeDateStrict(row.text, Fraction::allowed)), row.allowed) << row.text;
    }
}

TEST(Json, WritesSortedCompactKeysWithEscapedSlashes) {
    const json value = {{"zeta", "a/b"}, {"alpha", {{"d", 1}, {"c", {true, nullptr, "\\/"}}}}, {"Beta", 2.5}};
    // Keys sort by byte value, which puts the capital B before the small letters. The text of a
    // backslash and a slash becomes four characters, because each of the two is escaped.
    EXPECT_EQ(text(value), R"({"Beta":2.5,"alpha":{"c":[true,null,"\\\/"],"d":1},"zeta":"a\/b"})");
    EXPECT_EQ(*Json::parse(text(value)), value);
    // Turning slash escaping off leaves the backslash escaped, since JSON requires that.
    EXPECT_EQ(text(value, {.escapeSlashes = false}),
              R"({"Beta":2.5,"alpha":{"c":[true,null,"\\/"],"d":1},"zeta":"a/b"})");
    EXPECT_EQ(text(json{{"b", 1}, {"a", "/"}}, {.escapeSlashes = false, .pretty = true}),
              "{\n  \"a\": \"/\",\n  \"b\": 1\n}");
}

TEST(Json, RefusesNumbersThatAreNotFiniteNamingTheirPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Places are built from keys joined by dots and zero-based indexes in brackets; a bad number
    // at the top is called "the value". encodeDate does not fail on a date that is not finite, so
    // the refusal comes from the writer.
    const std::pair<json, std::string> rows[] = {
        {json{{"items", {{{"cpu", 1.0}}, {{"cpu", nan}}}}}, "items[1].cpu"},
        {json{{"a", {{"b", -infinity}}}}, "a.b"},
        {json::array({1, infinity}), "[1]"},
        {json(nan), "the value"},
        {json{{"at", Json::encodeDate(Date::fromSince1970(nan), DateForm::iso8601)}}, "at"},
        {json{{"at", Json::encodeDate(Date::fromSince1970(infinity), DateForm::since2001)}}, "at"},
    };
    for (const auto& [value, place] : rows) {
        const auto written = Json::write(value);
        ASSERT_FALSE(written.ok()) << place;
        EXPECT_NE(written.error().message.find(place + " is not a finite number"), std::string::npos)
            << written.error().message;
    }
}

// Nesting within the limit is written; deeper nesting is refused before the writer's recursion could
// overflow the stack, and `deeperThan` itself takes any depth.
TEST(Json, RefusesValuesNestedDeeperThanTheWriterGoes) {
    // Gives exactly levels arrays: the innermost is empty and the loop wraps it levels - 1 times.
    const auto nested = [](std::size_t levels) {
        json value = json::array();
        for (std::size_t i = 1; i < levels; ++i) value = json::array({std::move(value)});
        return value;
    };
    // The limit itself still passes and one level more is refused, so the pair pins the boundary.
    EXPECT_TRUE(Json::write(nested(Json::deepestWritten)).ok());
    const auto refused = Json::write(nested(Json::deepestWritten + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "cannot write JSON: nested deeper than 512 levels");
    // A plain number has depth 0, while even an empty object counts as one level.
    EXPECT_FALSE(Json::deeperThan(json(1), 0));
    EXPECT_TRUE(Json::deeperThan(json::object(), 0));
    const json deep = nested(100000);
    EXPECT_TRUE(Json::deeperThan(deep, Json::deepestWritten));
    // Exactly 100000 levels are not deeper than 100000. Together with the check above this shows
    // that the walk copes with such depth without recursing.
    EXPECT_FALSE(Json::deeperThan(deep, 100000));
}

// A value that deep could be read but not copied (Json::get<nlohmann::json>) or written: the copy recursed
// once per level and overflowed the stack. Reading refuses it at once.
TEST(Json, RefusesToReadValuesNestedDeeperThanTheWriterGoes) {
    // Writes the brackets directly as text, so that the parser is tested without first building a
    // deep value.
    const auto levels = [](std::size_t count) { return std::string(count, '[') + std::string(count, ']'); };
    EXPECT_TRUE(Json::parse(levels(Json::deepestWritten)));
    EXPECT_FALSE(Json::parse(levels(Json::deepestWritten + 1)));
    // The depth sits inside a member here, so the limit has to apply to the whole value and not
    // just to leading brackets.
    const auto deepMember = Json::parse("{\"a\": " + levels(200000) + "}");
    EXPECT_FALSE(deepMember);
    EXPECT_FALSE(Json::parse("{\"a\": " + std::string(200000, '{')));
}

// Long keys at many levels once cost memory growing with the square of the depth while a non-finite number
// was looked for; the place is now built only for the number found.
TEST(Json, NamesTheDeepPlaceOfANonFiniteNumber) {
    const std::string key(2000, 'k');
    json value = std::numeric_limits<double>::infinity();
    // Each round adds an object and an array, so 250 rounds make 500 levels. That stays below the
    // limit of 512, and the refusal is about the number and not the depth.
    for (int i = 0; i < 250; ++i) value = json{{key, json::array({1, std::move(value)})}};
    const auto written = Json::write(value);
    ASSERT_FALSE(written.ok());
    std::string place;
    // The number is the second element of each array, hence the index [1], and the outermost key
    // has no dot before it.
    for (int i = 0; i < 250; ++i) place += (i == 0 ? "" : ".") + key + "[1]";
    EXPECT_EQ(written.error().message, "cannot write JSON: " + place + " is not a finite number");
}

TEST(Json, ReplacesInvalidUtf8InStringsAndKeys) {
    // \xC3 lacks its second byte, \xFF is never valid, and \xE2\x82 is a three-byte character cut
    // short, which yields a single replacement and not two. The literal is split because the
    // letter b would otherwise be read as part of the hex escape.
    const json value = {{"k\xC3", "a\xFF" "b\xE2\x82"}, {"ok", "\xD0\x96"}};
    // EF BF BD is U+FFFD, the replacement character. The valid two-byte character D0 96 passes
    // through unchanged.
    EXPECT_EQ(text(value), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\",\"ok\":\"\xD0\x96\"}");
}

TEST(Json, OrderedWriterKeepsInsertionOrderUnderEveryOtherRule) {
    // ordered_json is a different type from json, so the writer's rules have to be checked for it
    // separately: escaping, replacement, finite numbers and depth.
    nlohmann::ordered_json value;
    value["zeta"] = "a/b";
    value["alpha"]["d"] = 1;
    value["alpha"]["c"] = {true, nullptr};
    value["Beta\xC3"] = "x\xFF";
    EXPECT_EQ(Json::write(value).valueOr(""),
              "{\"zeta\":\"a\\/b\",\"alpha\":{\"d\":1,\"c\":[true,null]},\"Beta\xEF\xBF\xBD\":\"x\xEF\xBF\xBD\"}");
    value["alpha"]["e"] = std::numeric_limits<double>::infinity();
    const auto refused = Json::write(value);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "cannot write JSON: alpha.e is not a finite number");
    nlohmann::ordered_json deep = nlohmann::ordered_json::array();
    // Starting from one array and wrapping it 512 times makes 513 levels, one more than may be
    // written.
    for (std::size_t i = 0; i < Json::deepestWritten; ++i) deep = nlohmann::ordered_json::array({std::move(deep)});
    EXPECT_FALSE(Json::write(deep).ok());
}

TEST(Json, ParseNeverThrows) {
    EXPECT_EQ(Json::parse(" {\"a\" : [1, 2]}\n"), (json{{"a", {1, 2}}}));
    EXPECT_EQ(Json::parse("\"x\""), json("x"));
    // Text after a complete value is refused, as in "{} {}". Invalid UTF-8 is an error when
    // reading, although writing replaces it.
    for (const char* broken : {"", "{", "{} {}", "{\"a\":}", "[1,]", "nul", "{\"a\":\"\xFF\"}", "NaN"}) {
        EXPECT_FALSE(Json::parse(broken)) << broken;
    }
}

// A type of the test's own that Json::get reads through its static fromJson. The pid is required
// and a missing one rejects the whole value, while a missing name just becomes empty.
struct Mark {
    int pid = 0;
    std::string name;
    static std::optional<Mark> fromJson(const json& value) {
        auto pid = Json::get<int>(value, "pid");
        if (!pid) return std::nullopt;
        return Mark{*pid, Json::get<std::string>(value, "name").value_or("")};
    }
};

TEST(Json, GetReadsOnlyTheRightTypeAndTreatsNullAsAbsent) {
    // One object holds all the cases, so each check below differs only in the key and the type
    // asked for.
    const json object = *Json::parse(R"({"null":null,"one":1,"text":"x","half":1.5,"yes":true,"three":3.0,
        "big":5000000000,"negative":-1,"huge":18446744073709551615,"list":["a","b"],"mixed":["a",1],
        "marks":[{"pid":7,"extra":true},{"pid":8,"name":"n"}],"badMarks":[{"pid":7},{"name":"n"}],
        "lineage":{"a":1,"b":2},"unknown":{"deep":[1]}})");

    EXPECT_FALSE(Json::get<int>(object, "null"));
    // Null counts as absent even when any JSON value would do, so a caller cannot tell it from a
    // missing key this way.
    EXPECT_FALSE(Json::get<json>(object, "null"));
    EXPECT_FALSE(Json::get<int>(object, "missing"));
    // Booleans and numbers never stand in for each other, in either direction.
    EXPECT_FALSE(Json::get<bool>(object, "one"));
    EXPECT_FALSE(Json::get<int>(object, "yes"));
    EXPECT_FALSE(Json::get<double>(object, "yes"));
    EXPECT_FALSE(Json::get<std::string>(object, "one"));
    EXPECT_FALSE(Json::get<int>(object, "text"));
    EXPECT_FALSE(Json::get<int>(object, "half"));
    // A number outside the range of the requested type is refused and not wrapped: 5000000000
    // exceeds the 32-bit maximum of 2147483647, though it fits in 64 bits below.
    EXPECT_FALSE(Json::get<std::int32_t>(object, "big"));
    EXPECT_FALSE(Json::get<std::uint32_t>(object, "negative"));
    // This is 2^64 - 1, which fits the unsigned 64-bit type but not the signed one.
    EXPECT_FALSE(Json::get<std::int64_t>(object, "huge"));
    // One element of the wrong type fails the whole list; no shortened list is returned. The same
    // holds for the marks, where the second bad one has no pid.
    EXPECT_FALSE(Json::get<std::vector<std::string>>(object, "mixed"));
    EXPECT_FALSE(Json::get<std::vector<Mark>>(object, "badMarks"));
    // The key "0" is not taken as an index: members are read from objects alone.
    EXPECT_FALSE(Json::get<int>(json::array({1}), "0"));

    EXPECT_EQ(Json::get<bool>(object, "yes"), true);
    EXPECT_EQ(Json::get<int>(object, "one"), 1);
    // 3.0 is a whole number and may be read as an int, while 1.5 above is refused instead of being
    // cut to 1.
    EXPECT_EQ(Json::get<int>(object, "three"), 3);
    EXPECT_EQ(Json::get<double>(object, "one"), 1.0);
    EXPECT_EQ(Json::get<double>(object, "half"), 1.5);
    EXPECT_EQ(Json::get<std::int64_t>(object, "big"), 5000000000);
    EXPECT_EQ(Json::get<std::uint64_t>(object, "huge"), 18446744073709551615u);
    EXPECT_EQ(Json::get<std::string>(object, "text"), "x");
    EXPECT_EQ(Json::get<std::vector<std::string>>(object, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Json::get<json>(object, "unknown"), (json{{"deep", {1}}}));
    using Lineage = std::map<std::string, int>;
    EXPECT_EQ(Json::get<Lineage>(object, "lineage"), (Lineage{{"a", 1}, {"b", 2}}));
    const auto marks = Json::get<std::vector<Mark>>(object, "marks");
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 2u);
    EXPECT_EQ((*marks)[1].pid, 8);
    EXPECT_EQ((*marks)[1].name, "n");

    EXPECT_FALSE(Json::getDate(object, "null", DateForm::iso8601));
    EXPECT_EQ(Json::getDate(object, "one", DateForm::since1970), Date::fromSince1970(1));
}

TEST(Json, PutLeavesAbsentOptionalsOut) {
    json object = json::object();
    Json::put(object, "count", std::optional<int>(3));
    Json::put(object, "name", std::optional<std::string>());
    Json::put(object, "at", std::optional<Date>(Date::fromSince1970(60)), DateForm::iso8601);
    Json::put(object, "gone", std::optional<Date>(), DateForm::iso8601);
    // An empty optional leaves no key at all, not a null. The keys come out sorted and not in the
    // order they were put.
    EXPECT_EQ(text(object), R"({"at":"1970-01-01T00:01:00Z","count":3})");
}

enum class Lock { none, soft, hard };
// The table serves both directions, so a new case needs an entry here and the count raised to
// match.
constexpr Json::CaseNames<Lock, 3> lockNames{{{Lock::none, "none"}, {Lock::soft, "soft"}, {Lock::hard, "hard"}}};

TEST(Json, EnumerationsByCaseNameAndPayloadCases) {
    EXPECT_EQ(Json::encodeEnum(Lock::soft, lockNames), json("soft"));
    EXPECT_EQ(Json::decodeEnum(json("hard"), lockNames), Lock::hard);
    // Names must match exactly, including upper and lower case.
    EXPECT_FALSE(Json::decodeEnum(json("Hard"), lockNames));
    EXPECT_FALSE(Json::decodeEnum(json(1), lockNames));

    // A case is an object with the case name as its key. A payload without a label goes under
    // "_0", and a case without payload holds an empty object.
    EXPECT_EQ(text(Json::encodeCaseValue("batteryBelow", 20)), R"({"batteryBelow":{"_0":20}})");
    EXPECT_EQ(text(Json::encodeCase("onBattery")), R"({"onBattery":{}})");
    EXPECT_EQ(text(Json::encodeCase("paused", {{"_0", "heat"}, {"since", 5}})),
              R"({"paused":{"_0":"heat","since":5}})");

    // The fields are in another order than they are written above, because they are looked up by
    // name.
    const auto paused = Json::decodeCase(*Json::parse(R"({"paused":{"since":5,"_0":"heat"}})"));
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->name, "paused");
    // value reads the "_0" field, and labelled fields are read from fields by their own names.
    EXPECT_EQ(paused->value<std::string>(), "heat");
    EXPECT_EQ(Json::get<int>(paused->fields, "since"), 5);
    const auto empty = Json::decodeCase(*Json::parse(R"({"onBattery":{}})"));
    ASSERT_TRUE(empty);
    // The case itself decodes, but there is no "_0" to read, so its value is absent.
    EXPECT_FALSE(empty->value<int>());

    // A case needs exactly one key whose value is an object, so none, two, a number, null, a bare
    // string and an array are all refused.
    for (const char* refused : {R"({})", R"({"a":{},"b":{}})", R"({"a":1})", R"({"a":null})", R"("a")", "[{}]"}) {
        EXPECT_FALSE(Json::decodeCase(*Json::parse(refused))) << refused;
    }
}

TEST(Json, WholeNumbersAreWrittenAsIntegers) {
    // A whole value is written as an integer if it fits the signed 64-bit range, so negative zero
    // becomes a plain 0. 1e18 still fits, but 9223372036854775808 is 2^63, one past the largest
    // value, and stays a floating-point number with an exponent.
    const std::pair<double, const char*> rows[] = {
        {16.0, "16"}, {12.3, "12.3"}, {-0.0, "0"}, {-7.0, "-7"}, {0.1, "0.1"},
        {1e18, "1000000000000000000"}, {9223372036854775808.0, "9.223372036854776e+18"}, {1e300, "1e+300"},
    };
    for (const auto& [value, written] : rows) EXPECT_EQ(text(Json::number(value)), written) << value;
    // number passes NaN on without converting it to an integer, and the writer then refuses it.
    EXPECT_FALSE(Json::write(Json::number(std::nan(""))).ok());
}

}  // namespace
