// UPSCache: starting one background read at a time and keeping what it found.
#include "VornaCore/power/UPSCache.h"

#include <system_error>
#include <utility>

namespace vorna {

UPSCache::~UPSCache() {
    wait();
    if (reader_.joinable()) reader_.join();
}

std::optional<NutClient::Ups> UPSCache::ups(double uptime, Read read) {
    const std::lock_guard lock(mutex_);
    if (running_ || (started_ && uptime - *started_ < lifetime)) return ups_;
    // The last reader has left its critical section, so this join does not wait on the lock held here.
    if (reader_.joinable()) reader_.join();
    started_ = uptime;
    running_ = true;
    try {
        reader_ = std::thread([this, read = std::move(read)] {
            std::optional<NutClient::Ups> found;
            try {
                found = read();
            } catch (const std::exception&) {
                // Out of memory or threads: no UPS this time, asked again after the lifetime.
            }
            {
                const std::lock_guard done(mutex_);
                ups_ = std::move(found);
                running_ = false;
            }
            finished_.notify_all();
        });
    } catch (const std::system_error&) {
        running_ = false;  // no thread to be had: try again after the lifetime
    }
    return ups_;
}

void UPSCache::wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !running_; });
}

UPSCache& UPSCache::shared() {
    static UPSCache cache;
    return cache;
}

}  // namespace vorna
