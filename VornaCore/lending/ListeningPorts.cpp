// ListeningPorts: listeners from the kernel's socket table joined with their owners' descriptors, filtered and
// described; a bounded read on the shared executor; a stop guarded against pid reuse.
#include "VornaCore/lending/ListeningPorts.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/sampling/SocketOwners.h"
#include "VornaCore/sampling/SocketTable.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace vorna {

std::string ListeningPort::id() const { return std::to_string(port) + "/" + std::to_string(pid); }

nlohmann::json ListeningPort::toJson() const {
    return {{"port", port}, {"pid", pid}, {"name", name}, {"detail", detail}, {"localOnly", localOnly}};
}

namespace ListeningPorts {

namespace {

bool portsHasNumeric(std::string_view word) {
    const auto text = Text::unicode(word);
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (Text::isNumeric(static_cast<char32_t>(text.char32At(i)))) return true;
    }
    return false;
}

bool portsHidden(const std::string& path) {
    if (path.find(".app/") != std::string::npos && path.find(".framework/") == std::string::npos) return true;
    for (const std::string_view system : {"/System/", "/usr/libexec/", "/usr/sbin/", "/Library/", "/sbin/"}) {
        if (path.starts_with(system)) return true;
    }
    return false;
}

}  // namespace

std::string detail(std::string_view arguments) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < arguments.size()) {
        const auto end = std::min(arguments.find(' ', at), arguments.size());
        if (end > at) words.push_back(arguments.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() < 2) return "";
    std::vector<std::string> collected;
    bool module = false;
    for (std::size_t i = 1; i < words.size() && collected.size() < 2; ++i) {
        const auto word = words[i];
        if (word == "-m") {
            module = true;
            continue;
        }
        if (word.starts_with('-')) {
            if (!collected.empty()) break;
            continue;
        }
        if (!module && word.find('/') != std::string_view::npos) {
            collected.emplace_back(word.substr(word.rfind('/') + 1));
        } else {
            collected.emplace_back(word);
        }
        module = false;
    }
    if (collected.size() == 2 && (Text::graphemeCount(collected[1]) >= 15 || portsHasNumeric(collected[1]))) {
        collected.pop_back();
    }
    std::string joined;
    for (const auto& word : collected) joined += (joined.empty() ? "" : " ") + word;
    return Text::prefix(joined, 40);
}

std::vector<ListeningPort> shown(const std::vector<Raw>& raws) {
    std::set<std::pair<std::int64_t, std::int32_t>> seen;
    std::vector<ListeningPort> ports;
    for (const auto& raw : raws) {
        if (raw.port < 1024 || raw.path.empty() || portsHidden(raw.path)) continue;
        if (!seen.emplace(raw.port, raw.pid).second) continue;
        ports.push_back({raw.port, raw.pid, raw.name, detail(raw.arguments), raw.localOnly});
    }
    std::stable_sort(ports.begin(), ports.end(), [](const ListeningPort& a, const ListeningPort& b) {
        return std::pair(a.port, a.pid) < std::pair(b.port, b.pid);
    });
    return ports;
}

std::vector<Raw> scan(const ProcessTable& table) {
    auto sockets = SocketTable::dump({AF_INET, AF_INET6}, {IPPROTO_TCP}, SocketTable::stateBit(TCP_LISTEN));
    if (!sockets) sockets = SocketTable::procListeners(table.root());
    if (!sockets || sockets->empty()) return {};
    const uid_t uid = ::getuid();
    // The owners' walk reads every descriptor of the user's processes once; only when a socket could be theirs.
    const bool anyBound = std::any_of(sockets->begin(), sockets->end(), [](const SocketTable::Socket& socket) {
        return socket.inode != 0 && socket.localPort != 0;
    });
    if (!anyBound) return {};
    const auto owners = SocketOwners::read(table.root(), uid);
    // pid to its sockets in the kernel's order, so each process's ports come together.
    std::map<std::int32_t, std::vector<const SocketTable::Socket*>> byPid;
    for (const auto& socket : *sockets) {
        const auto held = owners.find(socket.inode);
        if (socket.inode == 0 || socket.localPort == 0 || held == owners.end()) continue;
        for (const std::int32_t pid : held->second) byPid[pid].push_back(&socket);
    }
    std::vector<Raw> raws;
    for (const auto& [pid, held] : byPid) {
        const auto stat = ProcFs::readStat(pid, table.root());
        if (!stat) continue;
        const auto arguments = table.readArguments(pid);
        for (const auto* socket : held) {
            raws.push_back({socket->localPort, pid, Text::validUtf8(stat->name), arguments.path, arguments.arguments,
                            socket->localLoopbackOnly(), stat->startTicks});
        }
    }
    return raws;
}

std::vector<Raw> scan() { return scan(ProcessTable::shared()); }

std::optional<std::vector<ListeningPort>> read(double deadline) {
    if (std::isnan(deadline) || deadline < 0) deadline = 0;
    deadline = std::min(deadline, 86400.0);
    struct Holder {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::vector<Raw>> raws;
    };
    auto holder = std::make_shared<Holder>();
    Executor::shared().submit([holder] {
        auto found = scan();
        const std::lock_guard lock(holder->mutex);
        holder->raws = std::move(found);
        holder->done.notify_all();
    });
    std::unique_lock lock(holder->mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline);
    if (!holder->done.wait_until(lock, until, [&] { return holder->raws.has_value(); })) return std::nullopt;
    return shown(*holder->raws);
}

bool stop(const ListeningPort& port) {
    if (port.port <= 0 || port.pid <= 1) return false;
    const auto raws = scan();
    const auto listed = shown(raws);
    const bool listens = std::any_of(listed.begin(), listed.end(), [&](const ListeningPort& each) {
        return each.pid == port.pid && each.port == port.port;
    });
    if (!listens) return false;
    const auto raw = std::find_if(raws.begin(), raws.end(),
                                  [&](const Raw& each) { return each.pid == port.pid && each.port == port.port; });
    return ProcessSignal::send(port.pid, raw->startTicks, SIGTERM) == ProcessSignal::Outcome::sent;
}

}  // namespace ListeningPorts
}  // namespace vorna
