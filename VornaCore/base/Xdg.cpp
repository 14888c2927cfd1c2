// Xdg: the environment and the password database behind the base folders.
#include "VornaCore/base/Xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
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

fs::path baseFolder(const char* variable, const char* fallback, const fs::path& homeFolder) {
    fs::path folder = absoluteVariable(variable);
    return folder.empty() ? homeFolder / fallback : folder;
}

enum class Base { cache, data };

struct Place {
    std::string_view folder;  ///< as the other system's tools name it
    Base base;
    std::string_view below;   ///< the path below the base folder here
};

constexpr std::array<Place, 8> places = {{
    {"~/Library/Caches", Base::cache, ""},
    {"~/Library/Caches/Homebrew", Base::cache, "Homebrew"},
    {"~/Library/Caches/pip", Base::cache, "pip"},
    {"~/Library/Caches/Yarn", Base::cache, "yarn"},
    {"~/Library/Caches/go-build", Base::cache, "go-build"},
    {"~/Library/Caches/org.swift.swiftpm", Base::cache, "org.swift.swiftpm"},
    {"~/Library/pnpm/store", Base::data, "pnpm/store"},
    {"~/.Trash", Base::data, "Trash"},
}};

/// "~/" and the path below `homeFolder` when `place` lies under it, else `place` as it stands.
std::string tildeForm(const fs::path& place, const fs::path& homeFolder) {
    const fs::path normal = place.lexically_normal();
    const fs::path relative = normal.lexically_relative(homeFolder.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return normal.string();
    if (relative == ".") return "~";
    return "~/" + relative.string();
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

fs::path dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share", home()); }
fs::path configHome() { return baseFolder("XDG_CONFIG_HOME", ".config", home()); }
fs::path cacheHome() { return baseFolder("XDG_CACHE_HOME", ".cache", home()); }

std::optional<std::string> linuxPlace(std::string_view path, const fs::path& homeFolder) {
    const fs::path cache = baseFolder("XDG_CACHE_HOME", ".cache", homeFolder);
    constexpr std::string_view cacheFolder = "~/.cache/";
    if (path.starts_with(cacheFolder) && path.size() > cacheFolder.size()) {
        return tildeForm(cache / path.substr(cacheFolder.size()), homeFolder);
    }
    for (const Place& place : places) {
        if (place.folder != path) continue;
        const fs::path base =
            place.base == Base::cache ? cache : baseFolder("XDG_DATA_HOME", ".local/share", homeFolder);
        return tildeForm(place.below.empty() ? base : base / place.below, homeFolder);
    }
    return std::nullopt;
}

}  // namespace vorna::Xdg
