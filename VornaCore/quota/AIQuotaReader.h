// AIQuotaReader: keeps "quota.json" current with the AI tools' windows, one refreshing process at a time.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/quota/AIQuota.h"
#include "VornaCore/store/VornaStore.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorna::AIQuotaReader {

inline constexpr std::string_view fileName = "quota.json";
/// The lock's target: FileLock takes "quota.lock" beside it.
inline constexpr std::string_view lockTarget = "quota";
inline constexpr std::string_view runFolder = "quota-run";
/// How long `claude` and `agy` may take to answer.
inline constexpr double toolTimeout = 40;
/// The most a tool's answer may hold; a longer one is cut and then fails to parse.
inline constexpr std::size_t outputLimit = 16 * 1024 * 1024;
/// How much of the end of each Codex log is read.
inline constexpr std::size_t codexTail = 524288;

struct ToolAnswer {
    int status = 0;
    std::string output;
};

/// Everything that reaches outside: running a program, finding a tool, Codex's log folder, the clock. The
/// callables may be called from any thread.
struct Sources {
    /// Runs the program to its end: its exit status and standard output; absent when it did not start or
    /// did not end within the time-out (seconds).
    std::function<std::optional<ToolAnswer>(const std::string& path, const std::vector<std::string>& arguments,
                                            double timeout)>
        run;
    /// The tool's executable; absent when it is not installed.
    std::function<std::optional<std::string>(const std::string& name)> find;
    std::filesystem::path codexSessions;
    Clock now;

    /// `runTool` in this process's store, `findTool` and ".codex/sessions" in the user's home, the system clock.
    static const Sources& live();
};

/// When a tool last yielded no provider at all (not installed, never read), per provider id, for the life of
/// the process, so a missing tool is not looked for at every call. Thread-safe: each lookup or update holds
/// the lock alone, never across a tool run.
class Absent {
public:
    /// The process's one record.
    static Absent& shared();
    std::optional<Date> at(const std::string& id) const;
    /// Sets the entry, or removes it when `date` is absent.
    void set(const std::string& id, std::optional<Date> date);

private:
    mutable std::mutex lock_;
    std::map<std::string, Date> at_;
};

std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// "quota.json"; no providers when it is missing or does not decode.
AIQuota load(const std::filesystem::path& store = VornaStore::directory());

/// Re-reads the providers of `only` whose last attempt is at least `maxAge` seconds old, under "quota.lock"
/// taken without waiting (taken elsewhere: the file is returned as it stands), records good readings in the
/// history, and returns every provider of the file in rank order. Blocks for the tools' runs (up to 40 s each).
AIQuota refreshIfStale(double maxAge, const std::vector<std::string>& only, const Sources& sources = Sources::live(),
                       const std::filesystem::path& store = VornaStore::directory(),
                       Absent& absent = Absent::shared());

// ---- The steps, open for tests ----

/// The ids of `only`, in order (repeats again), whose last attempt (`triedAt`, else the `Absent` entry) is
/// missing or at least `maxAge` old; an age that is not a number or negative is not stale.
std::vector<std::string> staleIds(const std::vector<AIQuota::Provider>& providers,
                                  const std::vector<std::string>& only, const Sources& sources, double maxAge,
                                  const Absent& absent);

/// One attempt at one tool; absent when the tool yields nothing and `previous` holds no good reading.
std::optional<AIQuota::Provider> readProvider(const std::string& id, const AIQuota::Provider* previous,
                                              const Sources& sources);

/// The newest rate-limit reading in the ends of the newest Codex logs (three day folders, twelve files).
std::optional<AIQuota::CodexReading> scanCodexSessions(const std::filesystem::path& folder);

/// The entries of `folder` not beginning with ".", by name, descending code points; empty when unlistable.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);

/// The live `run`: in "quota-run" of the store, with PATH the seven usual folders under `home` and no
/// ANTHROPIC_ variables, standard input and error on /dev/null, output cut at `outputLimit`; the whole
/// process group ended at the time-out.
std::optional<ToolAnswer> runTool(const std::string& path, const std::vector<std::string>& arguments, double timeout,
                                  const std::filesystem::path& store, const std::filesystem::path& home);

/// The live `find`: the first executable regular file named `name` in home's ".local/bin", ".claude/local",
/// ".npm-global/bin", then "/opt/homebrew/bin" and "/usr/local/bin". PATH is not consulted.
std::optional<std::string> findTool(const std::string& name, const std::filesystem::path& home);

}  // namespace vorna::AIQuotaReader
