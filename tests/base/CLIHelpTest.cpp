// CLIHelp: the help switch before "--", and only the one word after a send prefix.
#include "VornaCore/base/CLIHelp.h"

#include <gtest/gtest.h>

namespace {

// Pairs argument lists with the answer CLIHelp::wanted must give, and one loop checks each row and
// prints the words of a row that fails. The spellings are exact and case-sensitive.
struct HelpCase {
    std::vector<std::string> words;
    bool wanted;
};

TEST(CLIHelp, FindsTheSwitchOnlyWhereItBelongsToThisProgram) {
    // The word after a send prefix still counts, so `term send --help` asks for help, but with
    // `s1` in between the same switch does not. `send term` is no such prefix, so its last word
    // counts.
    const HelpCase cases[] = {
        {{}, false},
        {{"status"}, false},
        {{"--help"}, true},
        {{"-h"}, true},
        {{"help", "--help"}, true},
        {{"status", "--json", "-h"}, true},
        {{"status", "--", "-h"}, false},
        {{"--", "--help"}, false},
        {{"-h", "--"}, true},
        {{"--HELP"}, false},
        {{"-H"}, false},
        {{"--help=yes"}, false},
        {{"term", "send", "--help"}, true},
        {{"term", "send", "s1", "--help"}, false},
        {{"term", "send", "s1", "-h", "x"}, false},
        {{"term", "send", "s1", "--", "-h"}, false},
        {{"term", "external", "send", "-h"}, true},
        {{"term", "external", "send", "s1", "--help"}, false},
        {{"term", "external", "send", "s1", "x", "-h"}, false},
        {{"term", "external", "-h", "x"}, true},
        {{"term", "list", "a", "b", "-h"}, true},
        {{"send", "term", "s1", "--help"}, true},
    };
    for (const HelpCase& test : cases) {
        std::string line;
        for (const auto& word : test.words) line += " " + word;
        EXPECT_EQ(vorna::CLIHelp::wanted(test.words), test.wanted) << "words:" << line;
    }
}

}  // namespace
