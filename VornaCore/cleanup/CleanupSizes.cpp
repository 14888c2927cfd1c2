// Cleanup sizes: du per path, one file system each, on queues of their own, and statvfs per file system.
#include "VornaCore/cleanup/CleanupSizes.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/sampling/Volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace vorna::Cleanup {

namespace {

constexpr std::size_t manyPaths = 50;
constexpr double manyPathsFolderLimit = 20;
constexpr std::size_t mostMeasuringThreads = 64;
constexpr std::size_t manyPathsMeasuringThreads = 8;
constexpr std::int64_t sizesLargestBytes = std::numeric_limits<std::int64_t>::max();

std::int64_t sizesSum(std::int64_t a, std::int64_t b) { return a > sizesLargestBytes - b ? sizesLargestBytes : a + b; }

/// The kilobytes `du -skx -- PATH` prints first within `timeout` seconds: the file system of `path` alone, so a
/// disk mounted inside a target, which the clean-up never empties, is not counted. Absent when du cannot start,
/// runs out of time or prints no number; its exit status is not looked at, as it fails on an unreadable
/// sub-folder but still prints the total.
std::optional<std::int64_t> sizesDuKilobytes(const std::string& path, double timeout, const std::string& du) {
    const double limit = std::isnan(timeout) ? 0.0 : std::max(0.0, timeout);
    const auto outcome = ChildProcess::run({du, {"-skx", "--", path}},
                                           {.timeout = limit, .standardError = ChildProcess::ErrorStream::discarded});
    if (!outcome.started || outcome.deadlineHit) return std::nullopt;
    const std::string_view output = outcome.standardOutput;
    const std::string_view first = output.substr(0, output.find_first_of("\t\n"));
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), value);
    if (first.empty() || error != std::errc() || end != first.data() + first.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> sizeOfKilobytes(std::optional<std::int64_t> kilobytes) {
    if (!kilobytes || *kilobytes < 0) return std::nullopt;
    return *kilobytes > sizesLargestBytes / 1024 ? sizesLargestBytes : *kilobytes * 1024;
}

/// The items of more than `manyPaths` paths without a size: files by the blocks lstat gives, folders by du
/// within `manyPathsFolderLimit` (0 without a number), a path lstat fails on as 0. Their folders are measured a
/// few at a time, so hundreds of build folders neither wait on one du after the other nor start hundreds at once.
void measureManyPaths(std::vector<Item>& items, const Context& context) {
    struct Folder {
        std::size_t item;
        std::string path;
    };
    std::vector<Folder> folders;
    for (std::size_t index = 0; index < items.size(); ++index) {
        Item& item = items[index];
        if (item.bytes || item.paths.size() <= manyPaths) continue;
        std::int64_t sum = 0;
        for (const std::string& path : item.paths) {
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) continue;
            if (S_ISDIR(status.st_mode)) {
                folders.push_back({index, path});
            } else {
                sum = sizesSum(sum, std::max<std::int64_t>(0, static_cast<std::int64_t>(status.st_blocks)) * 512);
            }
        }
        item.bytes = sum;
    }
    if (folders.empty()) return;
    struct Slots {
        std::mutex lock;
        std::vector<std::int64_t> bytes;
    };
    const auto slots = std::make_shared<Slots>();
    slots->bytes.resize(folders.size());
    const std::string du = context.tools.du;
    {
        const std::size_t threads = std::min(folders.size(), manyPathsMeasuringThreads);
        Executor::ConcurrentQueue queue("vorna.cleanup-many", {.workers = threads, .maxWorkers = threads});
        Executor::Group group;
        for (std::size_t index = 0; index < folders.size(); ++index) {
            group.submit(queue, [slots, index, du, path = folders[index].path] {
                const auto bytes = sizeOfKilobytes(sizesDuKilobytes(path, manyPathsFolderLimit, du)).value_or(0);
                const std::lock_guard hold(slots->lock);
                slots->bytes[index] = bytes;
            });
        }
        (void)group.wait(std::chrono::steady_clock::time_point::max());
    }
    const std::lock_guard hold(slots->lock);
    for (std::size_t index = 0; index < folders.size(); ++index) {
        auto& size = items[folders[index].item].bytes;
        size = sizesSum(*size, slots->bytes[index]);
    }
}

}  // namespace

void measureSizes(std::vector<Item>& items, double timeout, const Context& context) {
    measureManyPaths(items, context);

    struct Pair {
        std::size_t item;
        std::string path;
    };
    std::vector<Pair> pairs;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (items[index].bytes) continue;
        for (const std::string& path : items[index].paths) pairs.push_back({index, path});
    }
    // No time at all measures nothing: a du quick enough to beat a zero limit must not make sizes appear.
    if (pairs.empty() || !(timeout > 0)) return;

    struct Slots {
        std::mutex lock;
        std::vector<std::optional<std::int64_t>> bytes;
    };
    const auto slots = std::make_shared<Slots>();
    slots->bytes.resize(pairs.size());
    const double limit = timeout;
    const std::string du = context.tools.du;
    {
        // Each measurement mostly waits on its du, so all run at once on a queue of their own; the shared pool
        // would hold them to one thread per processor for their first 200 ms. Leaving the block waits for all.
        const std::size_t threads = std::min(pairs.size(), mostMeasuringThreads);
        Executor::ConcurrentQueue queue("vorna.cleanup-sizes", {.workers = threads, .maxWorkers = threads});
        Executor::Group group;
        for (std::size_t index = 0; index < pairs.size(); ++index) {
            group.submit(queue, [slots, index, limit, du, path = pairs[index].path] {
                const auto bytes = sizeOfKilobytes(sizesDuKilobytes(path, limit, du));
                const std::lock_guard hold(slots->lock);
                slots->bytes[index] = bytes;
            });
        }
        (void)group.wait(std::chrono::steady_clock::time_point::max());
    }
    const std::lock_guard hold(slots->lock);
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const auto& bytes = slots->bytes[index];
        if (!bytes) continue;
        auto& size = items[pairs[index].item].bytes;
        size = size ? sizesSum(*size, *bytes) : *bytes;
    }
}

std::int64_t freeBytes(const Context& context) {
    std::set<dev_t> counted;
    std::int64_t total = 0;
    for (const std::string& folder : {std::string("/"), context.home, context.temporary}) {
        struct stat status {};
        if (folder.empty() || ::stat(folder.c_str(), &status) != 0) continue;
        if (!counted.insert(status.st_dev).second) continue;
        if (const auto capacity = Volumes::statCapacity(folder)) {
            total = sizesSum(total, std::max<std::int64_t>(0, capacity->availableBytes));
        }
    }
    return total;
}

}  // namespace vorna::Cleanup
