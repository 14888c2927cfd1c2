// Sensors: hwmon temperatures, the shared SMC section, host facts, graphics use, disk counters and the report.
#include "VornaCore/sampling/Sensors.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/sampling/Battery.h"
#include "VornaCore/sampling/Hwmon.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace vorna {

namespace Sensors {

namespace {

// Builds a sensor report from two counter readings and the sensors' present state.
// SensorCounters::now takes a counter reading, and read turns the difference between an earlier
// and a later one into rates, then adds temperatures, fans, power and host facts. Controller
// values are preferred for processor and graphics temperatures, with hwmon as the fallback.
// Context holds what outlasts one report: the controller connection, opened once, and its list of
// temperature keys, both used under one lock.
constexpr std::array cpuChips = {"coretemp", "k10temp", "k8temp", "zenpower", "via_cputemp", "cpu_thermal"};
constexpr std::array gpuChips = {"amdgpu", "radeon", "nouveau", "i915", "xe"};

// Decides which hwmon readings can stand in for the processor or graphics temperature; a reading
// of any role still enters the report's list.
enum class Role { cpu, gpu, other };

struct Reading {
    SensorReport::Temperature temperature;
    Role role = Role::other;
};

// 45.75 becomes 457.5, rounds to 458 and gives 45.8; halves round away from zero.
double nearestTenth(double value) { return std::round(value * 10) / 10; }

// Needs at least one value, as an empty list would divide zero by zero. Callers check this or pass
// a group that has just received a value.
double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

Role roleOf(const std::string& chip, std::string_view label) {
    const auto named = [&](const auto& names) { return std::find(names.begin(), names.end(), chip) != names.end(); };
    if (named(cpuChips)) return Role::cpu;
    if (named(gpuChips)) return Role::gpu;
    // An Intel Mac's controller names its sensors by key: TC... sit on the processor, TG... on the graphics.
    if (chip == "applesmc" && label.starts_with("TC")) return Role::cpu;
    if (chip == "applesmc" && label.starts_with("TG")) return Role::gpu;
    return Role::other;
}

/// Every temperature sensor of the awake hwmon chips, one entry per name ("<chip> <label>"), ascending.
std::vector<Reading> hwmonTemperatures(const std::string& root) {
    struct Group {
        std::vector<double> values;
        Role role = Role::other;
    };
    // The map merges sensors of one name, such as the same core label on two processors, and its
    // order makes the result ascending without a sort.
    std::map<std::string, Group> groups;
    for (const auto& chip : Hwmon::chips(root)) {
        for (const int n : Hwmon::indices(chip.folder, "temp", "_input")) {
            const std::string base = chip.folder + "/temp" + std::to_string(n);
            const auto millidegrees = PseudoFile::readInteger(base + "_input");
            if (!millidegrees) continue;
            // The kernel reports thousandths of a degree: 45250 is 45.25.
            const double celsius = static_cast<double>(*millidegrees) / 1000.0;
            if (!(celsius > 0 && celsius < 150)) continue;
            // A sensor without a label file is named after its number, for example "temp3".
            const std::string label = PseudoFile::readValue(base + "_label").value_or("temp" + std::to_string(n));
            auto& group = groups[chip.name.empty() ? label : chip.name + " " + label];
            group.values.push_back(celsius);
            group.role = roleOf(chip.name, label);
        }
    }
    std::vector<Reading> readings;
    for (const auto& [name, group] : groups) {
        readings.push_back({{name, nearestTenth(mean(group.values))}, group.role});
    }
    return readings;
}

// Compares the averaged and rounded values. Starting from the first matching reading, not from
// zero, keeps "no such sensor" absent.
std::optional<double> largest(const std::vector<Reading>& readings, Role role) {
    std::optional<double> hottest;
    for (const auto& reading : readings) {
        if (reading.role == role)
            hottest = std::max(hottest.value_or(reading.temperature.celsius), reading.temperature.celsius);
    }
    return hottest;
}

bool isBatterySensor(const std::string& name) {
    std::string lower = name;
    // The character goes through unsigned char because tolower is undefined for negative values.
    // Only "battery" is matched in any case; "gas gauge" has to appear as written.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("battery") != std::string::npos || name.find("gas gauge") != std::string::npos;
}

/// The busiest awake graphics card's use in percent; a sleeping card is not asked (that would wake it).
std::optional<int> gpuPercent(const std::string& root) {
    const std::string classFolder = PseudoFile::below(root, "sys", "class/drm");
    std::optional<int> busiest;
    for (const int card : Hwmon::numbered(classFolder, "card")) {
        const std::string device = classFolder + "/card" + std::to_string(card) + "/device";
        if (Hwmon::suspended(device)) continue;
        const auto busy = PseudoFile::readInteger(device + "/gpu_busy_percent");
        if (!busy || *busy < 0 || *busy > 100) continue;
        busiest = std::max(busiest.value_or(0), static_cast<int>(*busy));
    }
    return busiest;
}

/// Bytes read and written since boot by the whole disks: those in /sys/block with a device behind them, so
/// partitions, loop, zram, device-mapper and RAID devices (which would count the same bytes twice, or none
/// that reach a disk) are left out. The kernel counts in 512-byte sectors whatever the disk's own.
std::pair<std::uint64_t, std::uint64_t> diskCounters(const std::string& root) {
    const auto text = PseudoFile::readFile(PseudoFile::below(root, "proc", "diskstats"));
    // Without the file both counters are zero, which rate turns into a rate of 0.
    if (!text) return {0, 0};
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline empties `rest`, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < line.size();) {
            const auto start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            const auto stop = std::min(line.find_first_of(" \t", start), line.size());
            fields.push_back(line.substr(start, stop - start));
            at = stop;
        }
        // Field 2 is the name, 5 the sectors read and 9 the sectors written, so ten fields are
        // needed before indexing.
        if (fields.size() < 10) continue;
        const std::string_view name = fields[2];
        // The name becomes part of a path below, so one that would lead out of the block folder is
        // passed over.
        if (name.find('/') != std::string_view::npos || name == "." || name == "..") continue;
        const auto sectorsRead = PseudoFile::parseUnsigned(fields[5]);
        const auto sectorsWritten = PseudoFile::parseUnsigned(fields[9]);
        if (!sectorsRead || !sectorsWritten) continue;
        // With an error code, a failed lookup counts as no device and does not throw.
        std::error_code error;
        if (!std::filesystem::exists(PseudoFile::below(root, "sys", "block/" + std::string(name) + "/device"), error)) {
            continue;
        }
        read += *sectorsRead * 512;
        written += *sectorsWritten * 512;
    }
    return {read, written};
}

// Reads a leading number and ignores what follows it, whatever the locale: "12.5 s" gives 12.5.
std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

/// Seconds since boot, sleep included, from /proc/uptime; the rates' clock when that cannot be read.
double uptimeSeconds(Context& context) {
    if (const auto text = PseudoFile::readValue(PseudoFile::below(context.sources().root, "proc", "uptime"))) {
        if (const auto seconds = parseDouble(std::string_view(*text).substr(0, text->find(' ')));
            seconds && *seconds >= 0) {
            return *seconds;
        }
    }
    return context.uptime();
}

std::string model(const std::string& root) {
    if (const auto name = PseudoFile::readValue(PseudoFile::below(root, "sys", "class/dmi/id/product_name"));
        name && !name->empty()) {
        return *name;
    }
    // Boards without DMI (ARM) name themselves in the device tree, NUL-terminated.
    if (const auto text = PseudoFile::readFile(PseudoFile::below(root, "sys", "firmware/devicetree/base/model"))) {
        const auto name = PseudoFile::trim(std::string_view(*text).substr(0, text->find('\0')));
        if (!name.empty()) return std::string(name);
    }
    return "machine";
}

// Takes the first "model name" line, since the file repeats it for each logical processor. Many
// ARM kernels write no such line, which leaves the text empty.
std::string chip(const std::string& root) {
    const auto text = PseudoFile::readFile(PseudoFile::below(root, "proc", "cpuinfo"));
    if (!text) return "";
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && PseudoFile::trim(line.substr(0, colon)) == "model name") {
            return std::string(PseudoFile::trim(line.substr(colon + 1)));
        }
    }
    return "";
}

/// An os-release value without its shell quoting.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string text;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // A backslash is dropped and the character after it kept, so \" becomes a plain quote. A
        // backslash at the very end stays.
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        text += inner[i];
    }
    return text;
}

/// PRETTY_NAME of os-release (/etc first, then /usr/lib); "Linux" when neither names it, as os-release says.
std::string osVersion(const std::string& root) {
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        // Trailing slashes go first, so the root "/" gives "/etc/os-release" and not a double
        // slash.
        std::string file = root;
        while (!file.empty() && file.back() == '/') file.pop_back();
        const auto text = PseudoFile::readFile(file + "/" + path);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = PseudoFile::trim(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.starts_with("PRETTY_NAME=")) {
                const std::string name = unquoted(line.substr(12));
                if (!name.empty()) return name;
            }
        }
        // The first file that can be read settles the matter, even when it holds no usable name;
        // the second is tried only when the first cannot be read.
        break;
    }
    return "Linux";
}

std::optional<PowerReading> livePower(const Context& context) {
    PowerOptions options;
    options.root = context.sources().root;
    return PowerReading::current(options);
}

// The order is tested first because an unsigned difference would wrap to a huge number after a
// counter reset. `window` must be above zero: 1000 to 5000 bytes in 2 seconds gives 2000.
double rate(std::uint64_t before, std::uint64_t after, double window) {
    return after >= before ? static_cast<double>(after - before) / window : 0.0;
}

}  // namespace

// The network sources take over the same root, replacing any root set in them, so all readings
// come from one file tree.
Context::Context(Sources sources) : sources_(std::move(sources)) { sources_.network.root = sources_.root; }

Context& Context::live() {
    static Context context;
    return context;
}

double Context::uptime() const { return sources_.uptime ? sources_.uptime() : systemUptime(); }

// The caller must hold `lock_`, and may use the returned pointer only while holding it. `opened_`
// is set before the attempt, so a machine without a controller is not probed again on each report.
SMC* Context::smc() {
    if (!opened_) {
        opened_ = true;
        smc_ = sources_.openSMC ? sources_.openSMC() : SMC::open(sources_.root);
    }
    return smc_ ? &*smc_ : nullptr;
}

// The lock is held through the exchanges and not just the opening, because an SMC connection
// serves one thread at a time.
std::vector<FanInfo> Context::fans() {
    const std::lock_guard guard(lock_);
    SMC* shared = smc();
    return shared ? FanInfo::read(*shared) : std::vector<FanInfo>{};
}

std::optional<double> Context::systemWatts() {
    const std::lock_guard guard(lock_);
    SMC* shared = smc();
    if (!shared) return std::nullopt;
    const auto watts = shared->number("PSTR");
    // Written as a negated range so that NaN is rejected as well.
    if (!watts || !(*watts > 0 && *watts < 1000)) return std::nullopt;
    return watts;
}

// Gathers everything a report needs from the controller under one hold of the lock. It must not
// call fans or systemWatts, which take the same lock. The power value is passed on unfiltered;
// read applies the range.
Context::SMCReading Context::readSMC() {
    const std::lock_guard guard(lock_);
    SMCReading reading;
    SMC* shared = smc();
    if (!shared) return reading;
    reading.fans = FanInfo::read(*shared);
    reading.systemPower = shared->number("PSTR");
    if (!temperatureKeys_) {
        // Listing every key costs an exchange per key, so it is done once and the short list reused.
        std::vector<std::string> keys;
        for (auto& key : shared->allKeys()) {
            if (!key.starts_with("Tp") && !key.starts_with("Tg")) continue;
            // Only the type decides whether a key is kept. Its value is not judged here, so a
            // sensor that reads out of range now can still count later.
            const auto value = shared->read(key);
            if (value && value->type == "flt ") keys.push_back(std::move(key));
        }
        // An empty list is stored too, so a controller without such keys is not listed again.
        temperatureKeys_ = std::move(keys);
    }
    for (const auto& key : *temperatureKeys_) {
        const auto value = shared->number(key);
        if (!value || !(*value > 5 && *value < 130)) continue;
        (key.starts_with("Tp") ? reading.cpu : reading.gpu).push_back(*value);
    }
    return reading;
}

// Drops processor values that are implausibly cold beside the hwmon readings. With references 60
// and 45 the floor is 45 - 25 = 20, so of 12, 38 and 52 the last two stay. A reference of 30 would
// give 5, which is raised to 15, also the floor when no reference is usable.
std::vector<double> cpuFloor(const std::vector<double>& values, const std::vector<double>& reference) {
    std::optional<double> coolest;
    for (const double r : reference) {
        if (r > 15 && r < 130) coolest = std::min(coolest.value_or(r), r);
    }
    const double floor = coolest ? std::max(*coolest - 25, 15.0) : 15.0;
    std::vector<double> kept;
    std::copy_if(values.begin(), values.end(), std::back_inserter(kept), [floor](double v) { return v >= floor; });
    return kept;
}

// `since` is the earlier reading and `now` the later one, both timed by the same clock. Without
// `since` there is no window, and the disk rates keep their default of 0.
SensorReport read(const std::optional<SensorCounters>& since, const SensorCounters& now, Context& context) {
    const Sources& sources = context.sources();
    const std::optional<double> window =
        since ? std::optional<double>(std::max(now.time - since->time, 0.001)) : std::nullopt;
    const std::optional<NetworkCounters> before = since ? std::optional(since->interfaces) : std::nullopt;

    SensorReport report;
    const auto totals = Network::totals(before, now.interfaces, window, sources.network);
    report.networkInBytesPerSec = totals.inBytesPerSec;
    report.networkOutBytesPerSec = totals.outBytesPerSec;

    const auto readings = hwmonTemperatures(sources.root);
    auto smc = context.readSMC();

    std::vector<double> hwmonCPU;
    for (const auto& reading : readings) {
        if (reading.role == Role::cpu) hwmonCPU.push_back(reading.temperature.celsius);
    }
    const auto cpuValues = cpuFloor(smc.cpu, hwmonCPU);

    report.model = model(sources.root);
    report.chip = chip(sources.root);
    report.osVersion = osVersion(sources.root);
    report.uptimeSeconds = uptimeSeconds(context);

    // Controller values give a mean and a maximum. The hwmon fallback uses its hottest processor
    // reading for both fields, and both stay absent when there is none.
    if (!cpuValues.empty()) {
        report.cpuCelsius = nearestTenth(mean(cpuValues));
        report.cpuMaxCelsius = nearestTenth(*std::max_element(cpuValues.begin(), cpuValues.end()));
    } else {
        report.cpuCelsius = largest(readings, Role::cpu);
        report.cpuMaxCelsius = report.cpuCelsius;
    }
    report.gpuCelsius = !smc.gpu.empty() ? std::optional(nearestTenth(mean(smc.gpu))) : largest(readings, Role::gpu);
    for (const auto& reading : readings) {
        // Every other hwmon reading counts here whatever its role, but the controller's own values
        // do not.
        if (isBatterySensor(reading.temperature.name)) continue;
        report.socMaxCelsius =
            std::max(report.socMaxCelsius.value_or(reading.temperature.celsius), reading.temperature.celsius);
    }
    if (smc.systemPower && *smc.systemPower > 0 && *smc.systemPower < 1000) report.systemWatts = smc.systemPower;

    // Has to be set before the list is moved away on the next line.
    report.hasFans = !smc.fans.empty();
    report.fans = std::move(smc.fans);
    for (const auto& reading : readings) report.temperatures.push_back(reading.temperature);
    report.gpuPercent = gpuPercent(sources.root);
    report.battery = battery(sources.root);
    auto power = sources.powerReading ? sources.powerReading() : livePower(context);
    // A reading of any other kind is dropped, since this field is reserved for a UPS.
    if (power && power->kind == PowerReading::Kind::ups) report.ups = std::move(power);
    report.connections = Network::connections(before, now.interfaces, window, sources.network);
    // `window` has a value exactly when `since` does, so it can be dereferenced here.
    if (since) {
        report.diskReadBytesPerSec = rate(since->diskRead, now.diskRead, *window);
        report.diskWriteBytesPerSec = rate(since->diskWrite, now.diskWrite, *window);
    }
    return report;
}

}  // namespace Sensors

SensorCounters SensorCounters::now(Sensors::Context& context) {
    const auto [read, written] = Sensors::diskCounters(context.sources().root);
    SensorCounters counters;
    counters.diskRead = read;
    counters.diskWrite = written;
    // The time is taken between the disk and network counters, which keeps it close to both. It
    // has to come from the context's clock, because read subtracts two such times.
    counters.time = context.uptime();
    counters.interfaces = Network::counters(context.sources().root);
    return counters;
}

}  // namespace vorna
