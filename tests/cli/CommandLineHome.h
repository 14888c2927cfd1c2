// CommandLineHome: a user's home of its own for running the built rureredo, and reading what it printed.
#pragma once

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/VornaSnapshot.h"
#include "VornaCore/store/StatusFiles.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorna::test {

/// One user's folders: the store and the settings suite's folder beneath a temporary home.
struct CommandLineHome {
    TempFolder home;
    std::filesystem::path store() const { return home / "store"; }
    std::filesystem::path config() const { return home / "config"; }
    std::filesystem::path suite() const { return config() / "okrat"; }
};

/// Runs `program` (rureredo unless given) in the user's home; `environment` comes on top of the home's.
inline ChildProcess::Outcome runCommandLine(const CommandLineHome& user, std::vector<std::string> words,
                                            const std::map<std::string, std::string>& environment = {},
                                            const std::string& program = rureredoProgram().string()) {
    ChildProcess::Command command{.program = program, .arguments = std::move(words)};
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()},
                           {"XDG_CONFIG_HOME", user.config().string()},
                           {"XDG_DATA_HOME", (user.home / "data").string()},
                           {"XDG_CACHE_HOME", (user.home / ".cache").string()},
                           {"HOME", user.home.path().string()}};
    command.workingDirectory = user.home.path().string();
    for (const auto& [name, value] : environment) command.environment[name] = value;
    return ChildProcess::run(command, {.timeout = 60});
}

/// Every file beneath the home with its content, to show that a refused command changed nothing.
inline std::map<std::string, std::string> homeFiles(const CommandLineHome& user) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user.home.path())) {
        if (entry.is_regular_file()) files[entry.path().string()] = Files::read(entry.path()).value_or("?");
    }
    return files;
}

/// A fresh "status.json" whose assessment allows two jobs at once.
inline void keepTwoSlotStatus(const CommandLineHome& user) {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::now() + 86400;  // dated ahead: fresh for the whole test
    snapshot.assessment.recommendedParallelJobs = 2;
    snapshot.assessment.admissionSlots = 2;
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, user.store()));
}

inline nlohmann::json printedJson(const std::string& output) {
    auto parsed = Json::parse(output);
    EXPECT_TRUE(parsed) << output;
    return parsed.value_or(nullptr);
}

}  // namespace vorna::test
