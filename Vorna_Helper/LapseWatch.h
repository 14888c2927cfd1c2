// LapseWatch: a thread that calls back once a span passes without a sign of life from the callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorna::helper {

/// Calls `lapsed` on its own thread after `lapse` without `touch`, then starts a new span; a later touch starts
/// a new one too. Destruction waits for a call under way.
class LapseWatch {
public:
    LapseWatch(std::chrono::milliseconds lapse, std::function<void()> lapsed);
    ~LapseWatch();
    LapseWatch(const LapseWatch&) = delete;
    LapseWatch& operator=(const LapseWatch&) = delete;

    void touch();

private:
    void watch();

    std::chrono::milliseconds lapse_;
    std::function<void()> lapsed_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point lastSign_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vorna::helper
