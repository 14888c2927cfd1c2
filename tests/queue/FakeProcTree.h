// FakeProcTree: a /proc tree in a temporary folder for the job-process tests, and the fake programs' paths.
#pragma once

#include "VornaCore/queue/JobProcesses.h"
#include "tests/support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorna::test {

inline std::string fakeProgram(const char* name) { return std::string(VORNA_FAKES_DIR) + "/" + name; }

/// A /proc tree in a temporary folder: "stat" with a boot time and one PID/stat per process.
struct FakeProcTree {
    TempFolder folder;

    FakeProcTree() {
        std::filesystem::create_directories(folder.path() / "proc");
        write("stat", "cpu 1 2 3\nbtime 1700000000\n");
    }
    void write(const std::string& relative, const std::string& text) const {
        const auto file = folder.path() / "proc" / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void process(int pid, const std::string& name, char state, int ppid, std::uint64_t startTicks = 500,
                 std::uint64_t utime = 0, std::uint64_t stime = 0, std::uint64_t cutime = 0,
                 std::uint64_t cstime = 0) const {
        write(std::to_string(pid) + "/stat",
              std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(ppid) + " 1 1 0 -1 0 0 0 0 0 " +
                  std::to_string(utime) + " " + std::to_string(stime) + " " + std::to_string(cutime) + " " +
                  std::to_string(cstime) + " 20 0 1 0 " + std::to_string(startTicks) + " 1000 10\n");
    }
    JobQueue::ProcessAccess access() const {
        JobQueue::ProcessAccess access;
        access.root = folder.path().string();
        return access;
    }
};

}  // namespace vorna::test
