// AppScope: finding a desktop-app unit in a cgroup path and the earliest-started process of that unit.
#include "VornaCore/process/AppScope.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace vorna::AppScope {

namespace {

// Finds the desktop-app unit inside a cgroup path and picks the member of such a unit that started
// first. The path is split at slashes and each component is tested by its "app-" prefix and its
// ending; the path up to the last match names the unit. The leader search appends that path to the
// cgroup root and compares the start times of the pids listed there. Nothing is kept between
// calls, so each search reads the files again.
bool isAppUnit(std::string_view component) {
    constexpr std::string_view prefix = "app-";
    for (const std::string_view suffix : {std::string_view(".scope"), std::string_view(".slice")}) {
        // The strict comparison requires at least one character between prefix and suffix:
        // "app-.scope" fails, "app-x.scope" passes.
        if (component.size() > prefix.size() + suffix.size() && component.starts_with(prefix) &&
            component.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> unitPath(std::string_view cgroupPath) {
    // A later match overwrites an earlier one, so "/app-a.slice/app-b.scope/x" yields
    // "/app-a.slice/app-b.scope".
    std::optional<std::size_t> unitEnd;
    std::size_t start = 0;
    while (start <= cgroupPath.size()) {
        const std::size_t slash = std::min(cgroupPath.find('/', start), cgroupPath.size());
        if (isAppUnit(cgroupPath.substr(start, slash - start))) unitEnd = slash;
        start = slash + 1;
    }
    if (!unitEnd) return std::nullopt;
    return std::string(cgroupPath.substr(0, *unitEnd));
}

std::optional<std::int32_t> leader(std::string_view unitPath, const std::string& cgroupRoot, const std::string& root) {
    namespace fs = std::filesystem;
    // Cgroup paths are absolute within the hierarchy; a name can hold neither "/" nor be "..", so the folder
    // stays below the root.
    std::string folder = cgroupRoot;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The unit path brings its own leading slash, which is why trailing ones were dropped from the
    // root.
    folder += unitPath;

    std::optional<std::tuple<std::uint64_t, std::int32_t>> earliest;
    const auto consider = [&](const fs::path& procs) {
        const auto text = PseudoFile::readFile(procs.string());
        if (!text) return;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            const auto pid = PseudoFile::parseInteger(PseudoFile::trim(rest.substr(0, newline)));
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            // The range check keeps the narrowing casts below lossless.
            if (!pid || *pid <= 0 || *pid > INT32_MAX) continue;
            // A process can end after it was listed; it then has no start time and is passed over.
            const auto stat = ProcFs::readStat(static_cast<int>(*pid), root);
            if (!stat) continue;
            const std::tuple candidate{stat->startTicks, static_cast<std::int32_t>(*pid)};
            if (!earliest || candidate < *earliest) earliest = candidate;
        }
    };

    std::error_code error;
    // The iterator yields only what lies below the folder, so the unit's own list is read
    // separately.
    consider(fs::path(folder) / "cgroup.procs");
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (it->is_directory(kindError)) consider(it->path() / "cgroup.procs");
    }
    if (!earliest) return std::nullopt;
    return std::get<1>(*earliest);
}

}  // namespace vorna::AppScope
