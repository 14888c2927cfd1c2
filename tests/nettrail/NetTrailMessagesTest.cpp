// NetTrailMessages: settings file, message lines, command lines, the collapse key and the alert texts.
#include "VornaCore/nettrail/NetTrailMessages.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <set>

namespace trail_messages_test {

using namespace vorna;

// Pins down the texts that settings, messages, commands and alerts are turned into, mostly by
// comparing whole strings. What is written is also read back, so the writing and parsing sides
// must agree. Malformed input has to give the defaults or no value, never a half-filled one. This
// date falls on a whole second, which lets it survive the written form unchanged.
const Date march1 = Date::fromSince1970(1'740'819'600);  // 2025-03-01T09:00:00Z

TEST(NetTrailSettings, DefaultsUnlessTheWholeFileReads) {
    test::TempFolder store;
    const NetTrailSettings defaults;
    EXPECT_EQ(NetTrailSettings::load(store.path()), defaults);
    EXPECT_FALSE(defaults.enabled);
    EXPECT_TRUE(defaults.notifyMac);
    EXPECT_FALSE(defaults.enabledAt);

    const auto file = NetTrailSettings::url(store.path());
    EXPECT_EQ(file, store / "nettrail/settings.json");
    // Most of these set enabled to true, yet it must stay false: a missing notifyMac, a wrong type
    // or an unreadable date discards the whole file, including the fields that were fine.
    for (const char* text : {R"({"enabled":true})", R"({"enabled":true,"notifyMac":"yes"})",
                             R"({"enabled":true,"notifyMac":false,"enabledAt":"soon"})", "[]", "not json"}) {
        ASSERT_TRUE(Files::atomicWrite(file, text));
        EXPECT_EQ(NetTrailSettings::load(store.path()), defaults) << text;
    }

    NetTrailSettings settings{true, false, std::nullopt};
    settings.save(store.path());
    // An empty enabledAt is left out and not written as null. The comparison is on the exact text,
    // so key order and spacing count too.
    EXPECT_EQ(Files::read(file), R"({"enabled":true,"notifyMac":false})");
    settings.enabledAt = march1;
    settings.save(store.path());
    EXPECT_EQ(Files::read(file), R"({"enabled":true,"enabledAt":"2025-03-01T09:00:00Z","notifyMac":false})");
    EXPECT_EQ(NetTrailSettings::load(store.path()), settings);
}

TEST(NetTrailMessage, LinesInTheTrailsCoder) {
    EXPECT_EQ((NetTrailMessage{NetTrailMessage::Kind::ready, {}, {}, {}}).line(), R"({"type":"ready"})");

    // The half second is there to be lost: dates are written in whole seconds. The empty last
    // field of the alert leaves no key in the line.
    NetTrailMessage message{NetTrailMessage::Kind::alert, {},
                            NetTrailAlert{march1 + 0.5, "claude-42-99", "claude", "Example", 64500, {}},
                            std::vector<std::string>{"Example"}};
    const std::string line = message.line();
    EXPECT_EQ(line, R"({"alert":{"agent":"claude","asn":64500,"date":"2025-03-01T09:00:00Z","owner":"Example",)"
                    R"("session":"claude-42-99"},"owners":["Example"],"type":"alert"})");
    // Drops the half second from the original as well; otherwise the parsed message could not
    // equal it.
    message.alert->date = march1;
    EXPECT_EQ(NetTrailMessage::parse(line), message);

    NetTrailHealth health(march1);
    health.detail = {"a/b"};
    const NetTrailMessage healthMessage{NetTrailMessage::Kind::health, health, {}, {}};
    EXPECT_EQ(NetTrailMessage::parse(healthMessage.line()), healthMessage);
    // JSON has no infinity, so line() gives an empty string and not a line that the other side
    // could not read.
    health.coverage = std::numeric_limits<double>::infinity();
    EXPECT_EQ((NetTrailMessage{NetTrailMessage::Kind::health, health, {}, {}}).line(), "");
}

TEST(NetTrailMessage, UnreadableLinesGiveNone) {
    // Besides wrong types and missing keys, this covers two objects on one line and two lines of
    // 1'048'576 characters. The one made of opening brackets would nest that deep, and must be
    // refused without exhausting the stack.
    for (const std::string& line : {std::string(), std::string("{}"), std::string(R"({"type":"hello"})"),
                                   std::string(R"({"type":"alert","owners":"Example"})"),
                                   std::string(R"({"type":"health","health":{"collector":"ok"}})"),
                                   std::string(R"({"type":"ready"} {"type":"ready"})"), std::string(1 << 20, 'x'),
                                   std::string(1 << 20, '[')}) {
        EXPECT_FALSE(NetTrailMessage::parse(line)) << line.substr(0, 60);
    }
    // Unknown keys are ignored and a null counts as absent, so neither makes the message
    // unreadable.
    EXPECT_EQ(NetTrailMessage::parse(R"({"type":"tampered","extra":1,"owners":null})"),
              (NetTrailMessage{NetTrailMessage::Kind::tampered, {}, {}, {}}));
}

TEST(NetTrailCommand, LineTable) {
    using Kind = NetTrailCommand::Kind;
    // Blanks around a bare command are dropped, but case matters and extra words are refused.
    // Exactly one space separates a command from its owner, and the rest is kept: "unexpect  x"
    // with two spaces gives " x". An owner that is empty or blank makes the line invalid.
    const std::vector<std::pair<std::string, std::optional<NetTrailCommand>>> cases = {
        {"  reload\n", NetTrailCommand{Kind::reload, {}}},
        {"Reload", std::nullopt},
        {"selftest", NetTrailCommand{Kind::selfTest, {}}},
        {"selftest now", std::nullopt},
        {"restart-learning", NetTrailCommand{Kind::restartLearning, {}}},
        {"expect x", NetTrailCommand{Kind::expect, "x"}},
        {"expect Amazon.com, Inc.", NetTrailCommand{Kind::expect, "Amazon.com, Inc."}},
        {"expect", std::nullopt},
        {"expect ", std::nullopt},
        {"expect  \t ", std::nullopt},
        {"unexpect  x", NetTrailCommand{Kind::unexpect, " x"}},
        {"unexpect ", std::nullopt},
        {"unexpect x", NetTrailCommand{Kind::unexpect, "x"}},
        {"expect Яндекс", NetTrailCommand{Kind::expect, "Яндекс"}},
        {"    ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, command] : cases) EXPECT_EQ(NetTrailCommand::parse(line), command) << line;
    const NetTrailCommand expect{Kind::expect, "x"};
    EXPECT_EQ(expect.line(), "expect x");
    // Parsing must undo line(), so a command survives being passed on as text.
    EXPECT_EQ(NetTrailCommand::parse(expect.line()), expect);
    EXPECT_EQ((NetTrailCommand{Kind::restartLearning, {}}).line(), "restart-learning");
}

TEST(NetTrailText, CollapseKeysAreFresh) {
    std::set<char> letters;
    std::set<std::string> keys;
    for (int draw = 0; draw < 2'000; ++draw) {
        const std::string key = NetTrailText::collapseKey();
        // Two fixed letters and 14 drawn ones make up the 16 characters.
        ASSERT_EQ(key.size(), 16u);
        ASSERT_TRUE(key.starts_with("nt"));
        for (const char c : key.substr(2)) {
            ASSERT_TRUE(c >= 'a' && c <= 'z') << key;
            letters.insert(c);
        }
        keys.insert(key);
    }
    // 2'000 keys give 28'000 drawn letters, so a missing letter points to a wrong range and not to
    // bad luck.
    EXPECT_EQ(letters.size(), 26u);
    // With 26 to the 14th power possible keys, a repeat among 2'000 is practically ruled out if
    // the draws are independent.
    EXPECT_EQ(keys.size(), 2'000u);
}

TEST(NetTrailText, AlertTextsPerLanguage) {
    const NetTrailAlert named{march1, "claude-42-99", "claude", "Example", 64500, "api.example.com"};
    // Has neither a number nor a host name, so its body must come out without the parentheses.
    const NetTrailAlert agy{march1, "agy-1-2", "agy", "Other", {}, {}};
    struct Case {
        const NetTrailAlert* alert;
        const char* language;
        const char* title;
        const char* body;
    };
    // The language must match as a whole: "ru" gives Russian, while "ru-RU" gets English, as does
    // an empty language.
    const std::vector<Case> cases = {
        {&named, "en", "Claude: new network owner",
         "A Claude session reached Example (api.example.com) for the first time. No AI session went there before."},
        {&agy, "", "Antigravity: new network owner",
         "A Antigravity session reached Other for the first time. No AI session went there before."},
        {&named, "ru-RU", "Claude: new network owner",
         "A Claude session reached Example (api.example.com) for the first time. No AI session went there before."},
        {&named, "ru", "Claude: новый владелец сети",
         "Сессия Claude впервые обратилась к Example (api.example.com). Раньше ни одна ИИ-сессия туда не ходила."},
        {&agy, "he", "Antigravity: בעל רשת חדש", "סשן Antigravity פנה לראשונה אל Other. אף סשן AI לא פנה לשם קודם."},
    };
    for (const auto& c : cases) {
        // The alert holds the agent's short id, and the text must show its display name in both
        // title and body.
        const auto text = NetTrailText::alert(*c.alert, c.language);
        EXPECT_EQ(text.title, c.title) << c.language;
        EXPECT_EQ(text.body, c.body) << c.language;
    }
}

}  // namespace trail_messages_test
