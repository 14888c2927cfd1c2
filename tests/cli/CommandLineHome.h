// CommandLineHome: a user's home of its own for running the built rureredo, and reading what it printed.
#pragma once

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorna::test {

/// Keeps "status.json" of a store fresh, as a running engine does, with one assessment, until destroyed.
class StatusKeeper {
public:
    StatusKeeper(std::filesystem::path store, Assessment assessment)
        : store_(std::move(store)), assessment_(std::move(assessment)) {
        save();
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) save();
        });
    }
    ~StatusKeeper() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }
    StatusKeeper(const StatusKeeper&) = delete;
    StatusKeeper& operator=(const StatusKeeper&) = delete;

private:
    void save() const {
        VornaSnapshot snapshot;
        snapshot.metrics.timestamp = Date::now();
        snapshot.assessment = assessment_;
        static_cast<void>(VornaStore::saveStatus(snapshot, store_));
    }

    std::filesystem::path store_;
    Assessment assessment_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

/// One user's folders: the store and the settings suite's folder beneath a temporary home.
struct CommandLineHome {
    TempFolder home;
    std::filesystem::path store() const { return home / "store"; }
    std::filesystem::path config() const { return home / "config"; }
    std::filesystem::path suite() const { return config() / "okrat"; }
    /// Set by `keepTwoSlotStatus` to keep the status fresh; ends before the home is removed.
    mutable std::unique_ptr<StatusKeeper> status;
};

/// Runs `program` (rureredo unless given) in the user's home, killed after `timeout` seconds; `environment` comes
/// on top of the home's.
inline ChildProcess::Outcome runCommandLine(const CommandLineHome& user, std::vector<std::string> words,
                                            const std::map<std::string, std::string>& environment = {},
                                            const std::string& program = rureredoProgram().string(),
                                            double timeout = 60) {
    ChildProcess::Command command{.program = program, .arguments = std::move(words)};
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()},
                           {"XDG_CONFIG_HOME", user.config().string()},
                           {"XDG_DATA_HOME", (user.home / "data").string()},
                           {"XDG_CACHE_HOME", (user.home / ".cache").string()},
                           {"HOME", user.home.path().string()}};
    command.workingDirectory = user.home.path().string();
    for (const auto& [name, value] : environment) command.environment[name] = value;
    return ChildProcess::run(command, {.timeout = timeout});
}

/// Every file beneath the home with its content, to show that a refused command changed nothing.
inline std::map<std::string, std::string> homeFiles(const CommandLineHome& user) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user.home.path())) {
        if (entry.is_regular_file()) files[entry.path().string()] = Files::read(entry.path()).value_or("?");
    }
    return files;
}

/// A "status.json" whose assessment allows two jobs at once. Written once it stays fresh for about 15 s (a
/// stamp further ahead would count as wrong); `keepFresh` rewrites it every second while the home lives.
inline void keepTwoSlotStatus(const CommandLineHome& user, bool keepFresh = false) {
    const Assessment twoSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};
    if (keepFresh) {
        user.status = std::make_unique<StatusKeeper>(user.store(), twoSlots);
        return;
    }
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::now() + 4.5;
    snapshot.assessment = twoSlots;
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, user.store()));
}

inline nlohmann::json printedJson(const std::string& output) {
    auto parsed = Json::parse(output);
    EXPECT_TRUE(parsed) << output;
    return parsed.value_or(nullptr);
}

}  // namespace vorna::test
