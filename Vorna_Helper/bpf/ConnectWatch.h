// ConnectWatch: the connection stream over the BPF program on the kernel's TCP state changes, loaded while
// anyone watches.
#pragma once

#include "Vorna_Helper/ConnectionStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct connect_trace;
struct ring_buffer;

namespace vorna::helper {

/// The program is loaded and attached when the first caller asks and taken out when the last one goes; one
/// thread reads its ring buffer meanwhile and writes each record to every caller entitled to it. The program
/// hands over only the connects of the namespaces the callers are in, each caller getting those of its own.
class ConnectWatch final : public ConnectionStream {
public:
    ConnectWatch() = default;
    ~ConnectWatch() override;
    ConnectWatch(const ConnectWatch&) = delete;
    ConnectWatch& operator=(const ConnectWatch&) = delete;

    void serve(int connection, uid_t uid, std::chrono::milliseconds span) override;

private:
    struct Watcher {
        int fd = -1;
        uid_t uid = 0;
        std::uint64_t netns = 0;  ///< the caller's network namespace, by cookie
        std::atomic<bool> failed{false};
    };

    /// Empty when the program runs (or already ran); else why the kernel refused it. Under `programMutex_`.
    std::string load();
    /// Under `programMutex_`: stops the reading thread and takes the program out.
    void unload();
    /// Under `programMutex_`, with the program loaded: has the program hand over the connects of `netns`, one
    /// more caller there; empty when it does, else why not.
    std::string watchNamespace(std::uint64_t netns);
    /// Under `programMutex_`: one caller fewer in `netns`.
    void unwatchNamespace(std::uint64_t netns);
    void pump();
    static int arrived(void* self, void* data, std::size_t size);
    void hand(const std::string& line, std::uint32_t uid, std::uint64_t netns);
    /// On the reading thread: tells every caller of the connects the kernel could not hand over since it last
    /// looked, for it cannot say whose they were.
    void tellLost();
    /// Under `watchersMutex_`: writes `line` whole to `watcher`, or closes it when it has fallen behind.
    static void send(Watcher& watcher, const std::string& line);

    // Taken in this order. The reading thread takes only the second, so the first may wait for it to end.
    std::mutex programMutex_;
    std::mutex watchersMutex_;
    std::vector<Watcher*> watchers_;
    std::map<std::uint64_t, std::size_t> namespaces_;  ///< callers by namespace; under `programMutex_`
    connect_trace* program_ = nullptr;
    ring_buffer* ring_ = nullptr;
    std::thread pump_;
    std::atomic<bool> stopping_{false};
    std::uint64_t lostTold_ = 0;  ///< the kernel's count of lost connects, as last told; on the reading thread
};

}  // namespace vorna::helper
