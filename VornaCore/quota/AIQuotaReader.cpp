// AIQuotaReader: staleness, the lock-guarded refresh, one tool's reading, the Codex scan and the live tools.
#include "VornaCore/quota/AIQuotaReader.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/quota/AIQuotaHistory.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

// The process's own environment, which `runTool` filters and copies for the child.
extern char** environ;

namespace vorna::AIQuotaReader {
namespace {

/// Outcome of an attempt that failed: the last good windows stay, marked with the failure.
AIQuota::Provider failed(const std::string& id, const AIQuota::Provider* previous, std::string message, Date now) {
    // `triedAt` becomes `now` although the attempt failed, so `staleIds` waits the full `maxAge`
    // before the next try. `readAt` stays that of the old windows, and the message in `error`
    // keeps `record` from adding them to the history again.
    AIQuota::Provider provider{id, {}, std::nullopt, std::move(message), now};
    if (previous) {
        provider.windows = previous->windows;
        provider.readAt = previous->readAt;
    }
    return provider;
}

/// A tool that is not there: no entry unless one holds a good reading.
std::optional<AIQuota::Provider> missing(const std::string& id, const AIQuota::Provider* previous,
                                         std::string message, Date now) {
    // Without an entry there is no `triedAt` to hold the next try back; `refreshIfStale` notes the
    // time in `Absent` for that.
    if (!previous || !previous->readAt) return std::nullopt;
    return failed(id, previous, std::move(message), now);
}

// Clears the error of any earlier failure. `readAt` and `triedAt` are separate because a Codex
// reading is dated by its log, which can be much older than the attempt.
AIQuota::Provider good(const std::string& id, std::vector<AIQuota::Window> windows, Date readAt, Date now) {
    return AIQuota::Provider{id, std::move(windows), readAt, std::nullopt, now};
}

std::optional<AIQuota::Provider> readTool(const std::string& id, const std::vector<std::string>& arguments,
                                          const AIQuota::Provider* previous, const Sources& sources, Date now) {
    const auto path = sources.find(id);
    if (!path) return missing(id, previous, id + " is not found", now);
    const auto answer = sources.run(*path, arguments, toolTimeout);
    if (!answer) return failed(id, previous, id + " did not answer in 40 s", now);
    if (answer->status != 0) return failed(id, previous, id + " exited " + std::to_string(answer->status), now);
    // The empty error is only a placeholder: both branches below assign `windows` or return before
    // it is read.
    AIQuota::Parsed<std::vector<AIQuota::Window>> windows = QuotaError("");
    if (id == "claude") {
        // Claude's answer is JSON with the usage text inside, so it is unwrapped first and can
        // fail there with a message of its own. The answer of agy is the text itself.
        const auto text = AIQuota::claudeText(answer->output);
        if (const auto* error = std::get_if<QuotaError>(&text)) return failed(id, previous, error->message, now);
        windows = AIQuota::parseClaude(std::get<std::string>(text), now);
    } else {
        windows = AIQuota::parseAgy(Text::validUtf8(answer->output));
    }
    if (const auto* error = std::get_if<QuotaError>(&windows)) return failed(id, previous, error->message, now);
    // `now` was taken before the tool was started, so the reading carries the start of the
    // attempt, not the moment the answer arrived.
    return good(id, std::move(std::get<std::vector<AIQuota::Window>>(windows)), now, now);
}

std::optional<Date> modificationTime(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    // The nanoseconds are kept as a fraction, so files written within the same second still sort
    // by age in `scanCodexSessions`.
    return Date{static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9};
}

/// The last `codexTail` bytes of a regular file; absent when it cannot be opened as one. Opened without
/// blocking: a FIFO or device named like a log would otherwise hang the scan while "quota.lock" is held.
std::optional<std::string> tailOf(const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // The type is asked of the open descriptor, not of the path, so the file that is checked is
    // the one that is read even if the name is replaced meanwhile.
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    // A file of 600000 bytes is read from offset 75712. The cut usually falls inside a line;
    // `parseCodex` passes over a piece that does not parse as an object.
    const off_t start = size >= codexTail ? static_cast<off_t>(size - codexTail) : 0;
    std::string tail;
    char buffer[65536];
    off_t at = start;
    // `pread` may return less than asked, so the loop goes on until the tail is full or the file
    // ends. An interrupted call is repeated; any other error ends the loop and keeps what was read
    // so far.
    while (tail.size() < codexTail) {
        const ssize_t count = ::pread(fd.get(), buffer, sizeof buffer, at);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        tail.append(buffer, static_cast<std::size_t>(count));
        at += count;
    }
    // After a short read the last full buffer can reach past the limit when the log has grown
    // since `fstat`.
    if (tail.size() > codexTail) tail.resize(codexTail);
    return tail;
}

std::size_t rank(const std::string& id) {
    const auto& known = AIQuota::knownProviders;
    const auto found = std::find(known.begin(), known.end(), id);
    // Ids outside `knownProviders` share the rank 99, and the stable sort in `refreshIfStale`
    // leaves them in their list order.
    return found == known.end() ? 99 : static_cast<std::size_t>(found - known.begin());
}

}  // namespace

const Sources& Sources::live() {
    // Built once, at the first call. The sessions folder is fixed at that moment, while the two
    // lambdas ask for the store and home folders at each call.
    static const Sources sources{
        [](const std::string& path, const std::vector<std::string>& arguments, double timeout) {
            return runTool(path, arguments, timeout, VornaStore::directory(), Xdg::home());
        },
        [](const std::string& name) { return findTool(name, Xdg::home()); },
        Xdg::home() / ".codex" / "sessions",
        [] { return Date::now(); },
    };
    return sources;
}

Absent& Absent::shared() {
    static Absent record;
    return record;
}

std::optional<Date> Absent::at(const std::string& id) const {
    // The date is copied out while the lock is held, so no reference into the map is left for
    // another thread's `set` to invalidate.
    const std::lock_guard guard(lock_);
    const auto found = at_.find(id);
    return found == at_.end() ? std::nullopt : std::optional(found->second);
}

void Absent::set(const std::string& id, std::optional<Date> date) {
    const std::lock_guard guard(lock_);
    if (date) at_.insert_or_assign(id, *date);
    else at_.erase(id);
}

std::filesystem::path url(const std::filesystem::path& store) { return store / fileName; }

AIQuota load(const std::filesystem::path& store) {
    const auto value = VornaStore::readJSON(url(store));
    auto quota = value ? AIQuota::fromJson(*value) : std::nullopt;
    return quota ? std::move(*quota) : AIQuota{};
}

std::vector<std::string> staleIds(const std::vector<AIQuota::Provider>& providers,
                                  const std::vector<std::string>& only, const Sources& sources, double maxAge,
                                  const Absent& absent) {
    std::vector<std::string> stale;
    for (const auto& id : only) {
        const auto found = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.id == id; });
        std::optional<Date> tried = found != providers.end() ? found->triedAt : std::nullopt;
        // An entry's own `triedAt` wins; the `Absent` record is asked only when there is no such
        // time. With `maxAge` 300, a try 299 s ago is still fresh and one 300 s ago is stale.
        if (!tried) tried = absent.at(id);
        if (!tried || sources.now() - *tried >= maxAge) stale.push_back(id);
    }
    return stale;
}

std::optional<AIQuota::Provider> readProvider(const std::string& id, const AIQuota::Provider* previous,
                                              const Sources& sources) {
    // One clock reading serves the whole attempt, so `triedAt`, `readAt` and the reset times
    // worked out from it agree with each other.
    const Date now = sources.now();
    if (id == "claude") {
        return readTool(id, {"-p", "/usage", "--output-format", "json", "--no-session-persistence"}, previous,
                        sources, now);
    }
    if (id == "agy") return readTool(id, {"-p", "/usage"}, previous, sources, now);
    if (id == "codex") {
        std::error_code error;
        // `symlink_status` does not follow a link, so a dangling link counts as present here; the
        // scan then finds nothing and the second message applies.
        if (std::filesystem::symlink_status(sources.codexSessions, error).type() ==
            std::filesystem::file_type::not_found) {
            return missing(id, previous, "Codex's sessions folder is not found", now);
        }
        auto reading = scanCodexSessions(sources.codexSessions);
        if (!reading) return missing(id, previous, "no rate limits in Codex's recent sessions", now);
        // Dereferencing `at` relies on `scanCodexSessions`, which gives each reading it returns a
        // stamp, if need be the log's modification time.
        return good(id, std::move(reading->windows), *reading->at, now);
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // The `error_code` forms keep an unreadable folder or a plain file from throwing. The scan
    // calls this on whatever it finds at each level, and such an entry simply lists as empty.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.')) entries.push_back(it->path());
    }
    // An error halfway discards the names already gathered, so a partial listing is not mistaken
    // for a full one.
    if (error) return {};
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Descending names put the newest first where folders are named by zero-padded numbers:
        // "2025" before "2024", "10" before "09". `scanCodexSessions` depends on this order.
        return a.filename().string() > b.filename().string();
    });
    return entries;
}

std::optional<AIQuota::CodexReading> scanCodexSessions(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> days;
    for (const auto& year : listFolder(folder)) {
        for (const auto& month : listFolder(year)) {
            for (const auto& day : listFolder(month)) {
                // The three folders may span months or years: on the first day of a month the
                // other two come from the month before.
                if (days.size() < 3) days.push_back(day);
            }
        }
    }
    std::optional<AIQuota::CodexReading> result;
    int opened = 0;
    for (const auto& day : days) {
        std::vector<std::pair<std::filesystem::path, Date>> files;
        for (const auto& entry : listFolder(day)) {
            if (entry.extension() != ".jsonl") continue;
            if (const auto modified = modificationTime(entry)) files.emplace_back(entry, *modified);
        }
        // Newest first, so the limited number of opens goes to the files most likely to hold the
        // latest reading.
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [file, modified] : files) {
            // The count runs across all three days and includes files that could not be read,
            // which bounds the work at twelve opens.
            if (opened > 11) continue;
            // A log last written no later than the best reading is taken to hold nothing newer and
            // costs no open.
            if (result && !(modified > *result->at)) continue;
            const auto tail = tailOf(file);
            ++opened;
            if (!tail) continue;
            auto parsed = AIQuota::parseCodex(*tail);
            if (!parsed) continue;
            // A reading without a usable timestamp is dated by its file, so `at` is set in each
            // result and the comparisons here can dereference it.
            const Date stamp = parsed->at.value_or(modified);
            if (!result || stamp > *result->at) result = AIQuota::CodexReading{std::move(parsed->windows), stamp};
        }
        // Older days are consulted only when the newer ones gave no reading at all.
        if (result) return result;
    }
    return result;
}

AIQuota refreshIfStale(double maxAge, const std::vector<std::string>& only, const Sources& sources,
                       const std::filesystem::path& store, Absent& absent) {
    // Checked first without the lock, so the usual call with fresh quotas neither creates the
    // folder nor contends with a refresh under way.
    if (staleIds(load(store).providers, only, sources, maxAge, absent).empty()) return load(store);
    (void)VornaStore::ensureDirectory(store);
    auto lock = FileLock::tryAcquire(store / lockTarget, FileLock::Create::yes, 0644);
    // Taken elsewhere: its holder is refreshing, and the caller gets the quotas as they stand.
    if (!lock.ok() || !*lock) return load(store);

    // Read again under the lock: another process may have finished a refresh since the first
    // check, and `staleIds` below then leaves its providers alone. `old` is also what the result
    // is compared with before writing.
    const AIQuota old = load(store);
    std::vector<AIQuota::Provider> list = old.providers;
    for (const auto& id : staleIds(list, only, sources, maxAge, absent)) {
        const auto previousAt = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == id; });
        // A copy, because the `erase_if` below would leave a pointer into `list` dangling, and
        // `readProvider` needs the earlier windows in case the attempt fails.
        const std::optional<AIQuota::Provider> previous =
            previousAt == list.end() ? std::nullopt : std::optional(*previousAt);
        auto fresh = readProvider(id, previous ? &*previous : nullptr, sources);
        // Removed whatever the outcome, so an id repeated in `only` still ends with one entry at
        // most, and a provider that yielded nothing leaves the list.
        std::erase_if(list, [&](const auto& p) { return p.id == id; });
        if (fresh) {
            list.push_back(*fresh);
            // Called for failed attempts too; `record` ignores those by their `error`. It runs
            // while the lock is held, since it reads, changes and rewrites the history file.
            AIQuotaHistory::record(*fresh, sources.now(), AIQuotaHistory::url(store));
            absent.set(id, std::nullopt);
        } else {
            // The clock is read again here, so the wait until the next try counts from the end of
            // this attempt.
            absent.set(id, sources.now());
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return rank(a.id) < rank(b.id); });
    AIQuota quota{std::move(list)};
    // The lock object lives until the function returns, so this write still happens under it.
    if (quota != old) (void)VornaStore::writeJSON(quota.toJson(), url(store));
    return quota;
}

std::optional<ToolAnswer> runTool(const std::string& path, const std::vector<std::string>& arguments, double timeout,
                                  const std::filesystem::path& store, const std::filesystem::path& home) {
    const auto folder = store / runFolder;
    (void)VornaStore::createFolders(folder);
    ChildProcess::Command command{path, arguments, {}, true, folder.string()};
    for (char** variable = environ; variable && *variable; ++variable) {
        const std::string_view entry(*variable);
        const std::size_t equals = entry.find('=');
        // An entry without "=" has no name to copy.
        if (equals == std::string_view::npos || entry.starts_with("ANTHROPIC_")) continue;
        // Split at the first "=", so a value may contain more of them: "A=b=c" gives "A" the value
        // "b=c".
        command.environment.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
    // Set after the loop so that it replaces the inherited PATH rather than being replaced by it.
    command.environment["PATH"] =
        home.string() + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    ChildProcess::RunOptions options;
    options.timeout = timeout;
    options.grace = 1.0;
    options.standardError = ChildProcess::ErrorStream::discarded;
    options.outputLimit = outputLimit;
    auto outcome = ChildProcess::run(command, options);
    // Not starting and running out of time look alike to the caller; `readTool` reports both as no
    // answer.
    if (!outcome.started || outcome.deadlineHit) return std::nullopt;
    // A signal's end reads as its number, as the tools' own launcher reports it.
    const int status = outcome.exitStatus ? *outcome.exitStatus : outcome.signal.value_or(-1);
    // With neither an exit status nor a signal the status is -1, which `readTool` treats as a
    // failure like any other value but zero.
    return ToolAnswer{status, std::move(outcome.standardOutput)};
}

std::optional<std::string> findTool(const std::string& name, const std::filesystem::path& home) {
    const std::string base = home.string();
    for (const std::string& folder : {base + "/.local/bin", base + "/.claude/local", base + "/.npm-global/bin",
                                     std::string("/opt/homebrew/bin"), std::string("/usr/local/bin")}) {
        const std::string candidate = folder + "/" + name;
        struct stat status {};
        // `stat` follows links, so a link to an executable file qualifies and its own path is
        // returned unresolved. The regular-file test is needed because folders usually pass `X_OK`
        // as well.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace vorna::AIQuotaReader
