// CleanupFixture: a fixture home for the clean-up tests, with files made at chosen ages.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/process/ProcessTable.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorna::test {

/// The fixed "now" the clean-up tests date their files against, and a day in seconds.
inline constexpr Date cleanupNow = Date::fromSince1970(1'800'000'000);
inline constexpr double cleanupDay = 86'400;

/// "<temp>/home" as the home of a context, with English user folders and the data home inside it. Its processes
/// are a table of the test's own, over "<temp>/machine/proc", empty until the test says what runs: what else runs
/// on the machine, other tests among it, never holds an item back.
struct CleanupHome {
    TempFolder temp;
    std::string home = (temp / "home").string();
    std::filesystem::path machine = temp / "machine";
    std::unique_ptr<ProcessTable> processes;
    Cleanup::Context context;

    CleanupHome() {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(machine / "proc");
        processes = std::make_unique<ProcessTable>(
            ProcessTable::Options{.root = machine.string(), .store = temp / "process-store"});
        context = Cleanup::Context::forHome(home);
        context.processes = processes.get();
    }

    /// Lists a process of this user named `name` with the id `pid` in the table.
    void running(const std::string& name, int pid) const {
        const auto folder = machine / "proc" / std::to_string(pid);
        std::filesystem::create_directories(folder);
        const std::string uid = std::to_string(::getuid());
        std::ofstream(folder / "stat") << pid << " (" << name << ") S 1 " << pid << " " << pid
                                       << " 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 100 1000 10\n";
        std::ofstream(folder / "status") << "Name:\t" << name << "\nUid:\t" << uid << "\t" << uid << "\t" << uid
                                         << "\t" << uid << "\n";
    }

    std::string at(const std::string& relative) const { return home + "/" + relative; }

    /// Makes the file (and its folders) holding `bytes`; gives its path.
    std::string file(const std::string& relative, const std::string& bytes = "x") const {
        const std::string path = at(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string folder(const std::string& relative) const {
        const std::string path = at(relative);
        std::filesystem::create_directories(path);
        return path;
    }
};

/// Sets the modification time of `path` itself (a link is not followed).
inline void setModified(const std::string& path, Date when) {
    const double whole = static_cast<double>(static_cast<long long>(when.secondsSince1970));
    const timespec times[2] = {{static_cast<time_t>(whole), static_cast<long>((when.secondsSince1970 - whole) * 1e9)},
                               {static_cast<time_t>(whole), static_cast<long>((when.secondsSince1970 - whole) * 1e9)}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// Sets the modification time of `root` and everything below it.
inline void setModifiedTree(const std::string& root, Date when) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        setModified(entry.path().string(), when);
    }
    setModified(root, when);
}

}  // namespace vorna::test
