// CalendarApps: the mimeapps.list lookup, the desktop entry checks, the Exec= splitting and the detached start.
#include "Velmo_Day/DayPanel/CalendarApps.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/DesktopEntry.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

namespace CalendarApps {
namespace {

namespace fs = std::filesystem;
using vorna::DesktopEntry::value;

constexpr std::string_view entryGroup = "Desktop Entry";

/// The parts of `list` between `separator`s, trimmed of spaces and tabs, without empty ones.
std::vector<std::string> parts(std::string_view list, char separator) {
    std::vector<std::string> found;
    while (!list.empty()) {
        const auto end = list.find(separator);
        std::string_view part = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        if (!part.empty()) found.emplace_back(part);
    }
    return found;
}

/// The items of a key file's list value ("a.desktop;b.desktop;").
std::vector<std::string> items(const std::optional<std::string>& list) {
    return list ? parts(*list, ';') : std::vector<std::string>{};
}

/// The absolute folders of a colon-separated variable, or of `fallback` when it is unset or empty.
std::vector<fs::path> folderList(const char* variable, std::string_view fallback) {
    const char* set = std::getenv(variable);
    std::vector<fs::path> folders;
    for (std::string& folder : parts(set && set[0] != '\0' ? set : fallback, ':')) {
        if (folder.starts_with('/')) folders.emplace_back(std::move(folder));
    }
    return folders;
}

bool executable(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

/// The program as an absolute path: as written when it names a folder, else the first match on the search
/// path. A relative path with a folder in it means nothing definite and is refused.
std::optional<fs::path> resolved(const std::string& program, const std::vector<fs::path>& searchPath) {
    if (program.find('/') != std::string::npos) {
        if (!program.starts_with('/') || !executable(program)) return std::nullopt;
        return fs::path(program);
    }
    for (const fs::path& folder : searchPath) {
        if (executable(folder / program)) return folder / program;
    }
    return std::nullopt;
}

/// One mimeapps.list with whether it may only name defaults (the desktop-specific ones).
struct ListFile {
    fs::path path;
    bool desktopSpecific = false;
};

std::vector<ListFile> listFiles(const Roots& roots) {
    std::vector<ListFile> files;
    const auto addFolder = [&](const fs::path& folder) {
        for (const std::string& desktop : roots.desktops) files.push_back({folder / (desktop + "-mimeapps.list"), true});
        files.push_back({folder / "mimeapps.list", false});
    };
    for (const fs::path& folder : roots.configFolders) addFolder(folder);
    for (const fs::path& folder : roots.dataFolders) addFolder(folder / "applications");
    return files;
}

/// The installed desktop entries: each id once, from the most important folder that has it, in folder order
/// and by id within a folder.
class Installed {
public:
    explicit Installed(const Roots& roots) : roots_(roots) {
        for (const fs::path& data : roots.dataFolders) {
            const fs::path folder = data / "applications";
            std::error_code error;
            std::vector<std::pair<std::string, fs::path>> found;
            for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                std::error_code ignored;
                if (it->path().extension() != ".desktop" || !it->is_regular_file(ignored)) continue;
                // A desktop id is the path below "applications" with "/" turned into "-".
                std::string id = it->path().lexically_relative(folder).string();
                std::replace(id.begin(), id.end(), '/', '-');
                found.emplace_back(std::move(id), it->path());
            }
            std::sort(found.begin(), found.end());
            for (auto& [id, path] : found) {
                if (byID_.emplace(id, path).second) ordered_.push_back(id);
            }
        }
    }

    /// The app of the id when its entry is a usable application.
    std::optional<App> app(const std::string& id) const {
        const auto found = byID_.find(id);
        if (found == byID_.end()) return std::nullopt;
        const auto text = vorna::Files::read(found->second);
        if (!text || value(*text, entryGroup, "Type") != "Application") return std::nullopt;
        if (value(*text, entryGroup, "Hidden") == "true") return std::nullopt;
        const auto exec = value(*text, entryGroup, "Exec");
        const auto words = exec ? arguments(*exec) : std::nullopt;
        if (!words || words->empty()) return std::nullopt;
        const auto program = resolved(words->front(), roots_.searchPath);
        if (!program) return std::nullopt;

        App made{id, found->second, {}};
        made.command.program = program->string();
        made.command.arguments.assign(words->begin() + 1, words->end());
        made.command.workingDirectory = value(*text, entryGroup, "Path").value_or("");
        return made;
    }

    /// The ids whose entries list `mimeType` in MimeType=, in the installed order.
    std::vector<std::string> listing(std::string_view mimeType) const {
        std::vector<std::string> ids;
        for (const std::string& id : ordered_) {
            const auto text = vorna::Files::read(byID_.at(id));
            if (!text) continue;
            const auto types = items(value(*text, entryGroup, "MimeType"));
            if (std::find(types.begin(), types.end(), mimeType) != types.end()) ids.push_back(id);
        }
        return ids;
    }

private:
    const Roots& roots_;
    std::map<std::string, fs::path> byID_;
    std::vector<std::string> ordered_;
};

}  // namespace

Roots systemRoots() {
    Roots roots;
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); configHome && configHome[0] == '/') {
        roots.configFolders.emplace_back(configHome);
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        roots.configFolders.push_back(fs::path(home) / ".config");
    }
    for (fs::path& folder : folderList("XDG_CONFIG_DIRS", "/etc/xdg")) roots.configFolders.push_back(std::move(folder));
    roots.dataFolders = vorna::AppIdentity::systemRoots().dataFolders;
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
        for (std::string& name : parts(desktops, ':')) {
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
            roots.desktops.push_back(std::move(name));
        }
    }
    roots.searchPath = folderList("PATH", "/usr/local/bin:/usr/bin:/bin");
    return roots;
}

std::optional<App> defaultApp(std::string_view mimeType, const Roots& roots) {
    const Installed installed(roots);
    const std::string key(mimeType);
    std::vector<std::pair<ListFile, std::string>> lists;
    for (const ListFile& file : listFiles(roots)) {
        if (auto text = vorna::Files::read(file.path)) lists.emplace_back(file, std::move(*text));
    }

    for (const auto& [file, text] : lists) {
        for (const std::string& id : items(value(text, "Default Applications", key))) {
            if (auto app = installed.app(id)) return app;
        }
    }

    // No usable default: the most preferred associated app. A removal hides an app from the files after it
    // and from the entries' own MimeType= lists, never from the files before it.
    std::set<std::string> removed;
    for (const auto& [file, text] : lists) {
        if (file.desktopSpecific) continue;
        for (const std::string& id : items(value(text, "Added Associations", key))) {
            if (removed.contains(id)) continue;
            if (auto app = installed.app(id)) return app;
        }
        for (std::string& id : items(value(text, "Removed Associations", key))) removed.insert(std::move(id));
    }
    for (const std::string& id : installed.listing(mimeType)) {
        if (removed.contains(id)) continue;
        if (auto app = installed.app(id)) return app;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> arguments(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Whether the word holds anything but field codes (an empty quoted "" counts): only such words are kept.
    bool literal = false;
    bool quoted = false;
    const auto endWord = [&] {
        if (inWord && literal) words.push_back(word);
        word.clear();
        inWord = literal = false;
    };

    for (std::size_t index = 0; index < exec.size(); ++index) {
        const char c = exec[index];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            endWord();
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = !quoted;
            literal = true;
            continue;
        }
        if (quoted && c == '\\' && index + 1 < exec.size()) {
            const char next = exec[index + 1];
            if (next == '"' || next == '`' || next == '$' || next == '\\') {
                word += next;
                literal = true;
                ++index;
                continue;
            }
        }
        if (c == '%' && index + 1 < exec.size()) {
            // "%%" is a percent sign; every other code stands for files, names or icons we do not pass.
            if (exec[++index] == '%') {
                word += '%';
                literal = true;
            }
            continue;
        }
        word += c;
        literal = true;
    }
    if (quoted) return std::nullopt;
    endWord();
    return words;
}

bool open(const Roots& roots, const Launch& launch) {
    const auto app = defaultApp(calendarType, roots);
    return app && launch(app->command).ok();
}

}  // namespace CalendarApps
