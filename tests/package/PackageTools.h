// PackageTools: the outside programs the install and package tests run, found on PATH, and the build they
// install from.
#pragma once

#include "VornaCore/base/ChildProcess.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::test::package {

/// The build folder this test program was built in: the one `cmake --install` and cpack read.
inline std::filesystem::path buildFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

/// `name`'s absolute path on PATH; none when it is not installed.
inline std::optional<std::filesystem::path> tool(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t end = std::min(folders.find(':'), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, end)) / name;
        folders.remove_prefix(std::min(end + 1, folders.size()));
        if (candidate.is_absolute() && std::filesystem::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

/// Runs `program` with `arguments` under a generous deadline (a loaded CI machine).
inline ChildProcess::Outcome runTool(const std::filesystem::path& program, std::vector<std::string> arguments) {
    return ChildProcess::run({.program = program.string(), .arguments = std::move(arguments)}, {.timeout = 600});
}

/// Where an outcome's failure is told: its start failure, status and both streams.
inline std::string told(const ChildProcess::Outcome& outcome) {
    return outcome.failure + " status " + std::to_string(outcome.exitStatus.value_or(-1)) + "\n" +
           outcome.standardOutput + outcome.standardError;
}

}  // namespace vorna::test::package
