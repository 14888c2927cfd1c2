// CommandRows: a table row of rureredo words with what they must print, and the checks every row's run gets.
#pragma once

#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace vorna::test {

struct CommandRow {
    std::vector<std::string> words;
    int status = 0;
    /// Standard output exactly, unless empty.
    std::string printed;
    void (*prepare)(const CommandLineHome&) = nullptr;
    void (*check)(const CommandLineHome&, const std::string& output) = nullptr;
    /// Standard error exactly, unless empty.
    std::string complaint;
};

inline void PrintTo(const CommandRow& row, std::ostream* out) {
    *out << "rureredo";
    for (const auto& word : row.words) *out << " '" << word << "'";
}

/// Runs `row` in `user`'s home: its status and output; on success nothing on standard error; on a refusal one
/// line that says why (with the way to the help after a usage error), nothing printed and nothing changed.
inline void expectRow(const CommandLineHome& user, const CommandRow& row) {
    if (row.prepare) row.prepare(user);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const auto before = homeFiles(user);

    const auto outcome = runCommandLine(user, row.words);
    ASSERT_TRUE(outcome.started) << outcome.failure;
    EXPECT_EQ(outcome.exitStatus, row.status) << outcome.standardError;
    if (!row.printed.empty()) {
        EXPECT_EQ(outcome.standardOutput, row.printed);
    }
    if (row.status == 0) {
        EXPECT_EQ(outcome.standardError, "");
        if (row.check) row.check(user, outcome.standardOutput);
    } else {
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: ")) << outcome.standardError;
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1)
            << outcome.standardError;
        EXPECT_EQ(outcome.standardError.find(" --help'\n") != std::string::npos, row.status == 2)
            << outcome.standardError;
        EXPECT_EQ(homeFiles(user), before);
    }
    if (!row.complaint.empty()) {
        EXPECT_EQ(outcome.standardError, row.complaint);
    }
}

}  // namespace vorna::test
