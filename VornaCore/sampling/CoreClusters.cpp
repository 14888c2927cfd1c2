// CoreClusters: cluster counts from levels, and the processor layout from sysfs.
#include "VornaCore/sampling/CoreClusters.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/SysFs.h"

#include <algorithm>
#include <iterator>

namespace vorna {

namespace {

/// A CPU list never names more processors than the kernel supports; a larger range is garbage.
constexpr int maxProcessor = 1 << 16;

}  // namespace

// Worked numbers: 8 logical with 4 efficient gives 4 and 4; 4 logical with 6 efficient gives 1 and
// 3. The inner maximum matters when `logical` is 0: without it the efficiency count would be -1
// instead of 0.
CoreClusters CoreClusters::from(const std::vector<Level>& levels, std::int64_t logical) {
    std::int64_t efficient = 0;
    for (const auto& level : levels) {
        if (level.name == "Efficiency") efficient += level.cores;
    }
    return CoreClusters{std::max<std::int64_t>(logical - efficient, 1),
                        std::min(std::max<std::int64_t>(logical - 1, 0), efficient)};
}

const CoreClusters& CoreClusters::current() {
    // Built from the cached layout, so the counts here and the processor numbers there come from
    // the same read. A processor going online or offline later changes neither.
    static const CoreClusters clusters = [] {
        const ProcessorLayout& layout = ProcessorLayout::current();
        return from(layout.levels(), layout.logical);
    }();
    return clusters;
}

CoreClusters CoreClusters::of(const std::string& root) {
    // Only the exact text "/" reaches the cache; another spelling of the live root is read afresh
    // on each call.
    if (root == "/") return current();
    const ProcessorLayout layout = ProcessorLayout::read(root);
    return from(layout.levels(), layout.logical);
}

std::vector<CoreClusters::Level> ProcessorLayout::levels() const {
    // With no levels, `CoreClusters::from` counts all the logical processors as performance
    // processors.
    if (efficiency.empty()) return {};
    const auto efficient = static_cast<std::int64_t>(efficiency.size());
    return {{"Performance", std::max<std::int64_t>(logical - efficient, 0)}, {"Efficiency", efficient}};
}

ProcessorLayout ProcessorLayout::read(const std::string& root) {
    ProcessorLayout layout;
    // The count stands even when the list below cannot be used: `onlineProcessors` can fall back
    // to /proc/stat, and 1 is the last resort.
    layout.logical = onlineProcessors(root).value_or(1);
    const auto onlineText = SysFs::readValue("devices/system/cpu/online", root);
    const auto online = onlineText ? parseCpuList(*onlineText) : std::nullopt;
    // Without the online list nothing can be sorted by kind, so the machine counts as having one
    // kind.
    if (!online) return layout;

    std::vector<int> efficient;
    // The presence of this file decides the method. When its text is no CPU list, the result is no
    // efficiency processors; the capacities are not tried.
    if (const auto atom = SysFs::readValue("devices/cpu_atom/cpus", root)) {
        efficient = parseCpuList(*atom).value_or(std::vector<int>{});
    } else {
        std::vector<std::pair<int, std::int64_t>> capacities;
        for (const int processor : *online) {
            const auto capacity =
                SysFs::readInteger("devices/system/cpu/cpu" + std::to_string(processor) + "/cpu_capacity", root);
            if (capacity) capacities.emplace_back(processor, *capacity);
        }
        const auto [lowest, highest] = std::minmax_element(
            capacities.begin(), capacities.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // The end check must come first, because with no capacities both iterators are the end and
        // may not be dereferenced. Equal extremes mean one kind. With three capacities such as
        // 250, 750 and 1024, only the processors at 250 count as efficient.
        if (lowest != capacities.end() && lowest->second != highest->second) {
            for (const auto& [processor, capacity] : capacities) {
                if (capacity == lowest->second) efficient.push_back(processor);
            }
        }
    }
    // Both inputs must be ascending: `parseCpuList` sorts its result, and the capacities were
    // gathered in the order of the online list. The intersection drops offline processors:
    // efficient 8-15 with online 0-11 leaves 8 to 11.
    std::set_intersection(efficient.begin(), efficient.end(), online->begin(), online->end(),
                          std::back_inserter(layout.efficiency));
    return layout;
}

const ProcessorLayout& ProcessorLayout::current() {
    static const ProcessorLayout layout = read("/");
    return layout;
}

ProcessorLayout ProcessorLayout::of(const std::string& root) {
    return root == "/" ? current() : read(root);
}

std::optional<std::int64_t> onlineProcessors(const std::string& root) {
    const auto online = SysFs::readValue("devices/system/cpu/online", root);
    // An empty list is treated like a missing one, so the count then comes from /proc/stat.
    if (const auto list = online ? parseCpuList(*online) : std::nullopt; list && !list->empty()) {
        return static_cast<std::int64_t>(list->size());
    }
    // Without sysfs, /proc/stat has a line for each online processor.
    const auto stat = ProcFs::readFile("stat", root);
    if (!stat) return std::nullopt;
    std::int64_t count = 0;
    for (std::size_t at = stat->find("\ncpu"); at != std::string::npos; at = stat->find("\ncpu", at + 1)) {
        // The character after "cpu" must be a digit, which leaves out a total line that has a
        // space there. The search also needs a newline before "cpu", so a match on the very first
        // line is not seen.
        const char next = at + 4 < stat->size() ? (*stat)[at + 4] : ' ';
        if (next >= '0' && next <= '9') ++count;
    }
    if (count == 0) return std::nullopt;
    return count;
}

std::optional<std::vector<int>> parseCpuList(std::string_view text) {
    std::vector<int> processors;
    text = PseudoFile::trim(text);
    if (text.empty()) return processors;
    while (true) {
        // Clamping to the text's size makes the last item end like the others: "0-3,8" yields
        // "0-3", then "8", where `comma` equals the size and the loop ends.
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view range = text.substr(0, comma);
        const std::size_t dash = range.find('-');
        const auto first = PseudoFile::parseUnsigned(range.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : PseudoFile::parseUnsigned(range.substr(dash + 1));
        // Checked before the range is expanded, so a huge upper number cannot fill memory; 65535
        // is the highest accepted. One bad range rejects the whole list.
        if (!first || !last || *first > *last || *last >= static_cast<std::uint64_t>(maxProcessor)) return std::nullopt;
        for (auto processor = *first; processor <= *last; ++processor) processors.push_back(static_cast<int>(processor));
        if (comma == text.size()) break;
        text.remove_prefix(comma + 1);
    }
    // Callers take the size as a count and intersect the list, so it must be ascending without
    // repeats: "2,0-3" becomes 0, 1, 2, 3.
    std::sort(processors.begin(), processors.end());
    processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
    return processors;
}

}  // namespace vorna
