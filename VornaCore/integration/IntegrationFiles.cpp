// Integration: the places it touches, the JSON edit of outside files, the program runner and finding claude.
#include "VornaCore/integration/Integration.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/integration/OutsideFile.h"
#include "VornaCore/integration/OutsideJson.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include <cmath>

namespace vorna::Integration {

namespace fs = std::filesystem;

namespace {

/// The login shell of the password entry, when it names an executable by its absolute path.
fs::path passwordShell() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell) {
        const fs::path shell = found->pw_shell;
        if (shell.is_absolute() && ::access(shell.c_str(), X_OK) == 0) return shell;
    }
    return "/bin/sh";
}

bool executableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool plainDesktopId(std::string_view id) {
    return id.size() > 8 && id.ends_with(".desktop") && id.find('/') == std::string_view::npos && id[0] != '.';
}

std::string desktopEntry(const Defaults& suite) {
    const auto entry = suite.string(desktopEntryKey);
    return entry && plainDesktopId(*entry) ? *entry : std::string(defaultDesktopEntry);
}

Places Places::current(const fs::path& home) {
    Places places{.home = home, .configHome = Xdg::configHome(), .dataFolders = AppIdentity::systemRoots().dataFolders};
    places.desktopEntry = Integration::desktopEntry(Defaults(std::string(QueueGuardSettings::suite)));
    places.loginShell = passwordShell();
    return places;
}

fs::path Places::linkPath() const { return Integration::linkPath(home); }
fs::path Places::claudeSettings() const { return home / ".claude/settings.json"; }
fs::path Places::claudeState() const { return home / ".claude.json"; }
fs::path Places::desktopConfig() const { return configHome / "Claude/claude_desktop_config.json"; }

bool Places::desktopInstalled() const {
    if (!plainDesktopId(desktopEntry)) return false;
    for (const auto& folder : dataFolders) {
        std::error_code error;
        if (fs::is_regular_file(folder / "applications" / desktopEntry, error)) return true;
    }
    return false;
}

fs::path linkPath(const fs::path& home) { return home / ".local/bin/rureredo"; }

std::string hookCommand(const fs::path& link) {
    const std::string path = link.string();
    const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./-") == std::string::npos;
    if (plain) return path + " hook";
    std::string quoted = "'";
    for (const char character : path) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "' hook";
}

vorna::Status editJSON(const fs::path& file, const Change& change, const std::optional<fs::path>& copyOnce) {
    // Another program may write the file at any moment; its version is read and changed again, so only a
    // file rewritten faster than it can be edited, again and again, is given up.
    constexpr int attempts = 50;
    std::optional<FileLock> lock;
    bool locked = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto found = OutsideFile::find(file);
        if (!found.refusal.empty()) return Error{found.refusal};
        nlohmann::json before = nlohmann::json::object();
        if (found.exists) {
            auto read = OutsideJson::read(*found.bytes);
            if (!read || !read->is_object()) return Error{"it holds no JSON object"};
            before = std::move(*read);
        }
        nlohmann::json after = before;
        if (auto changed = change(after); !changed) return changed;
        if (found.exists ? after == before : after.empty()) return {};
        if (!found.exists) {
            if (auto folder = OutsideFile::makeFolder(found.target.parent_path(), found.owner); !folder) {
                return Error{"it could not be written: " + folder.error().message};
            }
        }
        if (!locked) {
            // A file that is to change is read and changed again under the lock. Without it (one another user
            // left where this one may not open it) the second look below still keeps every other writer's
            // version; the lock only spares our own editors that second round.
            locked = true;
            if (auto taken = FileLock::acquire(file, FileLock::Create::yes, 0644)) lock.emplace(std::move(*taken));
            continue;
        }
        const auto text = OutsideJson::write(after);
        if (!text) return Error{"it could not be written: " + text.error().message};
        if (found.exists) {
            (void)Files::atomicWrite(file.string() + ".bak-qovvorna", *found.bytes, found.mode, {}, found.owner);
            if (copyOnce) OutsideFile::keepCopy(*copyOnce, *found.bytes, found.mode, found.owner);
        }
        const auto replaced = Files::replaceIfStill(found.target, *text, found.mode,
                                                    found.exists ? found.bytes : std::nullopt, found.owner);
        if (!replaced) return Error{"it could not be written: " + replaced.error().message};
        if (*replaced) return {};
    }
    return Error{"it kept changing while it was edited"};
}

RunResult run(const std::string& path, const std::vector<std::string>& arguments, double timeout) {
    // A tool that floods its output is not kept whole: the lines of the log need its first words only.
    constexpr std::size_t keptOutput = std::size_t{1} << 20;
    const auto outcome = ChildProcess::run({.program = path, .arguments = arguments},
                                           {.timeout = timeout,
                                            .grace = 1,
                                            .standardError = ChildProcess::ErrorStream::merged,
                                            .outputLimit = keptOutput});
    if (!outcome.started) return {-1, "cannot run " + path};
    if (outcome.deadlineHit) {
        return {-1, path + " did not end in " + std::to_string(static_cast<long long>(std::lround(timeout))) + " s"};
    }
    return {outcome.exitStatus.value_or(-1), Text::validUtf8(outcome.standardOutput)};
}

std::optional<std::string> findClaude(const Places& places) {
    for (const fs::path& place : {places.home / ".local/bin/claude", places.home / ".claude/local/claude",
                                  places.home / ".npm-global/bin/claude", fs::path("/opt/homebrew/bin/claude"),
                                  fs::path("/usr/local/bin/claude")}) {
        if (executableFile(place)) return place.string();
    }
    if (places.loginShell.empty()) return std::nullopt;
    constexpr double shellDeadline = 10;
    const auto answer = run(places.loginShell.string(), {"-lc", "command -v claude"}, shellDeadline);
    const auto path = Text::trimmed(answer.output);
    if (answer.status != 0 || !path.starts_with("/")) return std::nullopt;
    return path;
}

}  // namespace vorna::Integration
