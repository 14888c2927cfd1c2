// TrailControlClient: the user's side of the collector's control socket: one command and the health message
// that answers it, or every message line as it comes.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/nettrail/LineCutter.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/store/VornaStore.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class TrailControlClient {
public:
    /// A message line longer than this is dropped whole: no message of the collector comes near it.
    static constexpr std::size_t maxLine = std::size_t{64} * 1024;

    using Clock = std::chrono::steady_clock;

    /// "control.sock" in the trail folder of `store`.
    static std::filesystem::path socketFile(const std::filesystem::path& store = VornaStore::directory());

    /// Whether a failure to connect means that no collector listens: no socket file, or one nobody serves.
    static bool notRunning(const Error& error);

    /// A connection to the collector at `socketFile`. Refused when the socket's server is not of this user,
    /// since its messages would then say what someone else chose.
    static Result<TrailControlClient> connect(const std::filesystem::path& socketFile);

    /// Sends `line` and a line break.
    Status send(std::string_view line);

    enum class Next { line, timeout, closed };
    /// Waits for the next message line (its line break dropped) until `deadline`, or for good when none.
    Next next(std::string& line, std::optional<Clock::time_point> deadline);

    /// Sends `command` and waits up to `timeout` for a "health" message that `answers` accepts (any, when it
    /// is empty). An error names what failed: the connection, no answer in time, or the collector closing.
    static Result<NetTrailHealth> command(const NetTrailCommand& command, std::chrono::milliseconds timeout,
                                          const std::filesystem::path& socketFile,
                                          const std::function<bool(const NetTrailHealth&)>& answers = {});

private:
    explicit TrailControlClient(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
    LineCutter lines_{maxLine};
    std::deque<std::string> waiting_;
};

}  // namespace vorna
