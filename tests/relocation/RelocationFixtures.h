// RelocationFixtures: a temporary home and store, a context whose du is a table of sizes, and a child process
// with mounts of its own for the tests that need a real second file system.
#pragma once

#include "VornaCore/relocation/Relocation.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace vorna::test {

struct RelocationBed {
    TempFolder root;
    std::string home = (root / "home").string();
    /// Kilobytes du gives per path; a path missing here gives nothing, one in `slow` sleeps first.
    std::map<std::string, std::int64_t> kilobytes;
    std::map<std::string, double> slow;
    int duCalls = 0;
    Relocation::Context context;

    RelocationBed() {
        std::filesystem::create_directories(home);
        context.home = home;
        context.store = root / "store";
        context.recordsFile = context.store / "relocations.json";
        context.uid = static_cast<std::uint32_t>(::getuid());
        context.machineName = "testbox";
        context.clock = [] { return Date::fromSince1970(1700000000); };
        context.volumes = [] {
            return std::vector<DiskUsage::Volume>{{"/", "Root", INT64_MAX / 2, INT64_MAX / 2, 0, true, true, "ext4"}};
        };
        context.du = [this](const std::string& path, double timeout) -> std::optional<std::int64_t> {
            ++duCalls;
            if (const auto sleeper = slow.find(path); sleeper != slow.end()) {
                if (sleeper->second >= timeout) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::duration<double>(sleeper->second));
            }
            const auto found = kilobytes.find(path);
            if (found == kilobytes.end()) return std::nullopt;
            return found->second;
        };
    }

    std::string folder(const std::string& relative) const {
        const std::string path = home + "/" + relative;
        std::filesystem::create_directories(path);
        return path;
    }

    Relocation::Record record(const std::string& relative, bool fallback = false) const {
        return {"id-" + relative, relative,      home + "/" + relative, (root / "disk" / relative).string(),
                "Disk",           1024,          Date::fromSince1970(1700000000), true, fallback};
    }
};

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// What a child with mounts of its own found wrong; each failed `expect` adds a line.
struct ChildChecks {
    std::string failures;
    bool expect(bool holds, const std::string& what) {
        if (!holds) failures += what + "\n";
        return holds;
    }
};

/// Runs `body` in a forked child with a private mount namespace (root only), so every file system it mounts is
/// its own and goes with it, whatever happens. Gives the failures the body reported ("" when none), or absent
/// when the machine gives no such namespace; the caller then skips with that reason.
inline std::optional<std::string> withOwnMounts(const std::function<void(ChildChecks&)>& body) {
    if (::geteuid() != 0) return std::nullopt;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "no pipe to the child";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(77);
        }
        ChildChecks checks;
        try {
            body(checks);
        } catch (const std::exception& error) {
            checks.failures += std::string("threw: ") + error.what() + "\n";
        }
        std::string_view rest = checks.failures;
        while (!rest.empty()) {
            const ssize_t written = ::write(pipeEnds[1], rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string failures;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += "the child ended abnormally\n";
    return failures;
}

/// A tmpfs of its own at `path` (in a child of `withOwnMounts`).
inline bool mountTmpfs(const std::string& path) {
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0;
}

}  // namespace vorna::test
