// AIQuota parsers: Claude Code's answer and usage lines, reset times, agy's limit lines, Codex's log tails.
#include "VornaCore/base/Calendar.h"
#include "VornaCore/quota/AIQuota.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

namespace {

using vorna::AIQuota;
using vorna::Date;
using vorna::QuotaError;
using Kind = AIQuota::Window::Kind;

// Turns a Paris wall-clock time into a moment. The year comes last so that most rows can leave it
// at 2026; the result is dereferenced unchecked, so the arguments must form a real date.
Date parsersParis(int month, int day, int hour, int minute = 0, int year = 2026) {
    return *vorna::Calendar("Europe/Paris", "en_US").date(year, month, day, hour, minute);
}

// Gives an empty text when parsing succeeded, so comparing with a message also proves that it
// failed.
std::string parsersError(const AIQuota::Parsed<std::vector<AIQuota::Window>>& parsed) {
    return std::holds_alternative<QuotaError>(parsed) ? std::get<QuotaError>(parsed).message : "";
}

// Turns an error into an empty list. Tests that care why nothing was found must use parsersError
// instead.
std::vector<AIQuota::Window> parsersWindows(const AIQuota::Parsed<std::vector<AIQuota::Window>>& parsed) {
    return std::holds_alternative<QuotaError>(parsed) ? std::vector<AIQuota::Window>{}
                                                      : std::get<std::vector<AIQuota::Window>>(parsed);
}

TEST(QuotaParsers, ClaudeTextTakesTheResultOrSaysWhyNot) {
    // An empty error means the row expects text; otherwise only the error message is compared.
    struct Row {
        std::string json;
        std::string text;
        std::string error;
    };
    // Longer than the 200 characters that an error message keeps from claude's own result.
    const std::string long300(300, 'x');
    // Valid JSON that isn't an object is also "not JSON", as are trailing text, a stray byte that
    // breaks UTF-8, and 100000 nested brackets, which must be refused without exhausting the
    // stack. is_error counts only as a real boolean: the string "true" leaves the result usable.
    // When it is set, a missing or null result gets the general message.
    const Row rows[] = {
        {R"({"result":"Current session: 1% used"})", "Current session: 1% used", ""},
        {"[1,2]", "", "not JSON"},
        {"not json", "", "not JSON"},
        {"{\"result\":\"a\"} trailing", "", "not JSON"},
        {std::string(100000, '[') + std::string(100000, ']'), "", "not JSON"},
        {"{}", "", "no result"},
        {R"({"result":12})", "", "no result"},
        {R"({"result":""})", "", "no result"},
        {R"({"is_error":true})", "", "claude reported an error"},
        {R"({"is_error":true,"result":null})", "", "claude reported an error"},
        {R"({"is_error":true,"result":")" + long300 + "\"}", "", std::string(200, 'x')},
        {R"({"is_error":"true","result":"fine"})", "fine", ""},
        {"{\"result\":\"\xff\"}", "", "not JSON"},
    };
    for (const auto& row : rows) {
        const auto parsed = AIQuota::claudeText(row.json);
        if (row.error.empty()) {
            // Prints only the start of the input, since the nested row is 200000 characters long.
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << row.json.substr(0, 60);
            EXPECT_EQ(std::get<std::string>(parsed), row.text);
        } else {
            ASSERT_TRUE(std::holds_alternative<QuotaError>(parsed)) << row.json.substr(0, 60);
            EXPECT_EQ(std::get<QuotaError>(parsed).message, row.error) << row.json.substr(0, 60);
        }
    }
}

TEST(QuotaParsers, ClaudeLinesGiveWindowsInLineOrder) {
    vorna::test::ScopedVariable zone("TZ", "Europe/Paris");
    const Date now = parsersParis(1, 15, 9);
    struct Row {
        std::string line;
        std::optional<AIQuota::Window> window;
    };
    // The lines tell what is used, the windows what is left: 12% used gives 88. 12.5% gives 87
    // here, while parseCodex makes 88 of the same number. A scope is taken only from brackets
    // before the colon, and "all models" in any case means none. The label's case and the "%"
    // directly after ASCII digits are required. 120% is limited to 0 left, but 500 nines overflow
    // a double and give no window.
    const Row rows[] = {
        {"Current session: 12% used, resets 3pm (Europe/Paris)",
         AIQuota::Window{Kind::fiveHour, std::nullopt, 88, parsersParis(1, 15, 15)}},
        {"  Current week (all models): 40% used", AIQuota::Window{Kind::week, std::nullopt, 60, std::nullopt}},
        {"Current week (Model A): 5% used", AIQuota::Window{Kind::week, "Model A", 95, std::nullopt}},
        {"Current week (All Models): 3% used", AIQuota::Window{Kind::week, std::nullopt, 97, std::nullopt}},
        {"Current week: 3% used (Model A)", AIQuota::Window{Kind::week, std::nullopt, 97, std::nullopt}},
        {"Current session: 12.5% used", AIQuota::Window{Kind::fiveHour, std::nullopt, 87, std::nullopt}},
        {"Current session: 120% used", AIQuota::Window{Kind::fiveHour, std::nullopt, 0, std::nullopt}},
        {"Current week: 0% used", AIQuota::Window{Kind::week, std::nullopt, 100, std::nullopt}},
        {"Current Session: ١٢% used", std::nullopt},
        {"Current session: 12 % used", std::nullopt},
        {"Current session: 12% left", std::nullopt},
        {"current session: 12% used", std::nullopt},
        {"Current month: 12% used", std::nullopt},
        {"Current session 12% used", std::nullopt},
        {"Current session: 1.2.3% used", std::nullopt},
        {"Current session: .% used", std::nullopt},
        // The run before "%" holds digits and points only: "400" here.
        {"Current session: 1e400% used", AIQuota::Window{Kind::fiveHour, std::nullopt, 0, std::nullopt}},
        {"Current session: nan% used", std::nullopt},
        {"Current session: " + std::string(500, '9') + "% used", std::nullopt},
    };
    // The empty list stands for a refused line: with no other line in the text, parseClaude
    // returns an error, which parsersWindows turns into no windows.
    for (const auto& row : rows) {
        const auto windows = parsersWindows(AIQuota::parseClaude(row.line, now));
        if (row.window) {
            EXPECT_EQ(windows, std::vector{*row.window}) << row.line;
        } else {
            EXPECT_TRUE(windows.empty()) << row.line;
        }
    }
    // Both CRLF and the Unicode line separator U+2028 end a line. The two week lines stay separate
    // windows, with no merging by id.
    const std::string twoBreaks = "Current week: 10% used\r\nCurrent week: 20% used\u2028Current session: 1% used";
    const auto windows = parsersWindows(AIQuota::parseClaude(twoBreaks, now));
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].remaining, 90);
    EXPECT_EQ(windows[1].remaining, 80);
    EXPECT_EQ(windows[2].kind, Kind::fiveHour);
    // Text without a single usage line is an error rather than an empty list, so callers can tell
    // it from a real reading.
    EXPECT_EQ(parsersError(AIQuota::parseClaude("Usage\nnothing here\n", now)), "no usage lines in the answer");
    EXPECT_EQ(parsersError(AIQuota::parseClaude("", now)), "no usage lines in the answer");
}

TEST(QuotaParsers, ResetDatesInTheSystemZoneOrTheNamedOne) {
    // Times that name no zone are read in the system zone, so it must be fixed for the expected
    // dates to hold on every machine.
    vorna::test::ScopedVariable zone("TZ", "Europe/Paris");
    const Date now = parsersParis(1, 15, 9);
    struct Row {
        const char* text;
        std::optional<Date> date;
    };
    // A bare time means its next occurrence: at nine, 3pm is today but 8am is tomorrow. A date
    // just past is kept, as with Jan 14, while Jan 10 moves on to 2027. The zone decides what has
    // passed: nine in Paris is 17:00 in Tokyo, so 3pm there is the next day. An unknown zone falls
    // back to the system one. 13pm stays 13:00, 24:00 is the coming midnight, unreadable minutes
    // count as zero and seconds are dropped.
    const Row rows[] = {
        {"3pm (Europe/Paris)", parsersParis(1, 15, 15)},
        {"8am (Europe/Paris)", parsersParis(1, 16, 8)},
        {"Jan 20 at 10:30am (Europe/Paris)", parsersParis(1, 20, 10, 30)},
        {"Jan 14 at 10am", parsersParis(1, 14, 10)},
        {"Jan 10 at 10am", parsersParis(1, 10, 10, 0, 2027)},
        {"January 20, at 3pm", parsersParis(1, 20, 15)},
        {"Monday at 3pm", std::nullopt},
        {"Foo 20 at 3pm", std::nullopt},
        {"Jan x at 3pm", std::nullopt},
        {"Jan 99999999999 at 3pm", std::nullopt},
        {"3 pm", parsersParis(1, 15, 15)},
        {"3pm (Asia/Tokyo)", *vorna::Calendar("Asia/Tokyo", "en_US").date(2026, 1, 16, 15)},
        {"3pm (Nowhere/Atlantis)", parsersParis(1, 15, 15)},
        {"13pm", parsersParis(1, 15, 13)},
        {"12am", parsersParis(1, 16, 0)},
        {"12pm", parsersParis(1, 15, 12)},
        {"24:00", parsersParis(1, 16, 0)},
        {"25:00", std::nullopt},
        {"99", std::nullopt},
        {"10:xx", parsersParis(1, 15, 10)},
        {"10:05:59", parsersParis(1, 15, 10, 5)},
        {"pm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AIQuota::resetDate(row.text, now), row.date) << row.text;
    }
}

TEST(QuotaParsers, AgyLinesGiveOverallThenScopedWindows) {
    // Fields are separated by tabs: model, limit, percent left and an optional reset time. A line
    // is skipped if it has too few fields, lacks the percent sign or the word "remaining", or
    // names neither a five-hour nor a weekly limit. Spaces around the percent are allowed.
    const std::string text =
        "Model A\tFive hour limit remaining\t45%\t2026-01-15T14:00:00Z\n"
        "Model A\tWeekly limit remaining\t45.5%\n"
        "Model B\t5 hour Remaining\t 10% \t1970-01-01T00:00:00Z\n"
        "Model B\tweek remaining\t10%\t2026-01-15T14:00:00.5Z\n"
        "two\tfields\n"
        "Model A\tFive hour limit remaining\t45\n"
        "Model A\tFive hour limit\t45%\n"
        "Model A\tDaily remaining\t45%\n"
        "Model A\tweek remaining\tnan%\n"
        "Model A\tweek remaining\t1e400%\n"
        "Model A\tweek remaining\t -3%\n"
        "Model C\tweek remaining\t250%\n";
    const auto windows = parsersWindows(AIQuota::parseAgy(text));
    // Model A, first in the text, gets windows without a scope; the others carry their model's
    // name. Line order is kept, so the late 0 from "-3%" stays behind Model B. 45.5 rounds to 46
    // and 250 is limited to 100. A 1970 reset time counts as none, and one with fractional seconds
    // isn't read.
    const std::vector<AIQuota::Window> expected{
        {Kind::fiveHour, std::nullopt, 45, Date{1768485600}},
        {Kind::week, std::nullopt, 46, std::nullopt},
        {Kind::fiveHour, "Model B", 10, std::nullopt},
        {Kind::week, "Model B", 10, std::nullopt},
        {Kind::week, std::nullopt, 0, std::nullopt},
        {Kind::week, "Model C", 100, std::nullopt},
    };
    EXPECT_EQ(windows, expected);
    // Three fields are not enough by themselves; without a recognised limit the answer is an
    // error.
    EXPECT_EQ(parsersError(AIQuota::parseAgy("a\tb\tc\n\n")), "no limit lines in the answer");
}

TEST(QuotaParsers, CodexTakesTheNewestLineWithLimits) {
    // Builds one log line around the given limits. The extra text goes in before the payload and
    // must bring its own leading comma; passing an empty one leaves the timestamp out.
    const auto line = [](std::string limits, std::string extra = R"(,"timestamp":"2026-01-15T08:00:00.250Z")") {
        return R"({"type":"event")" + extra + R"(,"payload":{"rate_limits":)" + limits + "}}";
    };
    const std::string older = line(R"({"primary":{"used_percent":1,"window_minutes":300}})");
    // The two lengths sit on either side of the boundary: up to 600 minutes counts as the
    // five-hour window, 601 already as the week.
    const std::string newer =
        line(R"({"primary":{"used_percent":12.5,"window_minutes":600,"resets_at":1768485600.5},)"
             R"("secondary":{"used_percent":30,"window_minutes":601}})");
    // The last line is cut off, as in a log still being written, and is skipped. The next one up
    // wins: 12.5 used gives 88 left, where the older line would give 99.
    auto reading = AIQuota::parseCodex(older + "\n" + newer + "\n{\"cut\":");
    ASSERT_TRUE(reading);
    const std::vector<AIQuota::Window> expected{{Kind::fiveHour, std::nullopt, 88, Date{1768485600.5}},
                                                {Kind::week, std::nullopt, 70, std::nullopt}};
    EXPECT_EQ(reading->windows, expected);
    EXPECT_EQ(reading->at, Date{1768464000.25});

    const std::string noMinutes = line(R"({"primary":{"used_percent":1},"secondary":{"used_percent":2}})");
    const std::string noPayload = R"({"rate_limits":{"primary":{"used_percent":1,"window_minutes":300}}})";
    const std::string huge = line(R"({"primary":{"used_percent":1e300,"window_minutes":10080}})");
    // None of the three later lines yields a window: one lacks the window lengths, one has its
    // limits outside the payload, and one has an absurdly large percentage. The search goes on
    // back to the older line, whose 1% used gives 99.
    reading = AIQuota::parseCodex(older + "\n" + noMinutes + "\n" + noPayload + "\n" + huge + "\n");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->windows, std::vector<AIQuota::Window>({{Kind::fiveHour, std::nullopt, 99, std::nullopt}}));

    // Reads back only the time of a line whose limits are fine. A numeric, malformed or missing
    // timestamp leaves the time empty but doesn't cost the reading.
    const auto stamped = [&](std::string extra) {
        return AIQuota::parseCodex(line(R"({"primary":{"used_percent":1,"window_minutes":300}})", extra))->at;
    };
    EXPECT_EQ(stamped(R"(,"timestamp":"2026-01-15T08:00:00Z")"), Date{1768464000});
    EXPECT_EQ(stamped(R"(,"timestamp":1768464000)"), std::nullopt);
    EXPECT_EQ(stamped(R"(,"timestamp":"2026-01-15 08:00")"), std::nullopt);
    EXPECT_EQ(stamped(""), std::nullopt);

    EXPECT_FALSE(AIQuota::parseCodex(""));
    // The explicit length of 18 keeps the bytes after the embedded zero; built from the plain
    // literal, the string would end there. The line mentions rate_limits but isn't valid JSON, so
    // there is no reading.
    EXPECT_FALSE(AIQuota::parseCodex(std::string("{\"rate_limits\"\0\xff}\n", 18)));
    // Limits given as an array instead of an object yield no reading.
    EXPECT_FALSE(AIQuota::parseCodex(line(R"([])")));
}

}  // namespace
