// ManualPage: the built rureredo(1) as groff reads it: clean, with every command and the sections a manual has.
#include "VornaCore/base/ChildProcess.h"
#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"
#include "tests/cli/BuiltPrograms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

fs::path builtManualPage() {
    return test::builtFolder() / "share/man/man1/rureredo.1";
}

// Adds the page's path after the given options, where groff expects its input file, and runs it
// with a limit of 60 seconds.
ChildProcess::Outcome groff(std::vector<std::string> arguments) {
    arguments.push_back(builtManualPage().string());
    return ChildProcess::run({.program = "/usr/bin/groff", .arguments = std::move(arguments)}, {.timeout = 60});
}

TEST(ManualPage, GroffReadsItWithoutAWarning) {
    ASSERT_TRUE(fs::exists(builtManualPage())) << builtManualPage() << " is not built";
    // "-ww" turns on all warnings and "-z" drops the formatted page, so only complaints are left.
    // A warning need not change groff's exit status, which is why standard error must be empty
    // too.
    const auto checked = groff({"-man", "-ww", "-z"});
    ASSERT_TRUE(checked.started) << checked.failure;
    EXPECT_EQ(checked.exitStatus, 0);
    EXPECT_EQ(checked.standardError, "");
}

TEST(ManualPage, HasEveryCommandAndTheSectionsOfAManual) {
    ASSERT_TRUE(fs::exists(builtManualPage())) << builtManualPage() << " is not built";
    // Plain text on lines wide enough that nothing is broken or hyphenated.
    const auto rendered = groff({"-man", "-Tascii", "-P-cbou", "-rLL=400n", "-rHY=0"});
    ASSERT_TRUE(rendered.succeeded()) << rendered.failure << rendered.standardError;
    const std::string& page = rendered.standardOutput;
    // The newlines on both sides accept a heading only when it stands alone at the left margin,
    // not as a word inside a sentence.
    for (const char* heading : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nCOMMANDS\n", "\nOPTIONS\n",
                                "\nSETTINGS\n", "\nFILES\n", "\nENVIRONMENT\n", "\nEXIT STATUS\n"}) {
        EXPECT_NE(page.find(heading), std::string::npos) << heading;
    }
    EXPECT_NE(page.find("rureredo - the command line"), std::string::npos);
    for (const char* variable : {"RAZEDIRE_ZUDEV_ODI", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        // The search starts at the ENVIRONMENT heading, so an earlier mention does not count. If
        // the heading is missing, the start is npos and nothing is found.
        EXPECT_NE(page.find(variable, page.find("\nENVIRONMENT\n")), std::string::npos) << variable;
    }
    // The expected entries come from the program's own command table, so a newly added command is
    // checked without a change here.
    const cli::CommandTable table(cli::Areas::all);
    for (const cli::Command& command : table.commands()) {
        // Seven spaces are the usual indent of a manual's text, and the closing newline makes the
        // synopsis fill the whole line.
        EXPECT_NE(page.find("\n       rureredo " + command.synopsis + "\n"), std::string::npos) << command.synopsis;
        EXPECT_NE(page.find(command.summary), std::string::npos) << command.summary;
        // An option's value reads as in the synopsis, without a checker's text such as ":POSITIVE".
        for (const cli::Parameter& parameter : table.parameters(command)) {
            // A parameter without a value name has no value text to compare.
            if (parameter.valueName.empty()) continue;
            EXPECT_NE(command.synopsis.find(parameter.name + " " + parameter.valueName), std::string::npos)
                << command.synopsis << ": " << parameter.name << " " << parameter.valueName;
        }
    }
    for (const cli::SettingKey& key : table.settings()) {
        EXPECT_NE(page.find("\n       " + key.key + "\n"), std::string::npos) << key.key;
    }
    EXPECT_EQ(page.find("Mac"), std::string::npos);
}

}  // namespace
