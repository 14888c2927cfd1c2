// HelperMachine: a temporary machine for the helper (one hwmon fan, a state folder, a socket path), the built
// helper run as a child on it, and children that call it as another user.
#pragma once

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorna::test {

/// One fan "nct6775/fan1": 900 rpm, maximum 6000, pwm1 80, pwm1_enable 5 (a mode only that chip knows).
struct HelperMachine {
    TempFolder folder;
    std::filesystem::path root = folder / "root";
    std::filesystem::path state = folder / "state";
    std::filesystem::path socket = folder / "helper.sock";
    std::filesystem::path chip = root / "sys/class/hwmon/hwmon0";

    HelperMachine() {
        std::filesystem::create_directories(chip);
        for (const auto& [file, content] : std::vector<std::pair<std::string, std::string>>{
                 {"name", "nct6775"}, {"fan1_input", "900"}, {"fan1_max", "6000"}, {"pwm1", "80"}, {"pwm1_enable", "5"}}) {
            std::ofstream(chip / file) << content << "\n";
        }
        // Callers of other users reach the socket through the folder.
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    }

    std::string enable() const {
        auto text = Files::read(chip / "pwm1_enable").value_or("?");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

inline std::filesystem::path builtHelper() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velmo-brisko-helper";
}

/// The built helper on the machine, with mode 0666 and the group "nogroup"; killed when the object goes. Its
/// NetworkManager is on a bus that is not there unless `extra` names one, so no test ranks this machine's links.
class HelperChild {
public:
    HelperChild(const HelperMachine& machine, std::vector<std::string> extra = {}) {
        std::vector<std::string> words = {builtHelper().string(), "--socket", machine.socket.string(), "--mode", "0666",
                                          "--group", "nogroup", "--root", machine.root.string(), "--state",
                                          machine.state.string(), "--network-bus",
                                          "unix:path=" + (machine.folder / "no-bus").string()};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> arguments;
        for (auto& word : words) arguments.push_back(word.data());
        arguments.push_back(nullptr);
        if (::posix_spawn(&pid_, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) pid_ = -1;
        // Ready once the socket is there (the held fans of an earlier run are given back before it binds).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !std::filesystem::exists(machine.socket) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    HelperChild(const HelperChild&) = delete;
    HelperChild& operator=(const HelperChild&) = delete;
    ~HelperChild() {
        if (pid_ > 0) stop(SIGKILL);
    }

    bool started() const { return pid_ > 0; }
    /// Sends `signal` and waits for the end; the wait status.
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

/// Runs `body` in a forked child that has dropped to `uid` with the primary group 65533 and the supplementary
/// `groups`; its exit status (`body`'s result), or -1 when it did not end normally.
inline int asUser(uid_t uid, const std::vector<gid_t>& groups, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(65533) == 0 &&
                             ::setuid(uid) == 0;
        ::_exit(dropped ? body() : 100);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// `asUser` as uid 65534.
inline int asNobody(const std::vector<gid_t>& groups, const std::function<int()>& body) {
    return asUser(65534, groups, body);
}

}  // namespace vorna::test
