// SystemReading: processor ticks from /proc/stat, efficiency processors first, and swap-outs from /proc/vmstat.
#include "VornaCore/sampling/SystemReading.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/sampling/CoreClusters.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace vorna {

namespace {

// The sums of one "cpu" line. `user` and `system` are parts of `busy`, and `busy` is part of
// `total`; steal counts only in the last two, so `user` + `system` can fall short of `busy`.
struct Ticks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
};

/// The counters after a "cpu" label: user nice system idle iowait irq softirq steal guest guest_nice.
/// Kernels before 2.6.11 stop after idle; missing fields count as 0.
std::optional<Ticks> parseTicks(std::string_view fields) {
    std::array<std::uint64_t, 8> value{};
    std::size_t count = 0;
    while (count < value.size()) {
        const std::size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        fields.remove_prefix(start);
        // The last field has no space after it, so `find` gives npos; the clamp keeps
        // `remove_prefix(end)` within the view.
        const std::size_t end = std::min(fields.find(' '), fields.size());
        const auto number = PseudoFile::parseUnsigned(fields.substr(0, end));
        if (!number) return std::nullopt;
        value[count++] = *number;
        fields.remove_prefix(end);
    }
    // Four fields are enough: " 10 2 3 80" gives user 12, system 3, busy 15 and total 95.
    if (count < 4) return std::nullopt;
    const auto [user, nice, system, idle, iowait, irq, softirq, steal] = value;
    Ticks ticks;
    ticks.user = user + nice;
    ticks.system = system + irq + softirq;
    ticks.busy = ticks.user + ticks.system + steal;
    ticks.total = ticks.busy + idle + iowait;
    return ticks;
}

struct ProcStat {
    std::optional<Ticks> all;
    std::map<int, Ticks> processors;
    // Cleared by one unusable line. Entries of `cores` carry no processor number, so a gap would
    // shift later ones onto the wrong processor; `now` then leaves the list empty.
    bool processorsComplete = true;
};

ProcStat parseStat(std::string_view text) {
    ProcStat stat;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.starts_with("cpu")) continue;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            stat.processorsComplete = false;
            continue;
        }
        // "cpu12 …" has its space at 5 and gives "12"; the line for all processors has it at 3 and
        // gives an empty label.
        const std::string_view label = line.substr(3, space - 3);
        const auto ticks = parseTicks(line.substr(space));
        if (label.empty()) {
            stat.all = ticks;
            continue;
        }
        const auto number = PseudoFile::parseUnsigned(label);
        // The bound of 65536 keeps the cast to `int` below in range.
        if (!number || !ticks || *number > 1u << 16) {
            stat.processorsComplete = false;
            continue;
        }
        // The map sorts by number, so processor 2 comes before 10 whatever the order of the lines.
        stat.processors[static_cast<int>(*number)] = *ticks;
    }
    return stat;
}

}  // namespace

// Each source fails on its own: without usable ticks the counters stay 0 and `cores` empty, yet
// the time and swap-outs are still read.
SystemReading SystemReading::now(const SystemSources& sources) {
    SystemReading reading;
    const auto text = ProcFs::readFile("stat", sources.root);
    const ProcStat stat = text ? parseStat(*text) : ProcStat{};
    if (stat.all) {
        reading.busyTicks = stat.all->busy;
        reading.totalTicks = stat.all->total;
        reading.userTicks = stat.all->user;
        reading.systemTicks = stat.all->system;
    }
    if (stat.all && stat.processorsComplete && !stat.processors.empty()) {
        const ProcessorLayout layout = ProcessorLayout::of(sources.root);
        auto add = [&](bool efficient) {
            for (const auto& [number, ticks] : stat.processors) {
                // `binary_search` relies on `layout.efficiency` being in ascending order.
                const bool isEfficient = std::binary_search(layout.efficiency.begin(), layout.efficiency.end(), number);
                if (isEfficient == efficient) reading.cores.push_back({ticks.busy, ticks.total});
            }
        };
        add(true);
        add(false);
    }
    reading.time = sources.uptime();
    if (const auto vmstat = ProcFs::readFile("vmstat", sources.root)) {
        std::string_view rest = *vmstat;
        // Matching from the start of a line keeps a longer key that ends in "pswpout" from being
        // taken. The offset below drops 8 characters for the key and its space, or 9 with the
        // newline before it.
        const std::size_t at = rest.starts_with("pswpout ") ? 0 : rest.find("\npswpout ");
        if (at != std::string_view::npos) {
            rest.remove_prefix(at + (at == 0 ? 8 : 9));
            reading.swapOuts = PseudoFile::parseUnsigned(rest.substr(0, rest.find('\n')));
        }
    }
    return reading;
}

}  // namespace vorna
