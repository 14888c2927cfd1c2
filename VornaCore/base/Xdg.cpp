// Xdg: the environment and the password database behind the base folders.
#include "VornaCore/base/Xdg.h"

#include "VornaCore/base/Files.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace vorna::Xdg {
namespace {

namespace fs = std::filesystem;

// Works out a user's base folders, named user folders and data search path from the environment,
// with the password database and fixed defaults behind it. A variable counts only when it holds an
// absolute path; otherwise a fallback below the home folder is used. The same lookup serves the
// translation of another system's folder names, whose results are shortened to "~" form when they
// lie under the home. User folders start from English names and are replaced key by key from a
// configuration file. Nothing is cached, so each call reads the environment again.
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

// Entries are matched by the whole path, so a folder and its parent can both be listed in any
// order.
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
    // The comparison is purely textual, so links are not resolved. With home "/home/u",
    // "/home/u/.cache/pip" gives ".cache/pip", while "/var/c" gives "../../var/c" and is returned
    // in full.
    if (relative.empty() || *relative.begin() == "..") return normal.string();
    if (relative == ".") return "~";
    return "~/" + relative.string();
}

/// xdg-user-dirs writes a few lines; anything much larger is not its file.
constexpr std::size_t userDirsLimit = 64 * 1024;

// Stops at one character so that "/" stays the root instead of becoming empty.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/// The folder a quoted value names: "$HOME" followed by nothing or "/...", or an absolute path. Absent for
/// anything else, an unknown escape and an unquoted "$".
std::optional<std::string> userDirValue(std::string_view value, std::string_view home) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string folder;
    constexpr std::string_view homeWord = "$HOME";
    if (value.starts_with(homeWord) && (value.size() == homeWord.size() || value[homeWord.size()] == '/')) {
        // For a root home the prefix stays empty: "$HOME/Desktop" then becomes "/Desktop", not
        // "//Desktop".
        if (home != "/") folder = home;
        value.remove_prefix(homeWord.size());
    } else if (!value.starts_with('/')) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char character = value[i];
        if (character == '\\') {
            if (i + 1 >= value.size()) return std::nullopt;
            // Steps past the backslash and takes the next character literally, so an escaped quote
            // or dollar sign does not reach the refusal below.
            const char escaped = value[++i];
            if (escaped != '"' && escaped != '\\' && escaped != '$') return std::nullopt;
            folder += escaped;
        } else if (character == '"' || character == '$' || character == '\0') {
            return std::nullopt;
        } else {
            folder += character;
        }
    }
    // Empty here means "$HOME" alone with a root home, which is the root itself.
    return folder.empty() ? std::string("/") : withoutTrailingSlashes(std::move(folder));
}

}  // namespace

UserDirs UserDirs::english(std::string_view home) {
    const std::string base = home == "/" ? std::string() : std::string(home);
    return {base + "/Desktop", base + "/Documents", base + "/Downloads", base + "/Pictures"};
}

UserDirs userDirs(std::string_view home, const fs::path& configHome) {
    // Trailing slashes go first because the parsed folders lose theirs too, and the two are
    // compared as plain strings below.
    const std::string homeFolder = withoutTrailingSlashes(std::string(home));
    const UserDirs english = UserDirs::english(homeFolder);
    UserDirs dirs = english;
    const auto text = Files::read(configHome / "user-dirs.dirs", userDirsLimit);
    if (!text) return dirs;
    constexpr std::array<std::pair<std::string_view, std::string UserDirs::*>, 4> keys = {{
        {"XDG_DESKTOP_DIR", &UserDirs::desktop},
        {"XDG_DOCUMENTS_DIR", &UserDirs::documents},
        {"XDG_DOWNLOAD_DIR", &UserDirs::download},
        {"XDG_PICTURES_DIR", &UserDirs::pictures},
    }};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline; then end equals the remaining size, and end + 1 would
        // run past the view without this cap.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        for (const auto& [key, field] : keys) {
            if (line.substr(0, equals) != key) continue;
            const auto folder = userDirValue(line.substr(equals + 1), homeFolder);
            // A value that is invalid or names the home folder itself puts back the English
            // default, even over an earlier line for the same key. Otherwise the last line for a
            // key wins.
            dirs.*field = folder && *folder != homeFolder ? *folder : english.*field;
        }
    }
    return dirs;
}

fs::path home() {
    if (fs::path variable = absoluteVariable("HOME"); !variable.empty()) return variable;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only the null result pointer tells
    // that apart. The strings of the entry live in the buffer, so the path must be built before it
    // goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

fs::path dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share", home()); }
fs::path configHome() { return baseFolder("XDG_CONFIG_HOME", ".config", home()); }
fs::path cacheHome() { return baseFolder("XDG_CACHE_HOME", ".cache", home()); }

std::vector<fs::path> dataDirs() {
    std::vector<fs::path> folders;
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset.
    std::string_view list = dataDirs && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view folder = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        // Empty and relative entries are dropped, while order and duplicates are kept.
        if (folder.starts_with('/')) folders.emplace_back(folder);
    }
    return folders;
}

std::optional<std::string> linuxPlace(std::string_view path, const fs::path& homeFolder) {
    const fs::path cache = baseFolder("XDG_CACHE_HOME", ".cache", homeFolder);
    constexpr std::string_view cacheFolder = "~/.cache/";
    // With XDG_CACHE_HOME set to "/var/c", "~/.cache/pip" becomes "/var/c/pip". The bare
    // "~/.cache/" fails the size test and matches no table entry, so it gives nothing.
    if (path.starts_with(cacheFolder) && path.size() > cacheFolder.size()) {
        return tildeForm(cache / path.substr(cacheFolder.size()), homeFolder);
    }
    for (const Place& place : places) {
        if (place.folder != path) continue;
        const fs::path base =
            place.base == Base::cache ? cache : baseFolder("XDG_DATA_HOME", ".local/share", homeFolder);
        // Joining an empty path would add a trailing slash to the result, so the base is used as
        // it is.
        return tildeForm(place.below.empty() ? base : base / place.below, homeFolder);
    }
    return std::nullopt;
}

}  // namespace vorna::Xdg
