// The disk area: the volumes as the disk views list them, the sample report and the kind of a path.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/StopSignals.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/disk/DiskAccess.h"
#include "VornaCore/disk/DiskSample.h"
#include "VornaCore/disk/DiskScan.h"
#include "VornaCore/disk/DiskVolumes.h"
#include "VornaCore/disk/DiskWalker.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vorna::cli {

namespace {

// A report nests two levels per folder; one whose folders fill a whole path of PATH_MAX bytes stays within this.
constexpr std::size_t diskDeepestReport = 8192;

std::string diskGigabytes(std::int64_t bytes) {
    return FigureText::oneDecimal(static_cast<double>(bytes) / 1073741824.0) + " GB";
}

int diskVolumes(const Call& call) {
    const auto volumes = DiskUsage::volumes();
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& volume : volumes) list.push_back(volume.toJson());
        return Output::json(list);
    }
    if (volumes.empty()) return Output::line("No volume could be read.");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& volume : volumes) {
        std::string facts = volume.name + ", " + (volume.format.empty() ? "unknown format" : volume.format) + ", " +
                            diskGigabytes(volume.totalBytes) + " total, " + diskGigabytes(volume.freeBytes) + " free";
        if (volume.isStartup) facts += ", startup";
        facts += volume.isInternal ? ", internal" : ", external";
        rows.emplace_back(volume.path, std::move(facts));
    }
    return Output::lines(Output::columns(rows, Output::terminalWidth()));
}

/// The path of the space outside the measured folders, a child of the root that is no folder: it has no folder
/// of its own, so it is named for what it holds, never by that path.
std::optional<std::string> diskUnmeasured(const DiskUsage::Report& report) {
    std::optional<std::string> unmeasured;
    for (const auto& child : report.root.children)
        if (!child.isFolder) unmeasured = child.path;
    return unmeasured;
}

/// A report for people: the volume, the top folders, big files, skipped folders, advice and growth.
std::vector<std::string> diskReportLines(const DiskUsage::Report& report) {
    std::vector<std::string> lines;
    const auto unmeasured = diskUnmeasured(report);
    lines.push_back(report.volume.name + " (" + report.volume.path + "): " + diskGigabytes(report.root.bytes) + " in " +
                    report.root.path + (report.complete ? "" : " (incomplete)"));
    for (const auto& child : report.root.children) {
        // The space outside the measured folders has no folder of its own: it is named for what it holds.
        const auto& shown = child.isFolder ? child.path : child.name;
        lines.push_back("  " + diskGigabytes(child.bytes) + "  " + shown + (child.lock ? "  (not measured)" : ""));
    }
    if (!report.bigFiles.empty()) lines.push_back("Big files:");
    for (const auto& file : report.bigFiles) lines.push_back("  " + diskGigabytes(file.bytes) + "  " + file.path);
    if (!report.skipped.empty()) lines.push_back("Not measured:");
    for (const auto& node : report.skipped) {
        lines.push_back("  " + node.path + "  (" + std::string(node.lock ? DiskUsage::name(*node.lock) : "") + ")");
    }
    if (!report.advice.empty()) lines.push_back("Advice:");
    for (const auto& advice : report.advice) {
        const auto& shown = advice.path == unmeasured ? advice.name : advice.path;
        lines.push_back("  " + diskGigabytes(advice.bytes) + "  " + shown + ": " + advice.kind.what + " (" +
                        std::string(DiskUsage::name(advice.kind.safety)) + "). " + advice.kind.how);
    }
    if (!report.recent.empty()) {
        lines.push_back(report.recentSince ? "Grown since " + Output::isoDate(*report.recentSince) + ":"
                                           : "Grown in the last 7 days:");
    }
    for (const auto& change : report.recent) {
        const auto& shown = change.path == unmeasured ? change.name : change.path;
        lines.push_back("  " + diskGigabytes(change.bytes) + "  " + shown);
    }
    return lines;
}

/// The report as JSON, with no path for the space outside the measured folders (null where the root's child,
/// its advice and its growth would name one), as the agents' answer gives it. Its tree is as deep as the folders
/// it kept, which may pass the depth allowed to JSON read from elsewhere.
int diskPrintJson(const DiskUsage::Report& report) {
    auto json = report.toJson();
    if (const auto unmeasured = diskUnmeasured(report)) {
        const auto unnamed = [&](nlohmann::json& list) {
            for (auto& entry : list)
                if (entry.value("path", "") == *unmeasured) entry["path"] = nullptr;
        };
        unnamed(json["root"]["children"]);
        unnamed(json["advice"]);
        unnamed(json["recent"]);
    }
    const auto text = Json::write(json, {.deepest = diskDeepestReport});
    return text ? Output::verbatim(*text) : Output::fail(text.error().message);
}

int diskSample(const Call& call) {
    const auto report = DiskUsage::sample(DiskUsage::home(), Date::now());
    if (call.json) return Output::json(report.toJson());
    return Output::lines(diskReportLines(report));
}

/// `path` made absolute against the current folder, without "." or ".." and without a trailing "/"; absent when
/// the current folder cannot be read.
std::optional<std::string> diskAbsolute(const std::string& path) {
    if (path.empty()) throw Output::UsageError("the path is empty");
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) return std::nullopt;
    while (absolute.size() > 1 && absolute.ends_with('/')) absolute.pop_back();
    return absolute;
}

int diskNoCurrentFolder() { return Output::fail("The current folder cannot be read."); }

int diskKind(const std::string& path, const Call& call) {
    const auto absolute = diskAbsolute(path);
    if (!absolute) return diskNoCurrentFolder();
    const auto kind = DiskUsage::kind(*absolute, DiskUsage::home());
    if (call.json) return Output::json(kind.toJson());
    return Output::lines({kind.what, "  " + std::string(DiskUsage::name(kind.safety)) + ": " + kind.how});
}

/// What stands at `path` (absolute) keeps a scan from measuring a folder there; absent for a folder.
std::optional<std::string> diskNotAFolder(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return "Nothing is at " + path + ".";
        return path + " cannot be read: " + std::strerror(errno) + ".";
    }
    if (S_ISLNK(status.st_mode)) return path + " is a symbolic link, not a folder: give the folder it leads to.";
    if (!S_ISDIR(status.st_mode)) return path + " is not a folder.";
    return std::nullopt;
}

/// Why the scan of the folder `path` measured nothing: a privacy folder not allowed, or one it could not read.
std::string diskRootRefused(const DiskUsage::Report& report, const std::string& path) {
    if (report.root.lock == DiskUsage::Lock::privacy ||
        std::any_of(report.skipped.begin(), report.skipped.end(), [&path](const DiskUsage::Node& node) {
            return node.path == path && node.lock == DiskUsage::Lock::privacy;
        })) {
        return path + " is a privacy folder the scan may not open: allow it with --allow, or --user-folders for "
                      "Desktop, Documents and Downloads.";
    }
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return path + " cannot be read: " + std::strerror(errno) + ".";
    ::closedir(folder);
    return path + " cannot be read.";
}

/// A whole number of walking threads, from 0 (the scan chooses) to the most one walk uses.
CLI::Validator diskWorkerCount() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            const bool valid = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
                               value <= DiskUsage::mostWalkWorkers;
            return valid ? ""
                         : "takes a whole number from 0 to " + std::to_string(DiskUsage::mostWalkWorkers) + ", not '" +
                               text + "'";
        },
        "");
}

struct DiskScanArguments {
    /// Absent when not given; an empty path given is refused, never taken for no path.
    std::optional<std::string> path;
    std::string volume;
    double deadline = 600;
    bool userFolders = false;
    bool noUserFolders = false;
    std::vector<std::string> allowed;
    unsigned workers = 0;
};

using DiskScanCall = std::function<DiskUsage::Report(DiskUsage::Progress&)>;

/// How a watched scan ended: its report, and the signal that stopped it (0 when none did).
struct DiskScanEnd {
    DiskUsage::Report report;
    int signal = 0;
};

/// Runs `scan` on a thread of its own while this one draws the progress line on a terminal, and stops it on
/// SIGINT or SIGTERM (exiting outright when the walk does not stop within a grace period). Absent when the
/// threads this needs cannot be started.
std::optional<DiskScanEnd> diskScanWatched(const DiskScanCall& scan) {
    DiskUsage::Progress progress;
    // After SIGINT or SIGTERM the walk stops at its next checkpoint; one stuck in a slow read is not waited for.
    std::unique_ptr<StopSignals> signals;
    std::future<DiskUsage::Report> running;
    try {
        signals = std::make_unique<StopSignals>("vorna.cli.disk-scan", [&progress] { progress.cancel(); });
        running = std::async(std::launch::async, [&] { return scan(progress); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    const auto clearProgress = [showProgress] {
        if (showProgress) std::fputs("\r\033[K", stderr);
    };
    const auto showCounts = [showProgress, &progress] {
        if (!showProgress) return;
        const auto counts = progress.snapshot();
        const auto line = diskGigabytes(counts.bytes) + ", " + std::to_string(counts.files) + " files, " +
                          Text::oneLine(counts.path);
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
    };
    signals->wait(running, "the scan", showCounts, clearProgress);
    clearProgress();
    DiskScanEnd end{running.get(), 0};
    signals->end();
    end.signal = signals->caught();
    return end;
}

int diskScan(const DiskScanArguments& arguments, const Call& call) {
    const auto home = DiskUsage::home();
    std::optional<std::string> path;
    std::optional<DiskUsage::Volume> volume;
    if (arguments.path) {
        path = diskAbsolute(*arguments.path);
        if (!path) return diskNoCurrentFolder();
        if (const auto refused = diskNotAFolder(*path)) return Output::fail(*refused);
    }
    if (!arguments.volume.empty()) {
        for (const auto& candidate : DiskUsage::volumes())
            if (candidate.path == arguments.volume) volume = candidate;
        if (!volume) return Output::fail("No volume is mounted at " + Text::oneLine(arguments.volume) + ".");
    }
    DiskUsage::Access access;
    access.fullDiskAccess = DiskUsage::hasFullDiskAccess(home);
    access.userFolders = arguments.userFolders || (!arguments.noUserFolders && VornaStore::scanUserFolders());
    for (const auto& folder : arguments.allowed) {
        const auto absolute = diskAbsolute(folder);
        if (!absolute) return diskNoCurrentFolder();
        access.allowed.insert(*absolute);
    }

    DiskUsage::ScanOptions options;
    options.workers = arguments.workers;
    const DiskScanCall scan = [&](DiskUsage::Progress& progress) {
        return DiskUsage::scan(path, volume, access, arguments.deadline, progress, home, options);
    };
    auto end = diskScanWatched(scan);
    if (!end) {
        // No thread could be started (a low limit of processes): the walk runs on this thread, without a progress
        // line, and Ctrl-C or SIGTERM ends it as it ends any program.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        DiskUsage::Progress progress;
        end = DiskScanEnd{scan(progress), 0};
    }
    const auto& report = end->report;
    if (const int signal = end->signal; signal != 0) {
        // What was counted is still shown, marked incomplete; the status says how the scan ended.
        if (call.json) {
            (void)diskPrintJson(report);
        } else {
            Output::lines(diskReportLines(report));
        }
        Output::warn(std::string("the scan was stopped by SIG") + sigabbrev_np(signal) +
                     (report.complete ? "." : "; the report is incomplete."));
        return 128 + signal;
    }
    if (path && report.root.lock) return Output::fail(diskRootRefused(report, *path));
    if (call.json) return diskPrintJson(report);
    return Output::lines(diskReportLines(report));
}

}  // namespace

void Areas::registerDisk(CommandTable& table) {
    table.add({.path = {"disk", "volumes"},
               .kind = Kind::read,
               .summary = "The volumes the disk views list: mount point, name, format, size, free space, and whether "
                          "each is the startup volume and internal.",
               .synopsis = "disk volumes [--json]",
               .setup = [](CLI::App&) -> Handler { return [](const Call& call) { return diskVolumes(call); }; }});
    table.add({.path = {"disk", "sample"},
               .kind = Kind::read,
               .summary = "The built-in sample disk report of one fixed machine, with its advice and growth.",
               .synopsis = "disk sample [--json]",
               .setup = [](CLI::App&) -> Handler { return [](const Call& call) { return diskSample(call); }; }});
    table.add({.path = {"disk", "kind"},
               .kind = Kind::read,
               .summary = "What a folder or file is for the disk advice, how safe it is to remove and what to do "
                          "about it.",
               .synopsis = "disk kind PATH [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto path = std::make_shared<std::string>();
                   app.add_option("PATH", *path, "The folder or file, made absolute against the current folder.")
                       ->required();
                   return [path](const Call& call) { return diskKind(*path, call); };
               }});
    table.add({.path = {"disk", "scan"},
               .kind = Kind::read,
               .summary = "Measures how the space of the volume that holds home, of another volume or of one folder "
                          "is used: the largest folders, big files, folders not measured, advice and growth. "
                          "Ctrl-C or SIGTERM stops it, prints what was counted and exits 130 or 143.",
               .synopsis = "disk scan [--path P | --volume MOUNT] [--deadline SECONDS] [--user-folders | "
                           "--no-user-folders] [--allow FOLDER]... [--workers N] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto arguments = std::make_shared<DiskScanArguments>();
                   auto* path = app.add_option("--path", arguments->path, "Scan this folder alone.")->type_name("P");
                   auto* volume = app.add_option("--volume", arguments->volume, "Scan the volume mounted here.")
                                      ->type_name("MOUNT");
                   path->excludes(volume);
                   app.add_option("--deadline", arguments->deadline, "Seconds the walk may take (600).")
                       ->check(Checks::seconds())
                       ->type_name("SECONDS");
                   auto* consent = app.add_flag("--user-folders", arguments->userFolders,
                                                "Measure Desktop, Documents and Downloads.");
                   auto* refusal = app.add_flag("--no-user-folders", arguments->noUserFolders,
                                                "Leave Desktop, Documents and Downloads closed.");
                   consent->excludes(refusal);
                   app.add_option("--allow", arguments->allowed, "A privacy folder to measure; may repeat.")
                       ->type_name("FOLDER");
                   app.add_option("--workers", arguments->workers,
                                  "Walking threads, at most 64; 0 chooses (the default).")
                       ->check(diskWorkerCount())
                       ->type_name("N");
                   return [arguments](const Call& call) { return diskScan(*arguments, call); };
               }});
}

}  // namespace vorna::cli
