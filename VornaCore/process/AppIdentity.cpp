// AppIdentity: what a process runs in (read from /proc once per instance) and the index of installed entries.
#include "VornaCore/process/AppIdentity.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/process/AppScope.h"
#include "VornaCore/process/DesktopEntry.h"
#include "VornaCore/process/ProcessFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace vorna {
namespace {

namespace fs = std::filesystem;

/// How long a launcher may take to move a process it started into the app's unit.
constexpr double settleSeconds = 5;
/// Bounds the kept facts; past it they start over.
constexpr std::size_t factsLimit = 20000;
/// Flatpak's instance file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t instanceFileLimit = 64 * 1024;

/// One way a process names its app; a process may name several, tried in order.
struct Claim {
    std::string id;        ///< a desktop id; empty for an AppImage claim
    std::string appImage;  ///< the image whose entry names the app
    bool unit = false;     ///< named by the process's systemd unit, whose leader is the app's main process
};

using Facts = std::vector<Claim>;

struct ProcessKey {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const ProcessKey&) const = default;
};

struct ProcessKeyHash {
    std::size_t operator()(const ProcessKey& key) const {
        return std::hash<std::uint64_t>()(key.startTime * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(key.pid));
    }
};

struct Index {
    std::unordered_map<std::string, AppIdentity::App> byId;
    std::unordered_map<std::string, std::string> idByPath;
    /// Absolute Exec= programs; the most important folder's entry wins.
    std::unordered_map<std::string, std::string> idByProgram;
    /// Every folder read, with what it looked like: a changed or new folder means new entries.
    std::vector<std::pair<fs::path, std::optional<Files::Identity>>> folders;

    const AppIdentity::App* find(const std::string& id) const {
        const auto found = byId.find(id);
        return found == byId.end() ? nullptr : &found->second;
    }
};

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lastDottedPart(const std::string& id) {
    const auto dot = id.rfind('.');
    return dot == std::string::npos ? id : id.substr(dot + 1);
}

std::shared_ptr<const Index> buildIndex(const std::vector<fs::path>& dataFolders) {
    auto index = std::make_shared<Index>();
    for (const auto& data : dataFolders) {
        const fs::path folder = data / "applications";
        index->folders.emplace_back(folder, Files::identity(folder));
        const std::string prefix = folder.string() + "/";
        std::error_code error;
        fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const fs::directory_entry& item = *walk;
            std::error_code ignored;
            if (item.is_directory(ignored) && !item.is_symlink(ignored)) {
                index->folders.emplace_back(item.path(), Files::identity(item.path()));
                continue;
            }
            // Only regular files (links to them included): a FIFO named like an entry would block the read.
            const std::string path = item.path().string();
            if (!path.ends_with(".desktop") || !item.is_regular_file(ignored)) continue;
            std::string id = path.substr(prefix.size(), path.size() - prefix.size() - 8);
            std::replace(id.begin(), id.end(), '/', '-');
            if (id.empty() || index->byId.contains(id)) continue;
            const auto entry = DesktopEntry::read(item.path());
            if (!entry) continue;
            AppIdentity::App app{path, id, entry->name.empty() ? lastDottedPart(id) : entry->name,
                                 DesktopEntry::program(entry->exec)};
            index->idByPath.emplace(path, id);
            if (app.program.starts_with('/')) index->idByProgram.emplace(app.program, id);
            index->byId.emplace(id, std::move(app));
        }
    }
    return index;
}

bool stale(const Index& index) {
    return std::any_of(index.folders.begin(), index.folders.end(),
                       [](const auto& folder) { return Files::identity(folder.first) != folder.second; });
}

/// A regular file of at most `limit` bytes, read without blocking on whatever else may sit at the path.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > limit) return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::read(fd.get(), text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    text.resize(done);
    return text;
}

bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

/// "snap.<snap>.<app>-<uuid>.scope" or "snap.<snap>.<app>.service" gives the desktop id "<snap>_<app>".
std::optional<std::string> snapId(std::string_view unit) {
    if (!unit.starts_with("snap.")) return std::nullopt;
    std::string_view rest = unit.substr(5);
    if (rest.ends_with(".scope")) {
        rest.remove_suffix(6);
        if (rest.size() > 37 && rest[rest.size() - 37] == '-' && isUuid(rest.substr(rest.size() - 36))) {
            rest.remove_suffix(37);
        }
    } else if (rest.ends_with(".service")) {
        rest.remove_suffix(8);
    } else {
        return std::nullopt;
    }
    const auto dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
    return std::string(rest.substr(0, dot)) + "_" + std::string(rest.substr(dot + 1));
}

/// systemd's unit-name escapes ("\x2d" for a dash inside the id).
std::string unescapedUnitName(std::string_view text) {
    std::string result;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\\' && index + 3 < text.size() && text[index + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[index + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[index + 3]))) {
            result += static_cast<char>(std::strtol(std::string(text.substr(index + 2, 2)).c_str(), nullptr, 16));
            index += 3;
        } else {
            result += text[index];
        }
    }
    return result;
}

/// The ids a desktop-app unit ("app[-<launcher>]-<id>-<random>.scope", "app[-<launcher>]-<id>.slice") may
/// name, the whole name first: the launcher part is optional, so the first dash may end it or belong to the id.
std::vector<std::string> appUnitIds(std::string_view unit) {
    std::string_view body = unit.substr(std::min<std::size_t>(unit.size(), 4));
    if (body.ends_with(".scope")) {
        body.remove_suffix(6);
        const auto dash = body.rfind('-');
        if (dash == std::string_view::npos) return {};
        body = body.substr(0, dash);
    } else if (body.ends_with(".slice")) {
        body.remove_suffix(6);
    } else {
        return {};
    }
    std::vector<std::string> ids;
    if (std::string id = unescapedUnitName(body); !id.empty()) ids.push_back(std::move(id));
    if (const auto dash = body.find('-'); dash != std::string_view::npos) {
        if (std::string id = unescapedUnitName(body.substr(dash + 1)); !id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

bool endsWithAppImage(std::string_view path) {
    constexpr std::string_view suffix = ".appimage";
    if (path.size() < suffix.size()) return false;
    const std::string_view tail = path.substr(path.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

/// The AppImage file the process runs from: the image itself, or for a program inside an image's mount
/// the APPIMAGE variable its runtime set. Nothing else of the environment is kept.
std::optional<std::string> appImageOf(const ProcessReading& reading, const std::string& procRoot) {
    if (reading.path.empty()) return std::nullopt;
    if (endsWithAppImage(reading.path)) return reading.path;
    if (reading.path.find("/.mount_") == std::string::npos) return std::nullopt;
    const auto environment = ProcFs::readFile(std::to_string(reading.pid) + "/environ", procRoot);
    if (!environment) return std::nullopt;
    constexpr std::string_view name = "APPIMAGE=";
    std::string_view rest = *environment;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '/') {
            return std::string(item.substr(name.size()));
        }
    }
    return std::nullopt;
}

Facts readFacts(const ProcessReading& reading, const std::string& procRoot) {
    Facts facts;
    const std::string pid = std::to_string(reading.pid);
    const auto instance = readSmallFile(PseudoFile::below(procRoot, "proc", pid + "/root/.flatpak-info"),
                                        instanceFileLimit);
    if (instance) {
        if (auto name = DesktopEntry::value(*instance, "Application", "name"); name && !name->empty()) {
            facts.push_back({std::move(*name), {}, false});
        }
    }
    const auto cgroup = ProcessFolder(reading.pid, procRoot).cgroupPath();
    if (auto snap = snapId(cgroup ? lastComponent(*cgroup) : std::string_view())) {
        facts.push_back({std::move(*snap), {}, true});
    }
    if (auto image = appImageOf(reading, procRoot)) facts.push_back({{}, std::move(*image), false});
    // The same unit the process table takes the responsible process from.
    if (const auto unit = cgroup ? AppScope::unitPath(*cgroup) : std::nullopt) {
        for (auto& id : appUnitIds(lastComponent(*unit))) facts.push_back({std::move(id), {}, true});
    }
    return facts;
}

}  // namespace

struct AppIdentity::State {
    Roots roots;
    Clock clock;

    std::mutex factsMutex;
    std::unordered_map<ProcessKey, std::shared_ptr<const Facts>, ProcessKeyHash> facts;

    std::mutex indexMutex;
    std::shared_ptr<const Index> index;

    /// The entries; read again first when `recheck` and a data folder changed since they were read.
    std::shared_ptr<const Index> currentIndex(bool recheck) {
        const std::lock_guard lock(indexMutex);
        if (!index || (recheck && stale(*index))) index = buildIndex(roots.dataFolders);
        return index;
    }

    /// The process's facts; `fresh` tells whether they were read just now.
    std::shared_ptr<const Facts> factsOf(const ProcessReading& reading, bool& fresh) {
        const ProcessKey key{reading.pid, reading.startTime};
        {
            const std::lock_guard lock(factsMutex);
            if (const auto found = facts.find(key); found != facts.end()) {
                fresh = false;
                return found->second;
            }
        }
        fresh = true;
        auto read = std::make_shared<const Facts>(readFacts(reading, roots.procRoot));
        const double age = clock().secondsSince1970 - static_cast<double>(reading.startTime);
        if (read->empty() && age < settleSeconds) return read;
        const std::lock_guard lock(factsMutex);
        if (facts.size() >= factsLimit) facts.clear();
        facts.emplace(key, read);
        return read;
    }
};

AppIdentity::Roots AppIdentity::systemRoots() {
    Roots roots;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
        roots.dataFolders.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        roots.dataFolders.push_back(fs::path(home) / ".local/share");
    }
    for (auto& folder : Xdg::dataDirs()) roots.dataFolders.push_back(std::move(folder));
    return roots;
}

AppIdentity::AppIdentity(Roots roots, Clock clock) : state_(std::make_unique<State>()) {
    state_->roots = std::move(roots);
    state_->clock = std::move(clock);
}

AppIdentity::~AppIdentity() = default;

std::shared_ptr<AppIdentity> AppIdentity::shared() {
    static const std::shared_ptr<AppIdentity> instance = std::make_shared<AppIdentity>(systemRoots());
    return instance;
}

std::optional<AppIdentity::App> AppIdentity::app(const ProcessReading& reading, Claims claims) const {
    bool fresh = false;
    const auto facts = state_->factsOf(reading, fresh);
    if (facts->empty()) return std::nullopt;
    // A new app process is the moment to notice newly installed entries.
    const auto index = state_->currentIndex(fresh);
    for (const Claim& claim : *facts) {
        if (claims == Claims::own && claim.unit && reading.responsiblePid != reading.pid) continue;
        if (!claim.id.empty()) {
            if (const App* found = index->find(claim.id)) return *found;
        } else if (const auto program = index->idByProgram.find(claim.appImage); program != index->idByProgram.end()) {
            if (const App* found = index->find(program->second)) return *found;
        }
    }
    return std::nullopt;
}

std::optional<AppIdentity::App> AppIdentity::appAt(std::string_view bundlePath) const {
    const auto index = state_->currentIndex(false);
    const auto found = index->idByPath.find(std::string(bundlePath));
    if (found == index->idByPath.end()) return std::nullopt;
    if (const App* app = index->find(found->second)) return *app;
    return std::nullopt;
}

bool AppIdentity::isMainProcess(const ProcessReading& reading, std::string_view bundlePath) const {
    const auto owner = appAt(bundlePath);
    if (!owner) return false;
    if (reading.responsiblePid == reading.pid) {
        bool fresh = false;
        const auto facts = state_->factsOf(reading, fresh);
        const bool leadsUnit = std::any_of(facts->begin(), facts->end(), [&](const Claim& claim) {
            return claim.unit && claim.id == owner->bundleID;
        });
        if (leadsUnit) return true;
    }
    if (owner->program.empty() || reading.path.empty()) return false;
    if (owner->program.find('/') != std::string::npos) return reading.path == owner->program;
    return lastComponent(reading.path) == owner->program;
}

}  // namespace vorna
