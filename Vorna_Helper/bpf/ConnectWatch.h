// ConnectWatch: the connection stream over the BPF program on the kernel's TCP state changes, loaded while
// anyone watches.
#pragma once

#include "Vorna_Helper/ConnectionStream.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct connect_trace;
struct ring_buffer;

namespace vorna::helper {

/// The program is loaded and attached when the first caller asks and taken out when the last one goes; one
/// thread reads its ring buffer meanwhile and writes each record to every caller entitled to it.
class ConnectWatch final : public ConnectionStream {
public:
    ConnectWatch() = default;
    ~ConnectWatch() override;
    ConnectWatch(const ConnectWatch&) = delete;
    ConnectWatch& operator=(const ConnectWatch&) = delete;

    void serve(int connection, uid_t uid) override;

private:
    struct Watcher {
        int fd = -1;
        uid_t uid = 0;
        std::atomic<bool> failed{false};
    };

    /// Empty when the program runs (or already ran); else why the kernel refused it. Under `programMutex_`.
    std::string load();
    /// Under `programMutex_`: stops the reading thread and takes the program out.
    void unload();
    void pump();
    static int arrived(void* self, void* data, std::size_t size);
    void hand(const std::string& line, std::uint32_t uid);

    // Taken in this order. The reading thread takes only the second, so the first may wait for it to end.
    std::mutex programMutex_;
    std::mutex watchersMutex_;
    std::vector<Watcher*> watchers_;
    connect_trace* program_ = nullptr;
    ring_buffer* ring_ = nullptr;
    std::thread pump_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vorna::helper
