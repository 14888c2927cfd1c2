// Completion: the bash completion of rureredo, sourced into a plain bash and asked as the shell asks it.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/docs/Completion.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// The path inside the build folder mirrors where bash-completion looks for a command's script: a
// file named after the command under `share/bash-completion/completions`.
fs::path builtCompletion() {
    return test::builtFolder() / "share/bash-completion/completions/rureredo";
}

/// What the completion of `script` offers for the command line `line`, the cursor at its end.
std::vector<std::string> offered(const fs::path& script, const std::string& line) {
    // Bash runs this text with the script as `$1` and the line as `$2`. `read` drops a trailing
    // blank, so an empty word is added for it: "rureredo re" gives two words with the cursor on
    // word 1, "rureredo requests " three with the cursor on an empty word 2. The function's name
    // is cut out of what `complete -p` prints, between "-F " and the next space, and is called
    // with command, current word and previous word, as bash does. Without the count check,
    // `printf` would print one blank line for an empty reply, which would read as an offered word.
    const std::string asking = R"(source "$1" || exit 9
read -ra COMP_WORDS <<< "$2"
[[ $2 == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$2 COMP_POINT=${#2}
registration=$(complete -p rureredo) || exit 8
function=${registration#*-F } function=${function%% *}
"$function" rureredo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}")";
    // The "bash" after the text becomes `$0`, which makes the script `$1` and the line `$2`.
    // Passed as arguments, they need no quoting within the text.
    const auto outcome = ChildProcess::run(
        {.program = "/bin/bash",
         .arguments = {"--norc", "--noprofile", "-c", asking, "bash", script.string(), line}},
        {.timeout = 60});
    // ASSERT needs a function returning void, so a failed run is recorded here and the caller
    // still gets a list. Status 9 means the script could not be sourced, 8 that it registered
    // nothing for rureredo.
    EXPECT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
    std::vector<std::string> words;
    std::istringstream lines(outcome.standardOutput);
    // One offer per line, in the order of the reply; the comparisons below therefore check the
    // order too.
    for (std::string word; std::getline(lines, word);) words.push_back(word);
    return words;
}

using Words = std::vector<std::string>;

TEST(Completion, TheBuiltScriptCompletesCommandsAtEveryLevel) {
    ASSERT_TRUE(fs::exists(builtCompletion())) << builtCompletion() << " is not built";
    // A list with commas stands in parentheses, or the macro would take each comma as the start of
    // another argument.
    EXPECT_EQ(offered(builtCompletion(), "rureredo re"), (Words{"requests", "remote-refusal", "relocation"}));
    EXPECT_EQ(offered(builtCompletion(), "rureredo requests "),
              (Words{"suggestions", "cleanups", "uninstalls", "scans", "moves", "show", "--json", "--help"}));
    // An option before the subcommand does not end the descent: "sh" is still completed among the
    // subcommands of `requests`.
    EXPECT_EQ(offered(builtCompletion(), "rureredo requests --json sh"), Words{"show"});
    EXPECT_EQ(offered(builtCompletion(), "rureredo settings set --"), Words{"--help"});
    EXPECT_EQ(offered(builtCompletion(), "rureredo --v"), Words{"--version"});
    // After an unknown command not even `--help` is offered.
    EXPECT_EQ(offered(builtCompletion(), "rureredo nothing "), (Words{}));
}

TEST(Completion, TheBuiltScriptOffersValuesSettingsKeysAndFileNames) {
    ASSERT_TRUE(fs::exists(builtCompletion())) << builtCompletion() << " is not built";
    // "A1" fills the first argument, so the fixed values of the second are offered, with `--help`
    // behind them.
    EXPECT_EQ(offered(builtCompletion(), "rureredo queue move A1 "), (Words{"first", "up", "down", "last", "--help"}));
    EXPECT_EQ(offered(builtCompletion(), "rureredo audio mute 3 o"), (Words{"on", "off"}));
    // While an option waits for its value only the values are offered, without `--help`. The next
    // check has a finished pair, `--hot-preset max`, before the option being completed.
    EXPECT_EQ(offered(builtCompletion(), "rureredo fans configure --hot-preset "), (Words{"boost", "max"}));
    EXPECT_EQ(offered(builtCompletion(), "rureredo fans configure --hot-preset max --auto-after-sleep o"),
              (Words{"on", "off"}));
    EXPECT_EQ(offered(builtCompletion(), "rureredo quota --refresh c"), (Words{"claude", "codex"}));
    // The argument can be repeated: after "memory" the same words are offered as before it. The
    // two answers are compared with each other, so no list of names has to be kept here.
    EXPECT_EQ(offered(builtCompletion(), "rureredo alerts enable memory "), offered(builtCompletion(), "rureredo alerts enable "));
    EXPECT_EQ(offered(builtCompletion(), "rureredo settings set pactl"), Words{"pactlToolPath"});
    // The key is complete and its value is free text, which leaves only `--help`.
    EXPECT_EQ(offered(builtCompletion(), "rureredo settings set pactlToolPath "), Words{"--help"});

    test::TempFolder folder;
    // A folder and a file share the prefix "al", so both kinds must be offered, each as a full
    // path and the folder without a closing slash.
    fs::create_directories(folder / "alpha");
    ASSERT_TRUE(Files::atomicWrite(folder / "alps.txt", ""));
    EXPECT_EQ(offered(builtCompletion(), "rureredo power history --folder " + (folder / "al").string()),
              (Words{(folder / "alpha").string(), (folder / "alps.txt").string()}));
    EXPECT_EQ(offered(builtCompletion(), "rureredo power history --days "), Words{});
}

TEST(Completion, OffersNothingForAnOptionsValueNorAfterAMode) {
    // A table of two commands made by hand keeps these checks independent of the program's real
    // commands.
    cli::CommandTable table(std::vector<cli::CommandTable::Registration>{});
    table.add({.path = {"status"},
               .kind = cli::Kind::read,
               .summary = "Reads.",
               .synopsis = "status [--processes N] [--json]",
               .setup = [](CLI::App& app) -> cli::Handler {
                   // The option writes through this reference when the line is parsed, after the
                   // setup has returned; the handler's copy of the pointer keeps the number alive
                   // until then.
                   auto count = std::make_shared<int>();
                   app.add_option("--processes", *count, "How many.")->type_name("N");
                   return [count](const cli::Call&) { return 0; };
               }});
    table.add({.path = {"hook"},
               .kind = cli::Kind::mode,
               .summary = "Answers a peer.",
               .synopsis = "hook",
               .setup = [](CLI::App&) -> cli::Handler { return [](const cli::Call&) { return 0; }; }});
    test::TempFolder folder;
    const fs::path script = folder / "rureredo";
    ASSERT_TRUE(Files::atomicWrite(script, cli::Completion::render(table)));

    EXPECT_EQ(offered(script, "rureredo "), (Words{"status", "hook", "--help", "--version"}));
    EXPECT_EQ(offered(script, "rureredo status --processes "), Words{});
    // The second "status" is the value of `--processes`, not a command, so "--" completes the
    // options of the first. An option already given is offered again.
    EXPECT_EQ(offered(script, "rureredo status --processes status --"), (Words{"--processes", "--json", "--help"}));
    EXPECT_EQ(offered(script, "rureredo hook "), Words{});
    // After a mode nothing more is completed: "status" here does not lead to the command of that
    // name, whose options would otherwise appear.
    EXPECT_EQ(offered(script, "rureredo hook status --"), Words{});
}

}  // namespace
