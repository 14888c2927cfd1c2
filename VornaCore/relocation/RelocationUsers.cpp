// Relocation users: which of the user's processes have a folder open, read from /proc.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/ProcFs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <set>

namespace vorna::Relocation {

namespace {

std::optional<std::string> linkText(const std::string& path) {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    std::string text(buffer.data(), static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

bool within(std::string_view open, const std::vector<std::string>& forms) {
    for (const std::string& form : forms) {
        if (open == form || (open.starts_with(form) && open.size() > form.size() && open[form.size()] == '/')) {
            return true;
        }
    }
    return false;
}

/// The file paths of a maps file: the sixth field on, where one is given.
std::vector<std::string> mappedPaths(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        for (int field = 0; field < 5 && !line.empty(); ++field) {
            const std::size_t space = line.find(' ');
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            while (line.starts_with(' ')) line.remove_prefix(1);
        }
        if (!line.starts_with('/')) continue;
        std::string path(line);
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
        paths.push_back(std::move(path));
    }
    return paths;
}

bool processUses(int pid, const std::vector<std::string>& forms, const Context& context) {
    const std::string folder = context.root + "/proc/" + std::to_string(pid);
    for (const char* entry : {"/cwd", "/root", "/exe"}) {
        if (const auto open = linkText(folder + entry); open && within(*open, forms)) return true;
    }
    if (DIR* fds = ::opendir((folder + "/fd").c_str())) {
        bool found = false;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            const auto open = linkText(folder + "/fd/" + entry->d_name);
            if (open && within(*open, forms)) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        if (found) return true;
    }
    const auto maps = ProcFs::readFile(std::to_string(pid) + "/maps", context.root);
    if (!maps) return false;
    for (const std::string& mapped : mappedPaths(*maps)) {
        if (within(mapped, forms)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> users(const std::string& path, const Context& context) {
    // /proc shows resolved paths, so a folder reached through a link matches by its real path too.
    std::vector<std::string> forms{path};
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        if (real != path) forms.emplace_back(real);
        std::free(real);
    }
    static const std::set<std::string, std::less<>> ours = {
        "Velmo Brisko", "Velmo Vorna", "rureredo", "mds_stores", "mdworker_shared", "mds", "lsof"};
    std::set<std::string> names;
    const int self = static_cast<int>(::getpid());
    for (const int pid : ProcFs::listPids(context.root).value_or(std::vector<int>{})) {
        if (pid == self) continue;
        struct stat owner {};
        if (::stat((context.root + "/proc/" + std::to_string(pid)).c_str(), &owner) != 0 ||
            owner.st_uid != context.uid) {
            continue;
        }
        const auto stat = ProcFs::readStat(pid, context.root);
        if (!stat || ours.contains(stat->name) || names.contains(stat->name)) continue;
        if (processUses(pid, forms, context)) names.insert(stat->name);
    }
    return {names.begin(), names.end()};
}

}  // namespace vorna::Relocation
