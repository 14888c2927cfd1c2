// RemoteTooBig: the too-big memory, read and rewritten whole under the file's lock.
#include "VornaCore/lending/RemoteTooBig.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json.hpp>

#include <map>
#include <system_error>

namespace vorna::RemoteTooBig {

namespace {

/// The lock's target: "remote-too-big.lock" beside the file.
std::filesystem::path tooBigLockTarget(const std::filesystem::path& store) { return store / "remote-too-big"; }

/// The pairs younger than `keep` (those dated in the future stay); empty for a file that is missing, not an
/// object, or holds a value that is no date.
std::map<std::string, Date> tooBigLoad(const std::filesystem::path& store, Date now) {
    std::map<std::string, Date> pairs;
    const auto text = Files::read(store / fileName);
    if (!text) return pairs;
    const auto value = Json::parse(*text);
    if (!value || !value->is_object()) return pairs;
    for (const auto& [key, date] : value->items()) {
        const auto decoded = date.is_number() ? Json::decodeDate(date, Json::DateForm::since2001) : std::nullopt;
        if (!decoded) return {};
        if (now - *decoded < keep) pairs.emplace(key, *decoded);
    }
    return pairs;
}

}  // namespace

std::string key(std::string_view repoKey, std::string_view command) {
    std::string text(repoKey);
    text += '\n';
    text += command;
    return Sha256::ofBytes(text);
}

void remember(std::string_view repoKey, std::string_view command, Date now, const std::filesystem::path& store) {
    std::error_code ignored;
    std::filesystem::create_directories(store, ignored);
    const auto lock = FileLock::acquire(tooBigLockTarget(store));
    if (!lock) return;
    auto pairs = tooBigLoad(store, now);
    pairs[key(repoKey, command)] = now;
    auto object = nlohmann::json::object();
    for (const auto& [each, date] : pairs) object[each] = Json::encodeDate(date, Json::DateForm::since2001);
    const auto text = Json::write(object);
    if (text) (void)Files::atomicWrite(store / fileName, *text);
}

void remember(std::string_view repoKey, std::string_view command, Date now) {
    remember(repoKey, command, now, VornaStore::directory());
}

std::optional<Date> since(std::string_view repoKey, std::string_view command, Date now,
                          const std::filesystem::path& store) {
    // Never creates the lock file: without one, no writer has run and there is nothing to wait for.
    const auto lock = FileLock::acquire(tooBigLockTarget(store), FileLock::Create::no);
    const auto pairs = tooBigLoad(store, now);
    const auto found = pairs.find(key(repoKey, command));
    if (found == pairs.end()) return std::nullopt;
    return found->second;
}

std::optional<Date> since(std::string_view repoKey, std::string_view command, Date now) {
    return since(repoKey, command, now, VornaStore::directory());
}

}  // namespace vorna::RemoteTooBig
