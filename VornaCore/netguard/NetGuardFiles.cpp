// NetGuardFiles: the guard's files read with their size limits, written privately, and the command mailbox.
#include "VornaCore/netguard/NetGuardFiles.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vorna::NetGuardFiles {
namespace {

namespace fs = std::filesystem;

std::optional<nlohmann::json> readGuardFile(const fs::path& directory, std::string_view name, std::size_t limit) {
    const auto text = Files::read(directory / name, limit);
    if (!text) return std::nullopt;
    return Json::parse(*text);
}

/// A file's bytes when it is a regular file of this user or of root, read through the one descriptor that was
/// checked, never through a link.
std::optional<std::string> readOwn(const fs::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::nullopt;
    return Files::readOpened(file.get(), commandLimit);
}

bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Why the mailbox `name` cannot carry a message: a folder under its name, which a sender's file cannot replace,
/// or under its taken name, onto which the taker cannot move a file. Anything else in those places is replaced
/// or removed in passing.
std::optional<std::string> blockedMailbox(const fs::path& directory, std::string_view name, std::string_view takenName,
                                          std::string_view taker) {
    for (const auto& path : {directory / name, directory / takenName}) {
        if (isFolder(path)) return path.string() + " is a folder, which keeps " + std::string(taker) + ": remove it";
    }
    return std::nullopt;
}

/// Moves the mailbox `name` aside as `taken`, reads it with the owner checks and removes it: one taker reads
/// it, and a bad file never blocks the next. A folder is never moved: under the taken name it would block
/// every later message, and a sender sees it where it is.
std::optional<std::string> takeOwn(const fs::path& directory, std::string_view name, std::string_view takenName) {
    const fs::path waiting = directory / name;
    const fs::path taken = directory / takenName;
    ::unlink(taken.c_str());
    if (isFolder(waiting) || ::rename(waiting.c_str(), taken.c_str()) != 0) return std::nullopt;
    auto text = readOwn(taken);
    ::unlink(taken.c_str());
    return text;
}

}  // namespace

fs::path directory(const fs::path& store) { return store / "netguard"; }

std::optional<NetGuardStatus> status(const fs::path& directory, Date now) {
    const auto json = readGuardFile(directory, statusName, stateLimit);
    if (!json) return std::nullopt;
    auto status = NetGuardStatus::fromJson(*json);
    if (!status || !status->enabled || !(std::fabs(status->date - now) < staleAfter)) return std::nullopt;
    return status;
}

std::vector<NetGuardHistoryEntry> history(const fs::path& directory) {
    const auto json = readGuardFile(directory, historyName, recordsLimit);
    if (!json) return {};
    return Json::as<std::vector<NetGuardHistoryEntry>>(*json).value_or(std::vector<NetGuardHistoryEntry>{});
}

std::optional<std::string> commandBlocked(const fs::path& directory) {
    return blockedMailbox(directory, commandName, takenName, "the network guard from taking commands");
}

std::optional<std::string> changeBlocked(const fs::path& directory) {
    return blockedMailbox(directory, changeName, changeTakenName, "the engine service from taking changes");
}

bool send(const NetGuardCommand& command, const fs::path& directory) {
    std::error_code error;
    if (!fs::is_directory(directory, error) || commandBlocked(directory)) return false;
    const auto text = Json::write(command.toJson());
    return text && Files::atomicWrite(directory / commandName, *text, 0600).ok();
}

std::optional<NetGuardCommand> take(const fs::path& directory, Date now) {
    const auto text = takeOwn(directory, commandName, takenName);
    const auto json = text ? Json::parse(*text) : std::nullopt;
    auto decoded = json ? NetGuardCommand::fromJson(*json) : std::nullopt;
    if (!decoded || !(std::fabs(decoded->date - now) < NetGuardCommand::freshFor)) return std::nullopt;
    return decoded;
}

bool sendChange(const nlohmann::json& change, const fs::path& directory) {
    if (!change.is_object() || !Files::createDirectories(directory, 0700).ok() || changeBlocked(directory)) return false;
    auto merged = nlohmann::json::object();
    if (const auto waiting = readOwn(directory / changeName)) {
        if (auto json = Json::parse(*waiting); json && json->is_object()) merged = std::move(*json);
    }
    for (const auto& [key, value] : change.items()) merged[key] = value;
    const auto text = Json::write(merged);
    return text && Files::atomicWrite(directory / changeName, *text, 0600).ok();
}

std::optional<nlohmann::json> takeChange(const fs::path& directory) {
    const auto text = takeOwn(directory, changeName, changeTakenName);
    auto json = text ? Json::parse(*text) : std::nullopt;
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

std::optional<Change> applied(const nlohmann::json& change, const NetGuardConfig& current) {
    if (!change.is_object()) return std::nullopt;
    for (const auto& [key, value] : change.items()) {
        if (value.is_number() && !NetGuardConfig::fits(key, value.get<double>())) return std::nullopt;
    }
    std::optional<bool> retry;
    if (!Json::readOptional(change, "retry", retry)) return std::nullopt;
    auto config = NetGuardConfig::fromJson(change, current);
    if (!config) return std::nullopt;
    return Change{std::move(*config), retry.value_or(false)};
}

std::optional<NetGuardConfig> config(const fs::path& directory) {
    const auto json = readGuardFile(directory, configName, stateLimit);
    if (!json) return std::nullopt;
    return NetGuardConfig::fromJson(*json);
}

StoredConfig storedConfig(const fs::path& directory) {
    const fs::path file = directory / configName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    const auto json = readGuardFile(directory, configName, stateLimit);
    auto config = json ? NetGuardConfig::fromJson(*json) : std::nullopt;
    const bool damaged = !config;
    return {std::move(config), damaged};
}

Result<fs::path> keepDamagedConfig(const fs::path& directory, Date now) {
    const fs::path file = directory / configName;
    const std::string base =
        (directory / damagedPrefix).string() + std::to_string(static_cast<std::int64_t>(std::floor(now.secondsSince1970)));
    const auto failed = [&](const std::string& why) { return Error{"cannot keep " + file.string() + " aside: " + why}; };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        const int error = Files::renameNoReplace(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str());
        if (error == 0) return aside;
        if (error != EEXIST) return failed(std::strerror(error));
    }
    return failed("every name is taken");
}

std::vector<fs::path> damagedConfigs(const fs::path& directory) { return Files::keptAside(directory / configName); }

std::map<std::string, NetGuardUsage> usage(const fs::path& directory) {
    const auto json = readGuardFile(directory, usageName, recordsLimit);
    if (!json) return {};
    return Json::as<std::map<std::string, NetGuardUsage>>(*json).value_or(std::map<std::string, NetGuardUsage>{});
}

void write(const fs::path& directory, std::string_view name, const nlohmann::json& value) {
    // atomicWrite would make a missing folder itself, open to everyone the umask allows: make it private first.
    (void)Files::createDirectories(directory, 0700);
    const auto text = Json::write(value);
    if (!text) return;
    (void)Files::atomicWrite(directory / name, *text, 0600);
}

void remove(const fs::path& directory, std::string_view name) { ::unlink((directory / name).c_str()); }

}  // namespace vorna::NetGuardFiles
