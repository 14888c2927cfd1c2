// ResolverMonitor: connecting, subscribing, splitting and reading replies, and reconnecting with a backoff.
#include "VornaCore/nettrail/ResolverMonitor.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UnixAddress.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vorna {
namespace {

// Keeps a subscription to systemd-resolved going on a background thread and turns its replies into
// names with addresses. The loop connects, sends one request and feeds what it receives to a
// splitter that cuts at NUL bytes; each whole reply is then classified, and successful answers go
// to the callback on that same thread. A failed or broken connection leads to a wait and another
// attempt. Other threads meet the loop through atomics and an eventfd, which ends its waits at
// shutdown.
constexpr std::uint32_t recordA = 1;
constexpr std::uint32_t recordAAAA = 28;

/// The bytes of a JSON array of numbers 0 to 255; absent for anything else.
std::optional<std::vector<unsigned char>> byteArray(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number_integer()) return std::nullopt;
        const auto byte = Json::as<unsigned char>(element);
        if (!byte) return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

/// The question's name as programs spell it: lower case, no trailing dot.
std::optional<std::string> questionName(const nlohmann::json& parameters) {
    const auto found = parameters.find("question");
    if (found == parameters.end()) return std::nullopt;
    // systemd sends the question as an array of keys; a single key object is read the same way.
    const nlohmann::json* key = &*found;
    if (found->is_array()) {
        if (found->empty()) return std::nullopt;
        key = &found->front();
    }
    auto name = Json::get<std::string>(*key, "name");
    if (!name) return std::nullopt;
    std::string lower = Text::lowercased(*name);
    if (lower.ends_with('.')) lower.pop_back();
    // The root name "." is empty once its dot is gone, and counts as no name.
    if (lower.empty()) return std::nullopt;
    return lower;
}

}  // namespace

std::string_view ResolverMonitor::stateName(State state) {
    switch (state) {
    case State::unavailable: return "unavailable";
    case State::refused: return "refused";
    case State::connected: return "connected";
    case State::lost: return "lost";
    }
    return {};
}

std::string ResolverMonitor::request() {
    // With "more" set, varlink lets the service answer one call with many replies, so the request
    // is sent once per connection.
    std::string text = R"({"method":"io.systemd.Resolve.Monitor.SubscribeQueryResults","parameters":{},"more":true})";
    text.push_back('\0');
    return text;
}

ResolverMonitor::Connection ResolverMonitor::connect(const std::string& path) {
    const auto address = unixAddress(path);
    if (!address) return {State::unavailable, {}};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {State::lost, {}};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        // On a Unix socket this means the file exists but nobody listens on it, so it counts like
        // a missing file.
        case ECONNREFUSED: return {State::unavailable, {}};
        case EACCES:
        case EPERM: return {State::refused, {}};
        default: return {State::lost, {}};
        }
    }
    return {State::connected, std::move(fd)};
}

// A reply may arrive in pieces or share a read with others: "ab" completes nothing, then "c\0d"
// gives "abc" and keeps "d" for the next call.
std::vector<std::string> ResolverMonitor::Replies::append(std::string_view bytes) {
    std::vector<std::string> whole;
    if (overflowed_) return whole;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\0', start);
        const std::string_view piece = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Checked before appending, so the pending text never grows past the bound. Replies
        // completed earlier in this call are still returned; after that the overflow sticks and
        // later bytes are ignored.
        if (pending_.size() + piece.size() > longestReply) {
            overflowed_ = true;
            pending_.clear();
            pending_.shrink_to_fit();
            return whole;
        }
        pending_.append(piece);
        if (end == std::string_view::npos) break;
        whole.push_back(std::move(pending_));
        pending_.clear();
        start = end + 1;
    }
    return whole;
}

ResolverMonitor::Reply ResolverMonitor::read(std::string_view reply, Date at) {
    const auto json = Json::parse(reply);
    if (!json || !json->is_object()) return {};
    if (json->contains("error")) return {ReplyKind::error, std::nullopt};
    const auto found = json->find("parameters");
    if (found == json->end() || !found->is_object()) return {};
    const nlohmann::json& parameters = *found;
    if (parameters.contains("ready")) return {ReplyKind::ready, std::nullopt};
    if (Json::get<std::string>(parameters, "state") != "success") return {};
    auto name = questionName(parameters);
    if (!name) return {};
    ResolvedName resolved{std::move(*name), {}, at};
    // A successful reply without an "answer" still yields the name, with an empty address list.
    if (const auto answer = parameters.find("answer"); answer != parameters.end()) {
        if (!answer->is_array()) return {};
        for (const auto& item : *answer) {
            // For an item that is not an object, its own end iterator stands for "no record", so
            // the next line skips it.
            const auto record = item.is_object() ? item.find("rr") : item.end();
            if (record == item.end() || !record->is_object()) continue;
            const auto key = record->find("key");
            const auto type = key != record->end() ? Json::get<std::uint32_t>(*key, "type") : std::nullopt;
            // Records of other types, or with no readable type, are passed over without spoiling
            // the rest of the answer.
            if (type != recordA && type != recordAAAA) continue;
            const auto bytes = record->contains("address") ? byteArray(record->at("address")) : std::nullopt;
            // An A or AAAA record with missing or wrongly sized bytes drops the whole reply,
            // rather than reporting the name with part of its addresses.
            if (!bytes || bytes->size() != (type == recordA ? 4u : 16u)) return {};
            if (const auto address = NetAddress::fromBytes(*bytes)) resolved.addresses.push_back(*address);
        }
    }
    return {ReplyKind::name, std::move(resolved)};
}

ResolverMonitor::ResolverMonitor(Options options, OnName onName)
    : options_(std::move(options)), onName_(std::move(onName)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The clock must be filled in before the thread starts, since the loop reads the options
    // without a lock.
    if (!options_.clock) options_.clock = Date::now;
    thread_ = std::thread([this] { run(); });
}

ResolverMonitor::~ResolverMonitor() {
    // Set before the write, so that a thread woken by the eventfd finds the flag already true. The
    // join also waits for a callback in progress, so the callback must not destroy the monitor.
    stopping_ = true;
    const std::uint64_t one = 1;
    static_cast<void>(::write(wake_.get(), &one, sizeof one));
    if (thread_.joinable()) thread_.join();
}

bool ResolverMonitor::pause(double seconds) {
    pollfd wake{wake_.get(), POLLIN, 0};
    const int milliseconds = static_cast<int>(std::clamp(seconds * 1000.0, 0.0, 3'600'000.0));
    // Nothing reads the eventfd, so once written it stays readable and a wait begun after the stop
    // request returns at once.
    static_cast<void>(::poll(&wake, 1, milliseconds));
    return !stopping_;
}

void ResolverMonitor::run() {
    double backoff = options_.firstBackoff;
    std::vector<char> buffer(64 * 1024);
    while (!stopping_) {
        Connection connection = connect(options_.socket);
        state_ = connection.state;
        if (connection.socket) {
            ++connections_;
            const std::string subscribe = request();
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // could end the process. A partial send counts as a failed connection.
            bool open = ::send(connection.socket.get(), subscribe.data(), subscribe.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(subscribe.size());
            Replies replies;
            while (open && !stopping_) {
                pollfd watched[2] = {{connection.socket.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
                // Waiting without a timeout is possible because the eventfd is watched too.
                if (::poll(watched, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (stopping_) break;
                const ssize_t got = ::recv(connection.socket.get(), buffer.data(), buffer.size(), 0);
                if (got < 0 && errno == EINTR) continue;
                // Zero means that the peer closed the stream; it ends the connection just as an
                // error does.
                if (got <= 0) break;
                const Date at = options_.clock();
                for (const std::string& text : replies.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                    const Reply reply = read(text, at);
                    // The backoff resets on "ready", not on connecting, so a service that accepts
                    // and then drops the connection is still retried ever more slowly.
                    if (reply.kind == ReplyKind::ready) backoff = options_.firstBackoff;
                    if (reply.kind == ReplyKind::error) open = false;
                    // After an error reply, names later in the same batch are not delivered.
                    if (reply.kind == ReplyKind::name && open && onName_) onName_(*reply.name);
                }
                if (replies.overflowed()) open = false;
            }
            if (stopping_) return;
            // Reached only after a connection was made; a failed attempt keeps its own state, such
            // as refused, during the wait.
            state_ = State::lost;
        }
        if (!pause(backoff)) return;
        // With the default options the waits run 1, 2, 4, 8, 16, 32 and then 60 seconds.
        backoff = std::min(backoff * 2, options_.lastBackoff);
    }
}

}  // namespace vorna
