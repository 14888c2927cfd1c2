// ConnectWatch: loading the program through its skeleton, the namespaces it watches, reading its ring buffer,
// and each caller's lines.
#include "Vorna_Helper/bpf/ConnectWatch.h"

#include "ConnectTrace.skel.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/helper/FanHelperProtocol.h"
#include "Vorna_Helper/bpf/ConnectTrace.h"

#include <arpa/inet.h>
#include <bpf/libbpf.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vorna::helper {
namespace {

/// Room for a burst of lines before a caller that does not read counts as gone.
constexpr int connectWatchSendBuffer = 1024 * 1024;

// Reads `clock` as seconds in a double, so that two clocks can be subtracted and the result goes
// into the JSON as it is.
double connectWatchSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The text form of the remote address. A family other than AF_INET6 is read as IPv4, and a failed
// conversion gives an empty string, so the record is still written.
std::string connectWatchAddress(const connect_trace_event& event) {
    char text[INET6_ADDRSTRLEN] = {};
    const int family = event.family == AF_INET6 ? AF_INET6 : AF_INET;
    if (!::inet_ntop(family, event.daddr, text, sizeof text)) return {};
    return text;
}

}  // namespace

// Takes the lock that unload() requires. The join inside it matters here too: destroying a
// std::thread that is still joinable ends the process.
ConnectWatch::~ConnectWatch() {
    const std::lock_guard lock(programMutex_);
    unload();
}

// Opens, attaches and maps the buffer in turn; a failure at one step destroys what the earlier
// ones made and leaves the members untouched, so the next caller can try again from the start.
std::string ConnectWatch::load() {
    if (program_) return {};
    connect_trace* program = connect_trace__open_and_load();
    if (!program) return std::string("the kernel refused the connection program: ") + std::strerror(errno);
    if (const int failed = connect_trace__attach(program); failed != 0) {
        connect_trace__destroy(program);
        return std::string("the connection program could not be attached: ") + std::strerror(-failed);
    }
    // `this` comes back as the `self` of arrived(), which is static because libbpf takes a plain
    // function pointer.
    ring_buffer* ring = ring_buffer__new(bpf_map__fd(program->maps.connect_trace_events), &ConnectWatch::arrived, this, nullptr);
    if (!ring) {
        connect_trace__destroy(program);
        return std::string("the connection program's buffer could not be read: ") + std::strerror(errno);
    }
    // Set only once every step has succeeded, so a non-null `program_` means attached and
    // readable. The thread starts last, since pump() reads these members at once.
    program_ = program;
    ring_ = ring;
    stopping_ = false;
    lostTold_ = 0;
    pump_ = std::thread([this] { pump(); });
    return {};
}

void ConnectWatch::unload() {
    if (!program_) return;
    // The order matters: the thread polls `ring_` and looks into the program's maps, so it must
    // have ended before either is freed. pump() sees the flag after its current poll, which waits
    // at most 200 ms.
    stopping_ = true;
    if (pump_.joinable()) pump_.join();
    ring_buffer__free(ring_);
    connect_trace__destroy(program_);
    ring_ = nullptr;
    program_ = nullptr;
    namespaces_.clear();
}

std::string ConnectWatch::watchNamespace(std::uint64_t netns) {
    // A namespace not seen before is inserted with a count of 0, and only that first caller has to
    // touch the kernel's map.
    auto& callers = namespaces_[netns];
    if (callers == 0) {
        const std::uint8_t watched = 1;
        if (const int failed = bpf_map__update_elem(program_->maps.connect_trace_namespaces, &netns, sizeof netns,
                                                    &watched, sizeof watched, BPF_ANY);
            failed != 0) {
            // Removes the entry inserted above, so that a count of 0 never stays behind for a
            // namespace the kernel does not watch.
            namespaces_.erase(netns);
            return std::string("the connection program cannot watch one more network namespace: ") +
                   std::strerror(-failed);
        }
    }
    ++callers;
    return {};
}

void ConnectWatch::unwatchNamespace(std::uint64_t netns) {
    const auto found = namespaces_.find(netns);
    // The test also does the counting: from 2 callers it goes to 1 and returns, from 1 it goes to
    // 0 and goes on to remove the namespace from both maps.
    if (found == namespaces_.end() || --found->second > 0) return;
    namespaces_.erase(found);
    if (program_) (void)bpf_map__delete_elem(program_->maps.connect_trace_namespaces, &netns, sizeof netns, 0);
}

void ConnectWatch::pump() {
    while (!stopping_.load()) {
        // Runs arrived() on this thread for the records waiting. The 200 ms limit lets a quiet
        // system still notice a stop and report lost connects; an interrupted wait is simply tried
        // again.
        const int got = ring_buffer__poll(ring_, 200);
        if (got < 0 && got != -EINTR) return;
        tellLost();
    }
}

int ConnectWatch::arrived(void* self, void* data, std::size_t size) {
    // Too short a record is skipped. The result is 0 throughout, because libbpf stops reading and
    // reports an error to the poll when a callback returns a negative number.
    if (size < sizeof(connect_trace_event)) return 0;
    connect_trace_event event{};
    std::memcpy(&event, data, sizeof event);
    // The kernel stamps boot-clock time; the engine files wall-clock time.
    const double age = connectWatchSeconds(CLOCK_BOOTTIME) - static_cast<double>(event.boot_ns) / 1e9;
    // Wall-clock now less the record's age: one stamped at boot second 1000.0 and read at 1000.2
    // is filed 0.2 s ago. The age is held at 0 or more, so no record lies in the future.
    const double time = connectWatchSeconds(CLOCK_REALTIME) - std::max(0.0, age);
    // The length is bounded by the array, as a name that fills it has no terminating zero.
    const auto comm = std::string(event.comm, ::strnlen(event.comm, sizeof event.comm));
    const nlohmann::json line = {{"cookie", event.cookie},  {"pid", event.pid},   {"tgid", event.tgid},
                                 {"ppid", event.ppid},      {"uid", event.uid},   {"comm", comm},
                                 {"remote", connectWatchAddress(event)}, {"remotePort", event.dport},
                                 {"netns", event.netns},  {"time", time}};
    const auto text = Json::write(line);
    if (text) static_cast<ConnectWatch*>(self)->hand(*text + "\n", event.uid, event.netns);
    return 0;
}

void ConnectWatch::hand(const std::string& line, std::uint32_t uid, std::uint64_t netns) {
    const std::lock_guard lock(watchersMutex_);
    for (Watcher* watcher : watchers_) {
        // A caller gets only its own namespace's connects, and within it only those of its own
        // uid, unless it is root, which gets them all.
        if (watcher->netns != netns || (watcher->uid != 0 && watcher->uid != uid)) continue;
        send(*watcher, line);
    }
}

void ConnectWatch::tellLost() {
    const std::uint32_t first = 0;
    std::uint64_t lost = 0;
    // The kernel's count only grows while the program is loaded, so the difference is what is new:
    // 5 told and 8 read sends 3.
    if (bpf_map__lookup_elem(program_->maps.connect_trace_lost, &first, sizeof first, &lost, sizeof lost, 0) != 0 ||
        lost <= lostTold_) {
        return;
    }
    const auto line = Json::write({{"lost", lost - lostTold_}});
    lostTold_ = lost;
    if (!line) return;
    const std::lock_guard lock(watchersMutex_);
    for (Watcher* watcher : watchers_) send(*watcher, *line + "\n");
}

void ConnectWatch::send(Watcher& watcher, const std::string& line) {
    if (watcher.failed.load()) return;
    // A caller whose socket is full has fallen behind: a line cut in two would spoil the stream, so it is closed
    // instead, and may ask again.
    const ssize_t sent = ::send(watcher.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Covers both an error (-1) and a short write. The flag is set before the shutdown, which
    // wakes the poll in serve(), so serve() finds it set and takes the watcher out.
    if (sent != static_cast<ssize_t>(line.size())) {
        watcher.failed = true;
        ::shutdown(watcher.fd, SHUT_RDWR);
    }
}

void ConnectWatch::serve(int connection, uid_t uid, std::chrono::milliseconds span) {
    // Bounds the writing of the answer, whether refusal or acceptance; the time load() takes
    // counts against it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Watcher watcher;
    watcher.fd = connection;
    watcher.uid = uid;
    // The caller's socket was made in the caller's namespace, whatever the helper's own.
    socklen_t size = sizeof watcher.netns;
    if (::getsockopt(connection, SOL_SOCKET, SO_NETNS_COOKIE, &watcher.netns, &size) != 0 || size != sizeof watcher.netns) {
        const std::string why = std::string("the caller's network namespace cannot be told: ") + std::strerror(errno);
        (void)FanHelperProtocol::writeLine(connection, {{"ok", false}, {"message", why}}, deadline);
        return;
    }
    (void)::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &connectWatchSendBuffer, sizeof connectWatchSendBuffer);
    {
        // Held from loading until the caller is listed, so that another caller leaving meanwhile
        // cannot unload the program in between.
        const std::lock_guard program(programMutex_);
        auto refused = load();
        if (refused.empty()) refused = watchNamespace(watcher.netns);
        bool answered = false;
        bool nobody = false;
        {
            const std::lock_guard watchers(watchersMutex_);
            // Written under the lock, so that no record comes before the answer.
            if (!refused.empty()) {
                (void)FanHelperProtocol::writeLine(connection, {{"ok", false}, {"message", refused}}, deadline);
            } else {
                const double seconds = std::chrono::duration<double>(span).count();
                answered = static_cast<bool>(
                    FanHelperProtocol::writeLine(connection, {{"ok", true}, {"span", seconds}}, deadline));
            }
            // The list holds a pointer to this function's local, so from here on each way out must
            // go through the erase at the end.
            if (answered) watchers_.push_back(&watcher);
            nobody = watchers_.empty();
        }
        // Gives back the count watchNamespace() took when the answer could not be written; after a
        // refusal none was taken.
        if (!answered && refused.empty()) unwatchNamespace(watcher.netns);
        // Done after `watchersMutex_` is released: unload() waits for the reading thread, which
        // may itself be waiting for that lock. `nobody` still holds, as callers join only under
        // `programMutex_`.
        if (nobody) unload();
        if (!answered) return;
    }
    // Anything from the caller, or its end, ends its stream; so does the end of its span, after which it asks
    // again (nobody holds a connection for ever).
    const auto ends = std::chrono::steady_clock::now() + span;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{connection, POLLIN, 0};
        // Wakes at least once a second to look at `failed`, and sooner when less of the span is
        // left: with 250 ms to go it waits 250 ms.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(1000, left.count())));
        if (watcher.failed.load() || (ready > 0 && wait.revents != 0)) break;
        if (ready < 0 && errno != EINTR) break;
    }
    const std::lock_guard program(programMutex_);
    bool nobody = false;
    {
        const std::lock_guard watchers(watchersMutex_);
        // Under the lock the reading thread sends with, so it cannot be using `watcher` when this
        // function returns.
        std::erase(watchers_, &watcher);
        nobody = watchers_.empty();
    }
    unwatchNamespace(watcher.netns);
    if (nobody) unload();
}

}  // namespace vorna::helper
