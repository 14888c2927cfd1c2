// LapseWatch: the wait for the earliest end of a holder's span, woken by a new holder and to stop.
#include "Vorna_Helper/LapseWatch.h"

#include <algorithm>

namespace vorna::helper {

// Sleeps on one thread until the earliest last touch plus lapse_, then forgets that holder and
// reports it. A touch or the destructor changes state under lock_ and wakes the thread to look
// again. The callback runs unlocked, so touches need not wait for it.
LapseWatch::LapseWatch(std::chrono::milliseconds lapse, std::function<void(uid_t)> lapsed)
    : lapse_(lapse), lapsed_(std::move(lapsed)) {
    thread_ = std::thread([this] { watch(); });
}

LapseWatch::~LapseWatch() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LapseWatch::touch(uid_t holder) {
    {
        const std::lock_guard guard(lock_);
        lastSign_[holder] = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
}

void LapseWatch::watch() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (lastSign_.empty()) {
            wake_.wait(guard);
            continue;
        }
        const auto first = std::min_element(lastSign_.begin(), lastSign_.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto due = first->second + lapse_;
        if (std::chrono::steady_clock::now() < due) {
            // A touch moves the deadline: with a 30 s lapse, touches at 0 and 20 s make it 50.
            wake_.wait_until(guard, due);
            continue;
        }
        const uid_t holder = first->first;
        // Erased before unlocking, so a touch during the callback starts a new span.
        lastSign_.erase(first);
        guard.unlock();
        lapsed_(holder);
        guard.lock();
    }
}

}  // namespace vorna::helper
