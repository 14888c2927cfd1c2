// WidgetSnapshot: making the summary, its file form, where it lies, and saving and loading it.
#include "VornaCore/notch/WidgetSnapshot.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/sampling/Network.h"

#include <algorithm>
#include <cstdlib>

namespace vorna {

namespace {

/// The most a summary file may hold: a few kilobytes are usual, and another program's huge file is no summary.
constexpr std::size_t widgetFileLimit = 1024 * 1024;

// The four keys are the ones `Disk::fromJson` requires, so a key renamed here must be renamed
// there too, and files written before then no longer load.
nlohmann::json widgetDisk(const WidgetSnapshot::Disk& disk) {
    return {{"name", disk.name},
            {"freeBytes", disk.freeBytes},
            {"totalBytes", disk.totalBytes},
            {"external", disk.external}};
}

nlohmann::json widgetApp(const WidgetSnapshot::App& app) {
    return {{"name", app.name},
            {"bundlePath", app.bundlePath},
            {"cpuPercent", app.cpuPercent},
            {"memoryBytes", app.memoryBytes},
            {"ai", app.ai}};
}

}  // namespace

// All or nothing: one member that cannot be read gives no disk rather than one with a made-up
// zero.
std::optional<WidgetSnapshot::Disk> WidgetSnapshot::Disk::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto freeBytes = Json::get<std::int64_t>(json, "freeBytes");
    const auto totalBytes = Json::get<std::int64_t>(json, "totalBytes");
    const auto external = Json::get<bool>(json, "external");
    if (!name || !freeBytes || !totalBytes || !external) return std::nullopt;
    // Filled by position, so the order must follow the struct's fields; the two byte counts share
    // a type, and swapping them would compile unnoticed.
    return Disk{std::move(*name), *freeBytes, *totalBytes, *external};
}

std::optional<WidgetSnapshot::App> WidgetSnapshot::App::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    auto bundlePath = Json::get<std::string>(json, "bundlePath");
    const auto cpuPercent = Json::get<double>(json, "cpuPercent");
    const auto memoryBytes = Json::get<std::uint64_t>(json, "memoryBytes");
    const auto ai = Json::get<bool>(json, "ai");
    if (!name || !bundlePath || !cpuPercent || !memoryBytes || !ai) return std::nullopt;
    // Also by position; the two strings are moved out, which is why they alone are not const
    // above.
    return App{std::move(*name), std::move(*bundlePath), *cpuPercent, *memoryBytes, *ai};
}

WidgetSnapshot::WidgetSnapshot(const VornaSnapshot& snapshot)
    : date(snapshot.metrics.timestamp),
      level(snapshot.assessment.level),
      cpu(snapshot.metrics.cpu.usage),
      memoryUsed(snapshot.metrics.memory.usedBytes),
      memoryTotal(snapshot.metrics.memory.totalBytes),
      pressure(snapshot.metrics.memory.pressure),
      swapBytes(snapshot.metrics.memory.swapUsedBytes),
      jobs(snapshot.assessment.recommendedParallelJobs) {
    // Without a health result the field keeps its empty default, so a reader can tell "not known"
    // from a score of 0.
    if (snapshot.health) health = snapshot.health->score;
    if (snapshot.sensors) {
        cpuCelsius = snapshot.sensors->cpuCelsius;
        // A network needs both sensors and a list of connections; lacking either, `network` stays
        // empty and `toJson` leaves its key out.
        if (snapshot.sensors->connections) network = Network::primary(*snapshot.sensors->connections);
    }
    const auto boot = snapshot.metrics.bootVolume();
    for (const auto& volume : snapshot.metrics.volumes) {
        // "External" here means only that the path differs from the boot volume's, so a second
        // partition of the same drive counts as external too.
        disks.push_back({volume.name, volume.freeBytes, volume.totalBytes, volume.path != boot->path});
    }
    // Puts the boot volume first and keeps the others in their given order: volumes A, boot, B
    // become boot, A, B.
    std::stable_partition(disks.begin(), disks.end(), [](const Disk& disk) { return !disk.external; });
    // Takes the leading groups as the snapshot orders them, with no sorting here; the minimum
    // keeps the loop inside a list shorter than `mostApps`.
    const std::size_t count = std::min(mostApps, snapshot.apps.size());
    for (std::size_t i = 0; i < count; ++i) {
        const AppGroup& group = snapshot.apps[i];
        apps.push_back({group.name, group.bundlePath, group.cpuPercent, group.memoryBytes,
                        group.category == ProcessCategory::aiAgent});
    }
}

nlohmann::json WidgetSnapshot::toJson() const {
    // "disks" and "apps" start as empty arrays so that both keys are written even with nothing to
    // list; `fromJson` refuses a summary that lacks either.
    nlohmann::json json = {
        {"date", Json::encodeDate(date, Json::DateForm::iso8601)},
        {"level", vorna::toJson(level)},
        {"cpu", cpu},
        {"memoryUsed", memoryUsed},
        {"memoryTotal", memoryTotal},
        {"pressure", pressure},
        {"swapBytes", swapBytes},
        {"jobs", jobs},
        {"disks", nlohmann::json::array()},
        {"apps", nlohmann::json::array()},
    };
    Json::put(json, "health", health);
    Json::put(json, "cpuCelsius", cpuCelsius);
    if (network) json["network"] = network->toJson();
    for (const auto& disk : disks) json["disks"].push_back(widgetDisk(disk));
    for (const auto& app : apps) json["apps"].push_back(widgetApp(app));
    return json;
}

std::optional<WidgetSnapshot> WidgetSnapshot::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    WidgetSnapshot summary;
    const auto date = Json::getDate(json, "date", Json::DateForm::iso8601);
    const auto levelValue = json.find("level");
    // The search result is compared with the end before it is dereferenced; a missing level
    // becomes nullopt and is refused with the other required members below.
    const auto level = levelValue == json.end() ? std::nullopt : loadLevelFromJson(*levelValue);
    const auto cpu = Json::get<double>(json, "cpu");
    const auto memoryUsed = Json::get<std::uint64_t>(json, "memoryUsed");
    const auto memoryTotal = Json::get<std::uint64_t>(json, "memoryTotal");
    auto pressure = Json::get<std::string>(json, "pressure");
    const auto swapBytes = Json::get<std::uint64_t>(json, "swapBytes");
    const auto jobs = Json::get<std::int64_t>(json, "jobs");
    auto disks = Json::get<std::vector<Disk>>(json, "disks");
    auto apps = Json::get<std::vector<App>>(json, "apps");
    if (!date || !level || !cpu || !memoryUsed || !memoryTotal || !pressure || !swapBytes || !jobs || !disks || !apps) {
        return std::nullopt;
    }
    if (!Json::readOptional(json, "health", summary.health) ||
        !Json::readOptional(json, "cpuCelsius", summary.cpuCelsius)) {
        return std::nullopt;
    }
    // A missing or null network means there is none, but one that is present and does not parse
    // refuses the whole summary instead of passing for no connection.
    if (const auto network = json.find("network"); network != json.end() && !network->is_null()) {
        summary.network = NetworkConnection::fromJson(*network);
        if (!summary.network) return std::nullopt;
    }
    summary.date = *date;
    summary.level = *level;
    summary.cpu = *cpu;
    summary.memoryUsed = *memoryUsed;
    summary.memoryTotal = *memoryTotal;
    summary.pressure = std::move(*pressure);
    summary.swapBytes = *swapBytes;
    summary.jobs = *jobs;
    summary.disks = std::move(*disks);
    summary.apps = std::move(*apps);
    return summary;
}

// The default stands in only when the suite gives no string; an empty string would pass through,
// and `url` then answers nullopt.
std::string WidgetSnapshot::appGroup(const Defaults& suite) {
    return suite.string(appGroupKey).value_or(std::string(defaultAppGroup));
}

std::optional<std::filesystem::path> WidgetSnapshot::dataHome() {
    // An unset, empty or relative variable is passed over. It is asked first, so an absolute one
    // still works when the home folder is "/".
    if (const char* variable = std::getenv("XDG_DATA_HOME"); variable && variable[0] == '/') return variable;
    if (Xdg::home() == "/") return std::nullopt;
    return Xdg::dataHome();
}

std::optional<std::filesystem::path> WidgetSnapshot::url(std::string_view appGroup,
                                                         const std::optional<std::filesystem::path>& dataHome) {
    // The group must be exactly one folder name: "..", or a name with a slash, could lead out of
    // `dataHome`, and joining "/x" would replace it altogether. The explicit length 2 keeps the
    // NUL in the searched set, where a plain literal would end before it.
    if (!dataHome || appGroup.empty() || appGroup == "." || appGroup == ".." ||
        appGroup.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    return *dataHome / appGroup / fileName;
}

Status WidgetSnapshot::save(const std::filesystem::path& file) const {
    auto text = Json::write(toJson());
    if (!text) return text.error();
    // Nobody reads the file between changes: the same summary again costs a read, not a synced write.
    if (Files::read(file, widgetFileLimit) == *text) return {};
    // The folder has to exist before the write; if it cannot be made, its error is returned and
    // nothing is written.
    if (auto folder = Files::createDirectories(file.parent_path(), 0700); !folder) return folder;
    return Files::atomicWrite(file, *text, 0600);
}

std::optional<WidgetSnapshot> WidgetSnapshot::load(const std::filesystem::path& file) {
    // A file that is missing, unreadable, not JSON or not a full summary ends in the same nullopt,
    // so the caller cannot tell these apart.
    const auto text = Files::read(file, widgetFileLimit);
    const auto json = text ? Json::parse(*text) : std::nullopt;
    return json ? fromJson(*json) : std::nullopt;
}

}  // namespace vorna
