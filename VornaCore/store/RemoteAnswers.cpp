// RemoteAnswers: the add and take of the shared answers file, each whole under a thread and a file lock.
#include "VornaCore/store/RemoteAnswers.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace vorna::VornaStore {
namespace {

namespace fs = std::filesystem;

// Passes answers between processes through one JSON list that is added to by one side and emptied
// by the other. Adding rewrites the list with the new answer at its end; taking reads the list,
// deletes the file and returns what is still fresh. Both take the mutex first and the file lock
// second, and new operations should keep that order.
constexpr auto answerDateForm = Json::DateForm::iso8601;

/// Serialises the operations of this process's threads.
std::mutex& answersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<RemoteAnswer> readAnswers(const fs::path& file) {
    const auto value = readJSON(file);
    if (!value) return {};
    return Json::as<std::vector<RemoteAnswer>>(*value).value_or(std::vector<RemoteAnswer>());
}

// An answer exactly as old as the lifetime is no longer fresh.
bool answerFresh(const RemoteAnswer& answer, Date reference) { return reference - answer.at < remoteAnswerLifetime; }

}  // namespace

nlohmann::json RemoteAnswer::toJson() const {
    return {{"id", id}, {"bundlePath", bundlePath}, {"quit", quit}, {"at", Json::encodeDate(at, answerDateForm)}};
}

std::optional<RemoteAnswer> RemoteAnswer::fromJson(const nlohmann::json& value) {
    auto id = Json::get<std::string>(value, "id");
    auto bundlePath = Json::get<std::string>(value, "bundlePath");
    const auto quit = Json::get<bool>(value, "quit");
    const auto at = Json::getDate(value, "at", answerDateForm);
    if (!id || !bundlePath || !quit || !at) return std::nullopt;
    return RemoteAnswer{std::move(*id), std::move(*bundlePath), *quit, *at};
}

fs::path remoteAnswersPath(const fs::path& store) { return store / suggestionsQueue / remoteAnswersFile; }

Status addRemoteAnswer(const RemoteAnswer& answer, const fs::path& file) {
    const std::lock_guard guard(answersMutex());
    // A bare file name has no parent folder to create.
    if (file.has_parent_path()) {
        if (auto folder = VornaStore::createFolders(file.parent_path()); !folder) return folder;
    }
    const auto lock = FileLock::acquire(file);
    if (!lock) return lock.error();
    std::vector<RemoteAnswer> answers = readAnswers(file);
    // Age is measured against the new answer's own time, not the clock. An old answer is replaced
    // only when both id and bundle path match, so one id may stand for several paths.
    std::erase_if(answers, [&](const RemoteAnswer& old) {
        return !answerFresh(old, answer.at) || (old.id == answer.id && old.bundlePath == answer.bundlePath);
    });
    answers.push_back(answer);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& kept : answers) list.push_back(kept.toJson());
    return writeJSON(list, file);
}

std::vector<RemoteAnswer> takeRemoteAnswers(Date now, const fs::path& file) {
    const std::lock_guard guard(answersMutex());
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    // Without the lock (a folder we may not write) the take still goes ahead, as it would without others.
    const auto lock = FileLock::acquire(file);
    // Another process may have taken the answers while this one waited for the lock.
    if (lock && !fs::exists(file, error)) return {};
    std::vector<RemoteAnswer> answers = readAnswers(file);
    // Deleting while the lock is held keeps an add from slipping in between the read and the
    // removal, where its answer would be lost. Expired answers go with the file and are just
    // filtered from the result.
    fs::remove(file, error);
    std::erase_if(answers, [&](const RemoteAnswer& answer) { return !answerFresh(answer, now); });
    return answers;
}

}  // namespace vorna::VornaStore
