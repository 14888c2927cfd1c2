// CommandTable: the check every entry of rureredo's table passes, and how the table treats modes and entries
// that break its rules.
#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/ParseMessages.h"
#include "Vorna_CLI/commands/Areas.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vorna::cli;

// A setup that declares no options of its own, so a fault reported for an entry using it comes
// from the entry's path, summary or synopsis.
Handler doNothing(CLI::App&) {
    return [](const Call&) { return 0; };
}

TEST(CommandTable, EveryEntryOfRureredoHasASummaryASynopsisAndJsonWhenItReads) {
    const CommandTable table(Areas::all);
    // Comparing with an empty list, not just asking whether the list is empty, makes a failure
    // print the faults themselves.
    EXPECT_EQ(table.faults(), std::vector<std::string>{});
    for (const Command& command : table.commands()) {
        SCOPED_TRACE(command.synopsis);
        // Only reads must offer --json; actions and modes are passed over.
        if (command.kind != Kind::read) continue;
        const auto parameters = table.parameters(command);
        EXPECT_TRUE(std::any_of(parameters.begin(), parameters.end(),
                                [](const Parameter& parameter) { return parameter.name == "--json"; }));
    }
}

// Each entry breaks one rule and keeps the others, so five entries give five faults. A new rule in
// the check may add faults here, and an entry added below needs its line in the expected list.
TEST(CommandTable, TheCheckNamesEachEntryThatBreaksTheRules) {
    const CommandTable table({[](CommandTable& faulty) {
        faulty.add({.path = {"quiet"}, .kind = Kind::action, .synopsis = "quiet", .setup = doNothing});
        // The missing synopsis must give one fault only, not a second one for failing to begin
        // with "bare".
        faulty.add({.path = {"bare"}, .kind = Kind::read, .summary = "Reads.", .setup = doNothing});
        faulty.add({.path = {"short"},
                    .kind = Kind::read,
                    .summary = "Leaves out its option.",
                    .synopsis = "short [--json]",
                    .setup = [](CLI::App& app) -> Handler {
                        // CLI11 keeps a reference to the variable and writes to it when it parses,
                        // after this setup has returned. The handler's copy of the pointer keeps
                        // the int alive until then.
                        auto count = std::make_shared<int>();
                        app.add_option("--count", *count, "How many.")->type_name("N");
                        return [count](const Call&) { return 0; };
                    }});
        faulty.add({.path = {"wrong"}, .kind = Kind::read, .summary = "Misnamed.", .synopsis = "right [--json]",
                    .setup = doNothing});
        // The synopsis names both options, so the wording of a default is all that is left to
        // fault. "(default 5)" lacks the colon and is reported; "(default: 3)" has the accepted
        // form and is not.
        faulty.add({.path = {"wait"},
                    .kind = Kind::action,
                    .summary = "Waits.",
                    .synopsis = "wait [--for SECONDS] [--tries N]",
                    .setup = [](CLI::App& app) -> Handler {
                        auto seconds = std::make_shared<int>();
                        app.add_option("--for", *seconds, "How long (default 5).")->type_name("SECONDS");
                        app.add_option("--tries", *seconds, "How often (default: 3).")->type_name("N");
                        return [seconds](const Call&) { return 0; };
                    }});
    }});
    // The faults are expected in the order the entries were added.
    EXPECT_EQ(table.faults(), (std::vector<std::string>{"'quiet' has no summary", "'bare' has no synopsis",
                                                        "'short''s synopsis leaves out --count",
                                                        "'wrong''s synopsis does not begin with its words",
                                                        "'wait''s --for gives its default other than as \"(default: …)\""}));
}

TEST(CommandTable, RefusesEntriesThatCannotBeReached) {
    CommandTable table(std::vector<CommandTable::Registration>{});
    // This entry has to go in first: two of the refusals below depend on "queue" being taken.
    table.add({.path = {"queue"}, .kind = Kind::read, .summary = "s", .synopsis = "queue", .setup = doNothing});
    // In turn: a path whose first word, "disk", the table does not have, a path already taken, a
    // mode placed beneath "queue", and no path at all.
    for (const Command& command : {Command{.path = {"disk", "scan"}, .kind = Kind::action, .setup = doNothing},
                                   Command{.path = {"queue"}, .kind = Kind::action, .setup = doNothing},
                                   Command{.path = {"queue", "hook"}, .kind = Kind::mode, .setup = doNothing},
                                   Command{.path = {}, .kind = Kind::read, .setup = doNothing}}) {
        EXPECT_THROW(table.add(command), std::logic_error);
    }
    // A refused entry leaves nothing behind: "queue" is still the only command.
    EXPECT_EQ(table.commands().size(), 1u);
}

TEST(CommandTable, AModeTakesEveryWordAfterItAndKeepsItsOwnStatus) {
    CommandTable table(std::vector<CommandTable::Registration>{});
    std::vector<std::string> handed;
    table.add({.path = {"hook"},
               .kind = Kind::mode,
               .summary = "Answers a peer.",
               .synopsis = "hook",
               .setup = [&handed](CLI::App&) -> Handler {
                   // The handler writes to the test's own variable, which shows what words the
                   // table passed on.
                   return [&handed](const Call& call) {
                       handed = call.words;
                       return 3;
                   };
               }});
    // A peer may name its mode as an option.
    table.add({.path = {"--peer-hook"},
               .kind = Kind::mode,
               .summary = "Answers another peer.",
               .synopsis = "--peer-hook",
               .setup = [&handed](CLI::App&) -> Handler {
                   return [&handed](const Call& call) {
                       handed = call.words;
                       return 4;
                   };
               }});
    // The first list holds words an option parser would normally act on or swallow, such as --help
    // and "--"; the second is empty. Both must arrive as they are.
    for (const auto& words : {std::vector<std::string>{"--help", "extra", "--", "-h"}, {}}) {
        for (const auto& [mode, status] : {std::pair<std::string, int>{"hook", 3}, {"--peer-hook", 4}}) {
            // Without this reset, a handler that never ran could pass on words left from an
            // earlier round, or on the empty list.
            handed = {"unchanged"};
            std::vector<std::string> line = {mode};
            line.insert(line.end(), words.begin(), words.end());
            // The two modes return different nonzero statuses, so the result also tells which
            // handler ran.
            EXPECT_EQ(table.run(line), status);
            // The mode's own word is not handed over: "hook --help extra -- -h" arrives as the
            // four words after "hook".
            EXPECT_EQ(handed, words);
        }
    }
    EXPECT_EQ(table.faults(), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST(ParseMessages, CLI11sWordsBecomeTheProjects) {
    // Each pair is a message and its expected rewording. Range limits lose their trailing zeros
    // (12.250000 becomes 12.25), and a set's last choice is joined with "or". The last two
    // messages must come through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"--rpm: Value 10 not in range 30.000000 to 90.000000", "--rpm: 30 to 90, not 10"},
        {"ROOT: Value abc not in range 2 to 2147483647", "ROOT: 2 to 2147483647, not abc"},
        {"--boost: Value 9 not in range 0.500000 to 12.250000", "--boost: 0.5 to 12.25, not 9"},
        {"WHERE: sideways not in {first,up,down,last}", "WHERE: first, up, down or last, not sideways"},
        {"--hot-preset: auto not in {boost,max}", "--hot-preset: boost or max, not auto"},
        {"--lease: 1 required SECONDS missing", "--lease needs a value (SECONDS)"},
        {"Could not convert: --processes = x", "--processes: x is no value it takes"},
        {"ID is required", "ID is required"},
        {"--timeout: takes a number of seconds from 0 up, not '-1'", "--timeout: takes a number of seconds from 0 up, not '-1'"},
    };
    for (const auto& [message, reworded] : cases) EXPECT_EQ(ParseMessages::reworded(message), reworded) << message;
}

}  // namespace
