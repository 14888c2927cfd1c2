// MemoryUse: meminfo fields to the memory split, swap use, and PSI or headroom to a pressure word.
#include "VornaCore/sampling/MemoryUse.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace vorna::MemoryUse {

namespace {

using Table = std::map<std::string, std::string>;

/// A meminfo value ("16318480 kB") in bytes.
std::optional<std::uint64_t> bytes(const Table& table, const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    std::string_view text = found->second;
    if (text.ends_with(" kB")) text.remove_suffix(3);
    const auto kib = PseudoFile::parseUnsigned(PseudoFile::trim(text));
    if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kib * 1024;
}

/// a − b, or 0 when b is larger: the fields are read at slightly different moments.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

/// The avg10 of the PSI line that starts with `kind` ("some" or "full").
std::optional<double> average10(std::string_view text, std::string_view kind) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.starts_with(kind) || line.substr(kind.size(), 7) != " avg10=") continue;
        const std::string_view number = line.substr(kind.size() + 7);
        double value = 0;
        const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string pressure(const Table& table, const std::string& root) {
    if (const auto psi = ProcFs::readFile("pressure/memory", root)) {
        const auto some = average10(*psi, "some");
        const auto full = average10(*psi, "full");
        if (some || full) {
            if (full.value_or(0) >= 10) return "critical";
            if (some.value_or(0) >= 10) return "warning";
            return "normal";
        }
    }
    const auto total = bytes(table, "MemTotal");
    const auto available = bytes(table, "MemAvailable");
    if (!total || !available || *total == 0) return "normal";
    const double share = static_cast<double>(*available) / static_cast<double>(*total);
    if (share < 0.03) return "critical";
    if (share < 0.10) return "warning";
    return "normal";
}

}  // namespace

SystemMetrics::Memory read(const std::string& root) {
    SystemMetrics::Memory memory;
    const auto table = ProcFs::readTable("meminfo", root);
    if (!table) return memory;
    const auto field = [&](const std::string& key) { return bytes(*table, key).value_or(0); };
    const auto total = bytes(*table, "MemTotal");
    memory.totalBytes = total.value_or(0);
    memory.pressure = pressure(*table, root);
    memory.swapTotalBytes = field("SwapTotal");
    memory.swapUsedBytes = minus(memory.swapTotalBytes, field("SwapFree"));
    memory.memAvailableBytes = bytes(*table, "MemAvailable");
    if (!total) {
        memory.availableBytes = memory.totalBytes;
        return memory;
    }
    const std::uint64_t shared = field("Shmem");
    // Shared memory (tmpfs, graphics buffers) sits in the page cache but cannot be dropped like a file
    // page: it belongs with the apps' memory.
    memory.appBytes = field("AnonPages") + shared;
    memory.wiredBytes = field("SUnreclaim") + field("KernelStack") + field("PageTables");
    memory.compressedBytes = field("Zswap");
    memory.cachedBytes = minus(field("Cached"), shared) + field("Buffers") + field("SReclaimable");
    memory.usedBytes = std::min(memory.appBytes + memory.wiredBytes + memory.compressedBytes, memory.totalBytes);
    memory.availableBytes = memory.totalBytes - memory.usedBytes;
    return memory;
}

}  // namespace vorna::MemoryUse
