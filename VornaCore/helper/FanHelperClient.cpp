// FanHelperClient: connect, check the server's credentials, one line out, one line back.
#include "VornaCore/helper/FanHelperClient.h"

#include "VornaCore/base/Base64.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UnixAddress.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/helper/FanHelperIDs.h"
#include "VornaCore/helper/FanHelperProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vorna {

namespace {

// Turns each helper call into one JSON line out and, except for a heartbeat, one line back on a
// fresh Unix socket connection. The public methods build the request; call() connects, checks the
// server's uid, writes and reads; the methods then check the fields they need, since call() only
// makes sure that the answer is an object. Failures come back as values: an Error, a reply that is
// not ok, or an empty optional. setMemoryLimit alone bypasses the socket. Calls share nothing but
// options_, which is not changed after construction.
constexpr const char* unavailable = "privileged helper not available";
constexpr const char* wrongShape = "privileged helper gave an answer of the wrong shape";

using SteadyClock = std::chrono::steady_clock;

std::string unavailableBecause(std::string_view why) {
    std::string text = unavailable;
    text += ": ";
    text += why;
    return text;
}

// Gives a point in time rather than a duration, so that the steps of a call share one budget: if
// connecting takes 3 of 25 seconds, 22 are left for writing and reading.
SteadyClock::time_point after(double seconds) {
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

/// A connected socket, or why there is none.
Result<UniqueFd> connectTo(const std::string& path, SteadyClock::time_point deadline) {
    const auto address = unixAddress(path);
    if (!address) return Error{unavailable};
    // Non-blocking from the start, so that connect cannot hold the caller past the deadline.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Error{unavailableBecause(std::strerror(errno))};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno != EAGAIN && errno != EINPROGRESS) return Error{unavailable};
        // A full backlog: wait for the server to take the connection.
        pollfd entry{fd.get(), POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left))) != 1) return Error{unavailable};
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Error{unavailable};
    }
    return fd;
}

}  // namespace

FanHelperClient::FanHelperClient() : FanHelperClient(Options{}) {}

FanHelperClient::FanHelperClient(Options options) : options_(std::move(options)) {
    if (options_.socket.empty()) options_.socket = std::string(FanHelperIDs::socketPath);
    // Calling an empty std::function throws, so the default is filled in here and call() needs no
    // test.
    if (!options_.serverAllowed) options_.serverAllowed = [](uid_t uid) { return uid == 0; };
}

std::string FanHelperClient::socket(const Defaults* suite) {
    if (suite) {
        // A stored value that is not an absolute path is passed over, not reported.
        if (auto stored = suite->string(socketKey); stored && stored->starts_with('/')) return *stored;
    }
    return std::string(FanHelperIDs::socketPath);
}

Result<nlohmann::json> FanHelperClient::call(const nlohmann::json& request, double timeout, bool answered) const {
    const auto deadline = after(timeout);
    auto connected = connectTo(options_.socket, deadline);
    if (!connected) return connected.error();
    // Only borrowed: `connected` owns the descriptor and closes it on every return below.
    const int fd = connected->get();
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, not the peer; for a client they are those in effect
    // when the server called listen. The check must stay ahead of the write, or a refused server
    // would already have the request.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return Error{unavailable};
    if (!options_.serverAllowed(peer.uid)) {
        return Error{unavailableBecause("the socket is served by uid " + std::to_string(peer.uid) + ", not by root")};
    }
    // A helper too busy to serve says why and closes before it reads the request: its line is still there.
    const bool sent = static_cast<bool>(FanHelperProtocol::writeLine(fd, request, deadline));
    // Success without an answer means only that the line was handed to the socket. If the write
    // failed, even a heartbeat goes on to read, to pick up a refusal.
    if (sent && !answered) return nlohmann::json(nullptr);
    FanHelperProtocol::LineReader reader(fd);
    const auto line = reader.next(deadline);
    if (!line) return Error{unavailable};
    if (!sent) {
        const auto refusal = Json::parse(*line);
        const auto message = refusal ? Json::get<std::string>(*refusal, "message") : std::nullopt;
        // The server's message becomes the error text; a line that does not parse or has no
        // message gives the general text.
        return Error{message ? *message : unavailable};
    }
    auto parsed = Json::parse(*line);
    if (!parsed || !parsed->is_object()) return Error{wrongShape};
    return std::move(*parsed);
}

FanHelperClient::Reply FanHelperClient::reply(const nlohmann::json& request, double timeout) const {
    const auto answer = call(request, timeout);
    if (!answer) return {false, answer.error().message};
    const auto ok = Json::get<bool>(*answer, "ok");
    const auto message = Json::get<std::string>(*answer, "message");
    // A missing "ok" is a malformed answer, not a no, so both fields must be there.
    if (!ok || !message) return {false, wrongShape};
    return {*ok, *message};
}

Result<std::string> FanHelperClient::status() const {
    const auto answer = call({{"call", "status"}}, options_.otherTimeout);
    if (!answer) return answer.error();
    // The presence of "version" marks a status; without it the answer is either a refusal with its
    // reason or malformed.
    if (!Json::get<std::string>(*answer, "version")) {
        // A caller the helper does not serve is told so in a refusal.
        if (auto message = Json::get<std::string>(*answer, "message"); message && Json::get<bool>(*answer, "ok") == false) {
            return Error{*message};
        }
        return Error{wrongShape};
    }
    return Json::write(*answer);
}

// The mode and speed go out as given, "rpm" also for "auto"; nothing is checked on this side.
FanHelperClient::Reply FanHelperClient::setFan(int fan, std::string_view mode, double rpm) const {
    return reply({{"call", "setFan"}, {"fan", fan}, {"mode", mode}, {"rpm", rpm}}, options_.fanTimeout);
}

// False means the helper answered that it did not succeed; an Error means there was no usable
// answer.
Result<bool> FanHelperClient::resetAll() const {
    const auto answer = call({{"call", "resetAll"}}, options_.fanTimeout);
    if (!answer) return answer.error();
    const auto ok = Json::get<bool>(*answer, "ok");
    if (!ok) return Error{wrongShape};
    return *ok;
}

Status FanHelperClient::heartbeat() const {
    const auto sent = call({{"call", "heartbeat"}}, options_.otherTimeout, false);
    if (!sent) return sent.error();
    return {};
}

FanHelperClient::RankReply FanHelperClient::setLastRank(const std::vector<std::string>& interfaces) const {
    const auto answer = call({{"call", "setLastRank"}, {"interfaces", interfaces}}, options_.otherTimeout);
    if (!answer) return {false, answer.error().message, {}};
    const auto ok = Json::get<bool>(*answer, "ok");
    const auto message = Json::get<std::string>(*answer, "message");
    auto held = Json::get<std::vector<std::string>>(*answer, "held");
    // A refusal of the request itself leaves "held" out; every answer of a ranking has it.
    if (!ok || !message || (!held && (*ok || answer->contains("held")))) return {false, wrongShape, {}};
    return {*ok, *message, std::move(held).value_or(std::vector<std::string>{})};
}

FanHelperClient::Reply FanHelperClient::setMemoryLimit(std::int32_t pid, std::int64_t megabytes) const {
    // The call gives a text only on failure, so no value means the limit was set.
    if (auto failure = MemoryCeiling::set(pid, megabytes, options_.ceilingRoots)) return {false, std::move(*failure)};
    return {true, ""};
}

std::optional<nlohmann::json> FanHelperClient::report(const std::string& device) const {
    const auto answer = call({{"call", "smartJSON"}, {"device", device}}, options_.otherTimeout);
    // No helper, a refusal and a malformed answer all end as nullopt, so the caller cannot tell
    // them apart.
    if (!answer || Json::get<bool>(*answer, "ok") != true) return std::nullopt;
    auto json = Json::get<nlohmann::json>(*answer, "json");
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

std::optional<std::vector<std::uint8_t>> FanHelperClient::diagnosticPage(const std::string& sgDevice, std::uint8_t page,
                                                                         std::uint16_t length) const {
    const auto answer = call({{"call", "scsiDiagnostic"}, {"device", sgDevice}, {"page", page}}, options_.otherTimeout);
    if (!answer || Json::get<bool>(*answer, "ok") != true) return std::nullopt;
    const auto text = Json::get<std::string>(*answer, "bytes");
    const auto bytes = text ? Base64::decode(*text) : std::nullopt;
    if (!bytes || bytes->empty()) return std::nullopt;
    std::vector<std::uint8_t> result(bytes->begin(), bytes->end());
    // `length` is not sent to the helper; it only cuts the answer. With a length of 64, 252 bytes
    // become the first 64, while 20 bytes stay 20.
    if (result.size() > length) result.resize(length);
    return result;
}

}  // namespace vorna
