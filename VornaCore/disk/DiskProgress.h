// DiskUsage::Progress: what a running scan has counted so far, and the owner's wish to stop it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vorna::DiskUsage {

/// Shared between one scan and the threads that show or stop it; the caller owns it and gives it to one scan.
/// Every read and write takes the one mutex, so a reader sees the three counters of one update together only
/// through `snapshot`. Nothing resets `cancelled`.
class Progress {
public:
    struct Counts {
        std::int64_t bytes = 0;
        std::int64_t files = 0;
        std::string path;
    };

    std::int64_t bytes() const;
    std::int64_t files() const;
    std::string path() const;
    bool cancelled() const;
    /// The three counters of one update.
    Counts snapshot() const;

    /// Asks the scan to stop at its next checkpoint.
    void cancel();
    /// The scan's update: all three counters at once.
    void publish(std::int64_t bytes, std::int64_t files, std::string path);

private:
    mutable std::mutex mutex_;
    Counts counts_;
    bool cancelled_ = false;
};

}  // namespace vorna::DiskUsage
