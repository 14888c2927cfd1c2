// LinkNamespace: a network namespace of the test's own, entered by one thread, where real links come and go
// without touching the machine's.
#pragma once

#include "tests/support/TempFolder.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorna::test {

/// The thread that runs the body has its own network namespace and a private mount namespace in which that
/// namespace's sysfs lies below `root()`: what reads ROOT/sys/class/net, netlink or getifaddrs on that thread
/// (and in the programs it starts) sees the namespace's links only. The namespaces end with the thread, and
/// with them every link made there.
class LinkNamespace {
public:
    /// Runs `body` on a thread inside a fresh namespace. Gives why none could be made (not root, no namespaces,
    /// no `ip`) or why `body` could not make its links, or the empty text once `body` has run.
    static std::string run(const std::function<std::string(LinkNamespace&)>& body) {
        if (::geteuid() != 0) return "making network namespaces needs root";
        if (::access(ipProgram, X_OK) != 0) return std::string(ipProgram) + " is not installed";
        LinkNamespace space;
        std::string problem;
        std::thread([&] {
            if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
                problem = std::string("cannot make namespaces: ") + std::strerror(errno);
                return;
            }
            const auto sys = space.root_.path() / "sys";
            std::error_code error;
            std::filesystem::create_directory(sys, error);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("sysfs", sys.c_str(), "sysfs", 0, nullptr) != 0) {
                problem = std::string("cannot mount the namespace's sysfs: ") + std::strerror(errno);
                return;
            }
            problem = body(space);
            ::umount(sys.c_str());
        }).join();
        return problem;
    }

    /// Runs `ip` with `arguments` (split at spaces) in the namespace; true when it succeeded.
    bool ip(const std::string& arguments) const {
        // Made before the fork: the child of a process with other threads may not allocate.
        std::vector<std::string> words{"ip"};
        for (std::size_t at = 0; at < arguments.size();) {
            const auto space = arguments.find(' ', at);
            const auto end = space == std::string::npos ? arguments.size() : space;
            if (end > at) words.push_back(arguments.substr(at, end - at));
            at = end + 1;
        }
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(ipProgram, argv.data());
            ::_exit(127);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    /// The root whose "sys" is the namespace's sysfs.
    std::string root() const { return root_.path().string(); }

private:
    static constexpr const char* ipProgram = "/usr/sbin/ip";

    TempFolder root_;
};

}  // namespace vorna::test
