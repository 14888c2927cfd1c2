// LapseWatch: a thread that calls back once a span passes without a sign of life from one holder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vorna::helper {

/// Each holder (a caller's uid) has a span of its own: `lapsed` is called with the holder on the watch's thread
/// after `lapse` without a `touch` of that holder, whatever others do meanwhile; the holder is then forgotten
/// until it touches again. Destruction waits for a call under way.
class LapseWatch {
public:
    LapseWatch(std::chrono::milliseconds lapse, std::function<void(uid_t holder)> lapsed);
    ~LapseWatch();
    LapseWatch(const LapseWatch&) = delete;
    LapseWatch& operator=(const LapseWatch&) = delete;

    void touch(uid_t holder);

private:
    void watch();

    std::chrono::milliseconds lapse_;
    std::function<void(uid_t)> lapsed_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<uid_t, std::chrono::steady_clock::time_point> lastSign_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vorna::helper
