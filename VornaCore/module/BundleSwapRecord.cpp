// BundleSwapRecord: the record's JSON, read without following a link and with a small bound, written in one step.
#include "VornaCore/module/BundleSwapRecord.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vorna::BundleSwapRecord {

namespace {

/// Far above a record's hundred bytes; anything larger is not one.
constexpr std::size_t largestRecord = 4096;

nlohmann::json entryJson(const Entry& entry) { return {{"device", entry.device}, {"inode", entry.inode}}; }

std::optional<Entry> entryFromJson(const nlohmann::json& record, std::string_view key) {
    const auto entry = Json::get<nlohmann::json>(record, key);
    const auto device = entry ? Json::get<std::uint64_t>(*entry, "device") : std::nullopt;
    const auto inode = entry ? Json::get<std::uint64_t>(*entry, "inode") : std::nullopt;
    if (!device || !inode) return std::nullopt;
    return Entry{*device, *inode};
}

}  // namespace

Entry Entry::of(const struct stat& status) {
    return Entry{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

nlohmann::json Record::toJson() const { return {{"incoming", entryJson(incoming)}, {"replaced", entryJson(replaced)}}; }

std::optional<Record> Record::fromJson(const nlohmann::json& json) {
    const auto incoming = entryFromJson(json, "incoming");
    const auto replaced = entryFromJson(json, "replaced");
    if (!incoming || !replaced) return std::nullopt;
    return Record{*incoming, *replaced};
}

std::optional<Stored> read(int root, const std::string& name) {
    // O_NONBLOCK: a FIFO put in its place must not hang the start of the app.
    const UniqueFd file(::openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto bytes = Files::readOpened(file.get(), largestRecord);
    const auto json = bytes ? Json::parse(*bytes) : std::nullopt;
    auto record = json ? Record::fromJson(*json) : std::nullopt;
    if (!record) return std::nullopt;
    return Stored{*record, Entry::of(status)};
}

Result<Entry> write(int root, const std::string& name, const Record& record, const std::filesystem::path& shown) {
    const auto bytes = Json::write(record.toJson());
    if (!bytes) return bytes.error();
    // Through the descriptor: the very folder that was checked and locked, wherever its path leads by now.
    const std::string through = "/proc/self/fd/" + std::to_string(root) + "/" + name;
    if (Status written = Files::atomicWrite(through, *bytes, 0600); !written) {
        std::string message = written.error().message;
        if (const auto at = message.find(through); at != std::string::npos) {
            message.replace(at, through.size(), shown.string());
        }
        return Error{std::move(message)};
    }
    struct stat status {};
    if (::fstatat(root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error{"cannot examine " + shown.string() + ": " + std::strerror(errno)};
    }
    return Entry::of(status);
}

}  // namespace vorna::BundleSwapRecord
