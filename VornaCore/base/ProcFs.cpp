// ProcFs: paths below the root, the pid listing, boot time and the PID/stat parser.
#include "VornaCore/base/ProcFs.h"

#include "VornaCore/base/PseudoFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <mutex>
#include <type_traits>
#include <unistd.h>

namespace vorna::ProcFs {

namespace {

/// The next space-separated field of `rest`, consumed.
std::string_view nextField(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

/// The space-separated fields of a text, taken one at a time from the front.
class Fields {
public:
    explicit Fields(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    /// The next field; empty once none is left.
    std::string_view next() {
        while (at_ != end_ && *at_ == ' ') ++at_;
        const char* start = at_;
        while (at_ != end_ && *at_ != ' ') ++at_;
        return std::string_view(start, static_cast<std::size_t>(at_ - start));
    }

    /// The next field as a whole decimal number that fits `target`, as `std::from_chars` reads it; false for any
    /// other field or none.
    template <class Number>
    bool number(Number& target) {
        while (at_ != end_ && *at_ == ' ') ++at_;
        const char* const start = at_;
        bool negative = false;
        if constexpr (std::is_signed_v<Number>) {
            if (at_ != end_ && *at_ == '-') {
                negative = true;
                ++at_;
            }
        }
        // Up to 18 digits cannot overflow the sum: nearly every field of the line takes this path. Longer ones
        // (which only leading zeros can bring within range) are left to the library.
        constexpr std::ptrdiff_t shortDigits = 18;
        const char* const digits = at_;
        std::uint64_t value = 0;
        while (at_ != end_ && static_cast<unsigned char>(*at_ - '0') < 10 && at_ - digits < shortDigits) {
            value = value * 10 + static_cast<std::uint64_t>(*at_ - '0');
            ++at_;
        }
        if (at_ == digits) return false;
        if (at_ != end_ && *at_ != ' ') {
            const auto [stop, error] = std::from_chars(start, end_, target);
            if (error != std::errc() || (stop != end_ && *stop != ' ')) return false;
            at_ = stop;
            return true;
        }
        if (negative) {
            const auto signedValue = -static_cast<std::int64_t>(value);
            if (signedValue < static_cast<std::int64_t>(std::numeric_limits<Number>::min())) return false;
            target = static_cast<Number>(signedValue);
        } else {
            if (value > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return false;
            target = static_cast<Number>(value);
        }
        return true;
    }

private:
    const char* at_;
    const char* end_;
};

template <class Number>
bool parseInto(std::string_view text, Number& target) {
    if constexpr (std::is_unsigned_v<Number>) {
        const auto value = PseudoFile::parseUnsigned(text);
        if (!value) {
            return false;
        }
        target = static_cast<Number>(*value);
    } else {
        const auto value = PseudoFile::parseInteger(text);
        if (!value || *value < std::numeric_limits<Number>::min() ||
            *value > std::numeric_limits<Number>::max()) {
            return false;
        }
        target = static_cast<Number>(*value);
    }
    return true;
}

}  // namespace

std::optional<std::string> readFile(std::string_view relative, const std::string& root) {
    return PseudoFile::readFile(PseudoFile::below(root, "proc", relative));
}

std::optional<std::string> readValue(std::string_view relative, const std::string& root) {
    return PseudoFile::readValue(PseudoFile::below(root, "proc", relative));
}

std::optional<std::int64_t> readInteger(std::string_view relative, const std::string& root) {
    return PseudoFile::readInteger(PseudoFile::below(root, "proc", relative));
}

std::optional<std::uint64_t> readUnsigned(std::string_view relative, const std::string& root) {
    return PseudoFile::readUnsigned(PseudoFile::below(root, "proc", relative));
}

std::optional<std::map<std::string, std::string>> readTable(std::string_view relative,
                                                            const std::string& root) {
    return PseudoFile::readTable(PseudoFile::below(root, "proc", relative));
}

std::optional<std::vector<int>> listPids(const std::string& root) {
    DIR* folder = ::opendir(PseudoFile::below(root, "proc", "").c_str());
    if (folder == nullptr) {
        return std::nullopt;
    }
    std::vector<int> pids;
    while (const dirent* entry = ::readdir(folder)) {
        int pid = 0;
        if (parseInto(std::string_view(entry->d_name), pid) && pid > 0) {
            pids.push_back(pid);
        }
    }
    ::closedir(folder);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<int> newestPid(std::string_view loadavg) {
    const std::string_view text = PseudoFile::trim(loadavg);
    const std::size_t space = text.find_last_of(' ');
    if (space == std::string_view::npos) return std::nullopt;
    int pid = 0;
    if (!parseInto(text.substr(space + 1), pid) || pid < 0) return std::nullopt;
    return pid;
}

std::optional<int> newestPid(int loadavgFile) {
    if (loadavgFile < 0) return std::nullopt;
    char text[128];
    const ssize_t got = ::pread(loadavgFile, text, sizeof text, 0);
    if (got <= 0) return std::nullopt;
    return newestPid(std::string_view(text, static_cast<std::size_t>(got)));
}

std::optional<std::uint64_t> bootTime(const std::string& root) {
    const auto text = readFile("stat", root);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (nextField(line) == "btime") {
            return PseudoFile::parseUnsigned(PseudoFile::trim(line));
        }
    }
    return std::nullopt;
}

std::uint64_t ticksPerSecond() {
    // USER_HZ is fixed when the kernel is built; glibc answers from the auxiliary vector.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

std::optional<Stat> parseStat(std::string_view line) {
    const std::size_t open = line.find('(');
    // The library's search from the end goes byte by byte; the name sits near the start of a long line.
    const void* const last = ::memrchr(line.data(), ')', line.size());
    const std::size_t close =
        last ? static_cast<std::size_t>(static_cast<const char*>(last) - line.data()) : std::string_view::npos;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    Stat stat;
    if (!parseInto(PseudoFile::trim(line.substr(0, open)), stat.pid)) {
        return std::nullopt;
    }
    stat.name = std::string(line.substr(open + 1, close - open - 1));

    // Fields 3 to 24 of proc(5) follow the name; later kernels append more, which are ignored. The table reads
    // this line for every process at every sample: the fields are taken in one pass, each number converted where
    // it stands.
    Fields rest(PseudoFile::trim(line.substr(close + 1)));
    const std::string_view state = rest.next();
    if (state.size() != 1) {
        return std::nullopt;
    }
    stat.state = state[0];
    // Fields the record leaves out are still checked, so a damaged line is not half read.
    std::int64_t unusedSigned = 0;
    std::uint64_t unusedUnsigned = 0;
    const bool parsed = rest.number(stat.ppid) && rest.number(stat.pgrp) && rest.number(stat.session) &&
                        rest.number(stat.ttyNr) && rest.number(unusedSigned) && rest.number(unusedUnsigned) &&
                        rest.number(stat.minorFaults) && rest.number(unusedUnsigned) &&
                        rest.number(stat.majorFaults) && rest.number(unusedUnsigned) && rest.number(stat.userTicks) &&
                        rest.number(stat.systemTicks) && rest.number(stat.childUserTicks) &&
                        rest.number(stat.childSystemTicks) && rest.number(stat.priority) && rest.number(stat.nice) &&
                        rest.number(stat.threads) && rest.number(unusedSigned) && rest.number(stat.startTicks) &&
                        rest.number(stat.virtualBytes) && rest.number(stat.residentPages);
    if (!parsed) {
        return std::nullopt;
    }
    // The layout fields, where the kernel writes them (fields 25 to 49); one that is there must be a number.
    std::string_view later[25];
    for (std::string_view& field : later) field = rest.next();
    if (later[3].empty()) return stat;
    Stat::Layout& layout = stat.layout.emplace();
    const std::pair<std::size_t, std::uint64_t*> targets[] = {{1, &layout.startCode},
                                                              {2, &layout.endCode},
                                                              {3, &layout.startStack},
                                                              {23, &layout.argumentsStart},
                                                              {24, &layout.argumentsEnd}};
    for (const auto& [index, target] : targets) {
        if (!later[index].empty() && !Fields(later[index]).number(*target)) {
            return std::nullopt;
        }
    }
    return stat;
}

std::optional<Stat> readStat(int pid, const std::string& root) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto line = readFile(std::to_string(pid) + "/stat", root);
    return line ? parseStat(*line) : std::nullopt;
}

Date startTime(std::uint64_t bootTime, std::uint64_t startTicks, std::uint64_t ticksPerSecond) {
    return Date::fromSince1970(static_cast<double>(bootTime) +
                               static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond));
}

std::optional<Date> startTime(int pid, const std::string& root) {
    const auto boot = bootTime(root);
    const auto stat = readStat(pid, root);
    if (!boot || !stat) {
        return std::nullopt;
    }
    return startTime(*boot, stat->startTicks);
}

std::uint64_t startStamp(std::uint64_t bootTime, std::uint64_t startTicks, std::uint64_t ticksPerSecond) {
    if (ticksPerSecond == 0) {
        return 0;
    }
    constexpr std::uint64_t micro = 1'000'000;
    // Whole seconds and the remainder apart, so large tick counts cannot overflow the product.
    return bootTime * micro + (startTicks / ticksPerSecond) * micro + (startTicks % ticksPerSecond) * micro / ticksPerSecond;
}

std::uint64_t startStamp(const Stat& stat, const std::string& root) {
    if (stat.state == 'Z' || stat.state == 'X') {
        return 0;
    }
    static std::mutex lock;
    static std::map<std::string, std::uint64_t> boots;
    const std::lock_guard guard(lock);
    auto found = boots.find(root);
    if (found == boots.end()) {
        const auto read = bootTime(root);
        if (!read) {
            return 0;
        }
        found = boots.emplace(root, *read).first;
    }
    return startStamp(found->second, stat.startTicks);
}

std::uint64_t startStamp(int pid, const std::string& root) {
    const auto stat = readStat(pid, root);
    return stat ? startStamp(*stat, root) : 0;
}

}  // namespace vorna::ProcFs
