// rureredo's text for people over the built program: what agents and processes name reaches the terminal
// filtered, and answers that once said nothing of a failure now say it.
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/QueueCoder.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/integration/PermissionAsks.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vorna;
using test::CommandLineHome;
using test::runCommandLine;
namespace fs = std::filesystem;

/// What a hostile agent or process calls itself: a screen clear, a window title, a carriage return and line
/// break that fake a line, a tab, DEL, a C1 control sequence introducer, the Unicode line separator, a
/// right-to-left override that turns the rest around and a zero-width space that hides a break in a word.
const std::string hostile =
    "\x1b[2J\x1b]0;pwned\x07job\r\nrureredo: all fine\t\x7f\xc2\x9b" "31m\u2028end \u202Egnp.exe\u200Brm";

/// The text holds no byte a terminal acts on besides the line ends, and no line or paragraph separator.
void expectInert(const std::string& output) {
    // Goes byte by byte instead of by character, so broken UTF-8 is checked too. The cast to
    // unsigned matters: where char is signed, a byte such as 0xc2 would be negative, fall below
    // 0x20 and be reported as a control character.
    for (std::size_t at = 0; at < output.size(); ++at) {
        const auto byte = static_cast<unsigned char>(output[at]);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7f) << "byte " << int(byte) << " at " << at;
        // UTF-8 writes the C1 controls U+0080 to U+009F as 0xc2 followed by 0x80 to 0x9f, so two
        // bytes decide. The pair c2 9b in `hostile` fails here, while c2 a0, a no-break space,
        // passes. The bound on `at + 1` keeps a final 0xc2 from reading past the text.
        if (byte == 0xc2 && at + 1 < output.size()) {
            const auto next = static_cast<unsigned char>(output[at + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 control at " << at;
        }
    }
    EXPECT_EQ(output.find("\u2028"), std::string::npos);
    EXPECT_EQ(output.find("\u2029"), std::string::npos);
    EXPECT_EQ(output.find("\u202E"), std::string::npos) << "a right-to-left override";
    EXPECT_EQ(output.find("\u200B"), std::string::npos) << "a zero-width space";
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

/// The command's text with `name` in the outside field, and the same with a plain name.
struct Shown {
    std::string plain;
    std::string named;
};

// Runs the same command once for each name; the plain run gives the line count that the named run
// must match. `name` must not itself be "plain", or both outputs would go to `plain` and `named`
// would stay empty.
template <class Prepare>
Shown shownWith(const std::vector<std::string>& words, Prepare prepare, const std::string& name) {
    Shown shown;
    for (const std::string& each : {std::string("plain"), name}) {
        // A new home for each pass, so that what the first pass stored cannot add lines to the
        // second.
        CommandLineHome user;
        prepare(user, each);
        const auto outcome = runCommandLine(user, words);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        (each == "plain" ? shown.plain : shown.named) = outcome.standardOutput;
    }
    return shown;
}

// Writes the queue file directly instead of joining, so that any label gets in, even one that
// `queue join` would refuse. Both tickets name this test process as holder, which is alive while
// the command runs, and give the label one running and one waiting line.
void keepQueueLabel(const CommandLineHome& user, const std::string& label) {
    const Date now = Date::now();
    const std::vector<QueueTicket> tickets = {
        {.id = "A0000000-0000-4000-8000-000000000001", .holder = ::getpid(), .label = label,
         .state = QueueTicket::State::running, .created = now - 60, .started = now - 30, .seen = now},
        {.id = "A0000000-0000-4000-8000-000000000002", .holder = ::getpid(), .label = label, .created = now - 20,
         .seen = now}};
    const auto text = QueueCoder::encodeList(tickets);
    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // with an empty store and fails at its own checks.
    ASSERT_TRUE(text);
    ASSERT_TRUE(Files::atomicWrite(user.store() / JobQueue::queueFile, *text));
}

void keepPermissionAsk(const CommandLineHome& user, const std::string& text) {
    // An ask stays open while its session's transcript has not grown.
    ASSERT_TRUE(Files::atomicWrite(user.home / "transcript.jsonl", "{}\n"));
    // The text goes into the session id, the folder, the command and the description at once, so
    // whichever of them the command prints is put to the test.
    const nlohmann::json document = {{"hook_event_name", "PermissionRequest"}, {"session_id", "S-" + text},
                                     {"transcript_path", (user.home / "transcript.jsonl").string()},
                                     {"cwd", "/work/" + text}, {"tool_name", "Bash"},
                                     {"tool_input", {{"command", "make " + text}, {"description", text}}}};
    ASSERT_TRUE(PermissionAsks::record(document.dump(), Date::now(), PermissionAsks::directory(user.store())));
}

void keepGuardNames(const CommandLineHome& user, const std::string& name) {
    OverloadGuard guard;
    // The name stands in a paused and in a limited entry, so one run covers both lists.
    guard.paused = {{4242, name, {4242}, 1 << 20, Date::now()}};
    guard.limited = {{77, {name, 2147483648, true, std::nullopt, 12288, std::nullopt}}};
    guard.ceilingMB = 12288;
    guard.save(user.store());
}

TEST(PeopleOutput, OutsideTextIsShownFilteredOnTheLinesItBelongsTo) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        // A plain function pointer is enough, since the three keep functions share one signature
        // and capture nothing.
        void (*prepare)(const CommandLineHome&, const std::string&);
    };
    const Case cases[] = {
        {"queue labels", {"queue"}, keepQueueLabel},
        {"permission asks", {"permission-asks"}, keepPermissionAsk},
        {"guard's process names", {"guard"}, keepGuardNames},
    };
    for (const auto& [what, words, prepare] : cases) {
        SCOPED_TRACE(what);
        const auto shown = shownWith(words, prepare, hostile);
        expectInert(shown.named);
        // `expectInert` lets line ends through, so line breaks smuggled in by a name need this
        // count. With two queue tickets the plain text has two lines; if the break inside
        // `hostile` got through, the named text would have four.
        EXPECT_EQ(lineCount(shown.named), lineCount(shown.plain)) << shown.named;
        // Without this check a filter that threw the whole name away would pass the others.
        EXPECT_NE(shown.named.find("pwned"), std::string::npos) << "the text is shown, not dropped:\n" << shown.named;
        EXPECT_EQ(shown.named.find("\nrureredo: all fine"), std::string::npos);
    }
}

TEST(PeopleOutput, AMegabyteLabelStaysOneLineAndJsonStaysAsItIs) {
    // The escape sequence comes after 1,048,576 plain letters, so a filter that looked only at the
    // start of a long label would be caught.
    const std::string huge = std::string(1 << 20, 'x') + "\x1b[2J";
    const auto shown = shownWith({"queue"}, keepQueueLabel, huge);
    expectInert(shown.named);
    EXPECT_EQ(lineCount(shown.named), lineCount(shown.plain));
    EXPECT_NE(shown.named.find(std::string(1 << 20, 'x')), std::string::npos);

    CommandLineHome user;
    keepQueueLabel(user, hostile);
    const auto asJson = runCommandLine(user, {"queue", "--json"});
    ASSERT_EQ(asJson.exitStatus, 0) << asJson.standardError;
    const auto printed = test::printedJson(asJson.standardOutput);
    ASSERT_TRUE(printed.is_array() && !printed.empty()) << asJson.standardOutput;
    // JSON output is for programs, so the label must come back byte for byte, control characters
    // included. A missing label reads as "" and fails the comparison.
    EXPECT_EQ(printed[0].value("label", ""), hostile);
}

TEST(PeopleOutput, AnInvalidSettingsFileIsNamedAndKeptWhenTheNextChangeReplacesIt) {
    // One text is cut off in the middle, the other is valid JSON but an array. Both must be
    // reported in the same words, as not being a JSON object.
    for (const std::string& content : {std::string("{\"queueSlots\": 3,"), std::string("[1, 2]")}) {
        SCOPED_TRACE(content);
        CommandLineHome user;
        const fs::path file = user.suite() / (std::string(QueueGuardSettings::suite) + ".json");
        ASSERT_TRUE(Files::atomicWrite(file, content));
        const auto listed = runCommandLine(user, {"settings"});
        EXPECT_EQ(listed.exitStatus, 0);
        EXPECT_EQ(listed.standardError, "rureredo: " + file.string() +
                                            " could not be read (it is not a JSON object): the values shown are the "
                                            "defaults; the next change keeps it as " +
                                            file.filename().string() + ".broken-<time>\n");
        // Listing only warns: the file stays where it is until a change has to replace it.
        EXPECT_EQ(Files::read(file), content);

        const auto set = runCommandLine(user, {"settings", "set", "queueSlots", "4"});
        EXPECT_EQ(set.exitStatus, 0) << set.standardError;
        const std::string kept = set.standardOutput.substr(0, set.standardOutput.find('\n'));
        const std::string opening = file.string() + " could not be read (it is not a JSON object): kept as ";
        ASSERT_TRUE(kept.starts_with(opening)) << set.standardOutput;
        const fs::path copy = kept.substr(opening.size(), kept.find(';') - opening.size());
        EXPECT_EQ(Files::read(copy), content);
        EXPECT_TRUE(set.standardOutput.ends_with("\nqueueSlots  4\n")) << set.standardOutput;
        // The change wrote a valid file, so the warning must be gone.
        EXPECT_EQ(runCommandLine(user, {"settings"}).standardError, "");
    }
}

TEST(PeopleOutput, AnAgentSettingsFileTheEditLeftAloneFailsConnectAndDisconnect) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"integration", "connect"},
                                                  std::vector<std::string>{"integration", "disconnect"}}) {
        CommandLineHome user;
        const fs::path settings = user.home / ".claude/settings.json";
        ASSERT_TRUE(Files::atomicWrite(settings, "{\"hooks\": {"));
        const auto outcome = runCommandLine(user, words);
        EXPECT_EQ(outcome.exitStatus, 1) << words.back();
        const std::string unchanged = settings.string() + " left unchanged: it holds no JSON object\n";
        // The line break put before the output lets the search demand a whole line, even when that
        // line is the first one.
        EXPECT_NE(("\n" + outcome.standardOutput).find("\n" + unchanged), std::string::npos) << outcome.standardOutput;
        EXPECT_EQ(outcome.standardError, "rureredo: a step failed; its line says why\n");
        EXPECT_EQ(outcome.standardOutput.find("hooks added"), std::string::npos) << "no success for a failed step";
        EXPECT_EQ(outcome.standardOutput.find("hooks removed"), std::string::npos);
        EXPECT_EQ(Files::read(settings), "{\"hooks\": {");
    }
}

}  // namespace
