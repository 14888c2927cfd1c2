// Xdg: the environment and the password database behind the base folders.
#include "VornaCore/base/Xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vorna::Xdg {
namespace {

namespace fs = std::filesystem;

fs::path absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

fs::path baseFolder(const char* variable, const char* fallback) {
    fs::path folder = absoluteVariable(variable);
    return folder.empty() ? home() / fallback : folder;
}

}  // namespace

fs::path home() {
    if (fs::path variable = absoluteVariable("HOME"); !variable.empty()) return variable;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

fs::path dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share"); }
fs::path configHome() { return baseFolder("XDG_CONFIG_HOME", ".config"); }
fs::path cacheHome() { return baseFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace vorna::Xdg
