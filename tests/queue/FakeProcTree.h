// FakeProcTree: a /proc tree in a temporary folder for the job-process tests, real shell children, and the
// fake programs' paths.
#pragma once

#include "VornaCore/queue/JobProcesses.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

/// A child running `script` with /bin/sh in a process group of its own, killed with its group and reaped
/// when the test ends.
struct ShellChild {
    pid_t pid = -1;
    explicit ShellChild(const std::string& script) {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ShellChild() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ShellChild(const ShellChild&) = delete;
    ShellChild& operator=(const ShellChild&) = delete;
    /// Waits until the child has ended and reaps it.
    bool reaped() {
        return waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }) && (pid = -1, true);
    }
};

}  // namespace vorna::test
