// DiskUsage::Progress: each field read and written under the one mutex.
#include "VornaCore/disk/DiskProgress.h"

namespace vorna::DiskUsage {

std::int64_t Progress::bytes() const {
    const std::lock_guard lock(mutex_);
    return counts_.bytes;
}

std::int64_t Progress::files() const {
    const std::lock_guard lock(mutex_);
    return counts_.files;
}

// Returns a copy made under the lock, so the caller's text stays intact when the scan publishes
// its next path.
std::string Progress::path() const {
    const std::lock_guard lock(mutex_);
    return counts_.path;
}

bool Progress::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

Progress::Counts Progress::snapshot() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

void Progress::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
}

// The path arrives by value and is moved in, so a caller's copy is paid for before the lock is
// taken and readers wait only for three assignments.
void Progress::publish(std::int64_t bytes, std::int64_t files, std::string path) {
    const std::lock_guard lock(mutex_);
    counts_.bytes = bytes;
    counts_.files = files;
    counts_.path = std::move(path);
}

}  // namespace vorna::DiskUsage
