// SamplesWorld: readings, a fixture classifier context and samples for the sample, memory and app tests.
#pragma once

#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/Classifier.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/process/ProcessTable.h"
#include "tests/support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

namespace vorna::test {

constexpr std::uint32_t owner = 1000;
constexpr std::uint64_t startedAt = 1000;

/// Desktop apps: pids 100-501 of this tree run in Flatpak, Snap, AppImage or systemd units.
inline const std::filesystem::path identityFixture = std::filesystem::path(VORNA_FIXTURES_DIR) / "process/identity";
/// ".app" bundles with and without property lists.
inline const std::filesystem::path appsFixture = std::filesystem::path(VORNA_FIXTURES_DIR) / "sampling/samples-apps";

inline ProcessReading reading(std::int32_t pid, std::int32_t ppid, std::string name, std::string path = {},
                              std::string arguments = {}, std::int32_t responsible = 0) {
    ProcessReading result;
    result.pid = pid;
    result.ppid = ppid;
    result.uid = owner;
    result.name = std::move(name);
    result.path = std::move(path);
    result.arguments = std::move(arguments);
    result.startTime = startedAt;
    result.responsiblePid = responsible == 0 ? pid : responsible;
    return result;
}

inline std::map<std::int32_t, ProcessReading> readingsOf(std::initializer_list<ProcessReading> list) {
    std::map<std::int32_t, ProcessReading> readings;
    for (const auto& one : list) readings.emplace(one.pid, one);
    return readings;
}

/// A table only for its outermost-bundle cache: nothing here reads the live machine.
inline const ProcessTable& bundleTable() {
    static TempFolder store;
    static const ProcessTable table([] {
        ProcessTable::Options options;
        options.root = (store / "none").string();
        options.callerUid = owner;
        options.store = store.path();
        return options;
    }());
    return table;
}

inline Classifier::Context fixtureContext() {
    AppIdentity::Roots roots;
    roots.dataFolders = {identityFixture / "home", identityFixture / "flatpak", identityFixture / "snapd",
                         identityFixture / "system"};
    roots.procRoot = identityFixture.string();
    return {owner, std::make_shared<AppIdentity>(roots, [] { return Date{1'000'000}; }), &bundleTable()};
}

/// A sample with the fields the rankings and groupings read.
inline ProcessSample sample(std::int32_t pid, double cpuPercent, std::uint64_t memoryBytes,
                            ProcessCategory category = ProcessCategory::userApp) {
    ProcessSample result;
    result.pid = pid;
    result.name = "p" + std::to_string(pid);
    result.cpuPercent = cpuPercent;
    result.memoryBytes = memoryBytes;
    result.category = category;
    return result;
}

}  // namespace vorna::test
