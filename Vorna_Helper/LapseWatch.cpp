// LapseWatch: the wait for the end of each span, woken early only to stop.
#include "Vorna_Helper/LapseWatch.h"

namespace vorna::helper {

LapseWatch::LapseWatch(std::chrono::milliseconds lapse, std::function<void()> lapsed)
    : lapse_(lapse), lapsed_(std::move(lapsed)), lastSign_(std::chrono::steady_clock::now()) {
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

void LapseWatch::touch() {
    const std::lock_guard guard(lock_);
    lastSign_ = std::chrono::steady_clock::now();
}

void LapseWatch::watch() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        const auto due = lastSign_ + lapse_;
        if (std::chrono::steady_clock::now() >= due) {
            // One call per lapse; a later sign starts a new one.
            lastSign_ = std::chrono::steady_clock::now();
            guard.unlock();
            lapsed_();
            guard.lock();
            continue;
        }
        wake_.wait_until(guard, due);
    }
}

}  // namespace vorna::helper
