// waitUntil: polls a condition until it holds or a generous deadline passes, for tests that watch other
// threads or processes on a possibly busy machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vorna::test {

/// True as soon as `condition` holds; false when it still does not after `patience`.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vorna::test
