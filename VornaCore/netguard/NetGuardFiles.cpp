// NetGuardFiles: the guard's files read with their size limits, written privately, and the command mailbox.
#include "VornaCore/netguard/NetGuardFiles.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace vorna::NetGuardFiles {
namespace {

namespace fs = std::filesystem;

std::optional<nlohmann::json> readGuardFile(const fs::path& directory, std::string_view name, std::size_t limit) {
    const auto text = Files::read(directory / name, limit);
    if (!text) return std::nullopt;
    return Json::parse(*text);
}

/// The taken command file's bytes when it is a regular file of this user or of root, read through the one
/// descriptor that was checked, never through a link.
std::optional<std::string> readOwnCommand(const fs::path& taken) {
    const UniqueFd file(::open(taken.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::nullopt;
    return Files::readOpened(file.get(), commandLimit);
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

bool send(const NetGuardCommand& command, const fs::path& directory) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) return false;
    const auto text = Json::write(command.toJson());
    return text && Files::atomicWrite(directory / commandName, *text, 0600).ok();
}

std::optional<NetGuardCommand> take(const fs::path& directory, Date now) {
    const fs::path command = directory / commandName;
    const fs::path taken = directory / takenName;
    ::unlink(taken.c_str());
    if (::rename(command.c_str(), taken.c_str()) != 0) return std::nullopt;
    const auto text = readOwnCommand(taken);
    ::unlink(taken.c_str());
    const auto json = text ? Json::parse(*text) : std::nullopt;
    auto decoded = json ? NetGuardCommand::fromJson(*json) : std::nullopt;
    if (!decoded || !(std::fabs(decoded->date - now) < NetGuardCommand::freshFor)) return std::nullopt;
    return decoded;
}

std::optional<NetGuardConfig> config(const fs::path& directory) {
    const auto json = readGuardFile(directory, configName, stateLimit);
    if (!json) return std::nullopt;
    return NetGuardConfig::fromJson(*json);
}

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
