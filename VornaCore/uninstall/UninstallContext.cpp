// Uninstall::Context: the live machine's parts for the fields a caller left empty.
#include "VornaCore/uninstall/UninstallContext.h"

#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/base/Trash.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/store/VornaStore.h"

#include "VornaCore/base/Executor.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <mutex>

namespace vorna::Uninstall {

// Answers each question about the machine from the caller's replacement if there is one, and
// otherwise from the live system. The choice is made anew at each call, so a field set later takes
// effect. The parallel measuring builds on this: it asks the context for kilobytes on pool threads
// and collects the sizes in bytes.
ProcessTable& Context::processTable() const { return processes ? *processes : ProcessTable::shared(); }

std::uint32_t Context::user() const { return uid ? *uid : static_cast<std::uint32_t>(::getuid()); }

std::optional<std::int64_t> Context::kilobytes(const std::string& path, double timeout) const {
    return measure ? measure(path, timeout) : DiskReport::duKilobytes(path, timeout);
}

const std::filesystem::path& Context::storeFolder() const { return store.empty() ? VornaStore::directory() : store; }

std::filesystem::path Context::trashDataHome() const { return dataHome.empty() ? Trash::defaultDataHome() : dataHome; }

Date Context::now() const { return clock ? clock() : Date::now(); }

std::vector<std::optional<std::int64_t>> measureInParallel(const std::vector<std::string>& paths, double timeout,
                                                           const Context& context) {
    struct Slots {
        std::mutex lock;
        std::vector<std::optional<std::int64_t>> bytes;
    };
    // Owned together with the tasks, so no task ever writes into this call's frame.
    auto slots = std::make_shared<Slots>();
    // Sized before the first task starts, so that each task has its slot and the results keep the
    // order of the paths.
    slots->bytes.resize(paths.size());
    Executor::Group group;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        group.submit(Executor::shared(), [slots, i, path = paths[i], timeout, context] {
            const auto kilobytes = context.kilobytes(path, timeout);
            std::optional<std::int64_t> bytes;
            // The upper bound keeps the multiplication from overflowing: 9007199254740991 KB is
            // the largest figure accepted. A reading of 3 KB gives 3072, and 0 is a valid size.
            if (kilobytes && *kilobytes >= 0 && *kilobytes <= INT64_MAX / 1024) bytes = *kilobytes * 1024;
            // Taken only after the measuring, so slow measurements do not hold each other up.
            const std::lock_guard guard(slots->lock);
            slots->bytes[i] = bytes;
        });
    }
    (void)group.wait(std::chrono::steady_clock::time_point::max());
    const std::lock_guard guard(slots->lock);
    return slots->bytes;
}

}  // namespace vorna::Uninstall
