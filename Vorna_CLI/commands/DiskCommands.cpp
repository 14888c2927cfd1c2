// The disk area: the volumes as the disk views list them, the sample report and the kind of a path.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/assessment/FigureText.h"
#include "VornaCore/disk/DiskAccess.h"
#include "VornaCore/disk/DiskSample.h"
#include "VornaCore/disk/DiskVolumes.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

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

/// A report for people: the volume, the top folders, big files, skipped folders, advice and growth.
std::vector<std::string> diskReportLines(const DiskUsage::Report& report) {
    std::vector<std::string> lines;
    lines.push_back(report.volume.name + " (" + report.volume.path + "): " + diskGigabytes(report.root.bytes) + " in " +
                    report.root.path + (report.complete ? "" : " (incomplete)"));
    for (const auto& child : report.root.children) {
        lines.push_back("  " + diskGigabytes(child.bytes) + "  " + child.path + (child.lock ? "  (not measured)" : ""));
    }
    if (!report.bigFiles.empty()) lines.push_back("Big files:");
    for (const auto& file : report.bigFiles) lines.push_back("  " + diskGigabytes(file.bytes) + "  " + file.path);
    if (!report.skipped.empty()) lines.push_back("Not measured:");
    for (const auto& node : report.skipped) {
        lines.push_back("  " + node.path + "  (" + std::string(node.lock ? DiskUsage::name(*node.lock) : "") + ")");
    }
    if (!report.advice.empty()) lines.push_back("Advice:");
    for (const auto& advice : report.advice) {
        lines.push_back("  " + diskGigabytes(advice.bytes) + "  " + advice.path + ": " + advice.kind.what + " (" +
                        std::string(DiskUsage::name(advice.kind.safety)) + "). " + advice.kind.how);
    }
    if (!report.recent.empty()) {
        lines.push_back(report.recentSince ? "Grown since " + Output::isoDate(*report.recentSince) + ":"
                                           : "Grown in the last 7 days:");
    }
    for (const auto& change : report.recent) lines.push_back("  " + diskGigabytes(change.bytes) + "  " + change.path);
    return lines;
}

int diskSample(const Call& call) {
    const auto report = DiskUsage::sample(DiskUsage::home(), Date::now());
    if (call.json) return Output::json(report.toJson());
    return Output::lines(diskReportLines(report));
}

int diskKind(const std::string& path, const Call& call) {
    if (path.empty()) throw Output::UsageError("the path is empty");
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) return Output::fail("the current folder cannot be read: " + error.message());
    while (absolute.size() > 1 && absolute.ends_with('/')) absolute.pop_back();
    const auto kind = DiskUsage::kind(absolute, DiskUsage::home());
    if (call.json) return Output::json(kind.toJson());
    return Output::lines({kind.what, "  " + std::string(DiskUsage::name(kind.safety)) + ": " + kind.how});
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
}

}  // namespace vorna::cli
