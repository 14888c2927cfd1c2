// VornaStore: the store folder from the environment, its creation, record ids and the JSON save and load.
#include "VornaCore/store/VornaStore.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/base/Xdg.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace vorna::VornaStore {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> processVariable(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy. A variable set to nothing comes back as a present empty text, and resolveDirectory
    // tests for that itself.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

fs::path resolveFromProcess() {
    std::error_code error;
    // The error_code form does not throw. If the current folder cannot be found, the path is empty
    // and resolveDirectory keeps a relative store path as it is.
    fs::path current = fs::current_path(error);
    const auto home = processVariable("HOME");
    // The account's home is looked up just when HOME is unset or empty. Otherwise an empty path is
    // passed, which resolveDirectory does not reach because it takes HOME first.
    return resolveDirectory(processVariable, current, home && !home->empty() ? fs::path() : Xdg::home());
}

}  // namespace

// The first rule that applies wins. The directory variable names the store itself, so "data" with
// the current folder /work gives /work/data with no folder name added. With just HOME=/home/ana
// set, the result is /home/ana/.local/share/VelmoVorna.
fs::path resolveDirectory(const Environment& environment, const fs::path& currentDirectory,
                          const fs::path& accountHome) {
    if (auto named = environment(directoryVariable); named && !named->empty()) {
        const fs::path path(*named);
        // Taken against the folder current at first use, so a later change of folder cannot move the store.
        if (path.is_relative() && !currentDirectory.empty()) return currentDirectory / path;
        return path;
    }
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (auto data = environment("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
        return fs::path(*data) / folderName;
    }
    auto home = environment("HOME");
    const fs::path homeFolder = home && !home->empty() ? fs::path(*home) : accountHome;
    return homeFolder / ".local" / "share" / folderName;
}

const fs::path& directory() {
    static const fs::path resolved = resolveFromProcess();
    return resolved;
}

Status ensureDirectory(const fs::path& store) {
    // A bare name has no parent to create, and "/" has no relative part. Parents are made without
    // the 0700 mode, which is applied to the store folder alone.
    if (store.has_parent_path() && store.has_relative_path()) {
        if (auto parents = Files::createDirectories(store.parent_path()); !parents) return parents;
    }
    // Creating first and examining the failure afterwards leaves no gap between a check and the
    // creation: if two processes race, the loser gets EEXIST and accepts the winner's folder
    // below.
    if (::mkdir(store.c_str(), 0700) == 0) {
        // The umask could have taken bits away; a store we create is exactly private.
        if (::chmod(store.c_str(), 0700) != 0) {
            return Error{"cannot set the mode of " + store.string() + ": " + std::strerror(errno)};
        }
        return {};
    }
    // Saved at once, because the stat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the store.
    if (error == EEXIST && ::stat(store.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    // EEXIST here means that something other than a reachable folder has the name, so the message
    // says "not a directory" rather than "file exists".
    return Error{"cannot create folder " + store.string() + ": " + std::strerror(error == EEXIST ? ENOTDIR : error)};
}

std::string newId() { return Random::uuid(); }

Status createFolders(const fs::path& folder) { return Files::createDirectories(folder, 0700); }

Status writeFile(const fs::path& file, std::string_view bytes) {
    if (file.has_parent_path()) {
        if (auto folders = createFolders(file.parent_path()); !folders) return folders;
    }
    return Files::atomicWrite(file, bytes);
}

Status writeJSON(const nlohmann::json& value, const fs::path& file) {
    // The whole text is made before the disk is touched, so a refused value does not even create
    // folders.
    auto text = Json::write(value);
    if (!text) return Error{"cannot write " + file.string() + ": " + text.error().message};
    return writeFile(file, *text);
}

std::optional<nlohmann::json> readJSON(const fs::path& file) {
    const auto text = Files::read(file);
    if (!text) return std::nullopt;
    return Json::parse(*text);
}

}  // namespace vorna::VornaStore
