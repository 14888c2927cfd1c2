// TrailControl: the collector's channel for message and command lines, a UNIX stream socket that only the
// collector's own user may use.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/nettrail/LineCutter.h"
#include "VornaCore/nettrail/NetTrailMessages.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class TrailControl {
public:
    static constexpr std::size_t maxClients = 32;
    static constexpr std::size_t maxLine = 4096;

    using CommandHandler = std::function<void(const NetTrailCommand&)>;

    /// Listens on `socketFile` (a stale socket of that name is replaced), mode 0600, its folder made 0700 when
    /// missing. Only clients whose peer credentials show `owner` are served: another user's are closed before
    /// any line is read, since commands change what the trail reports.
    static Result<std::unique_ptr<TrailControl>> open(const std::filesystem::path& socketFile,
                                                      uid_t owner = ::geteuid());
    ~TrailControl();
    TrailControl(const TrailControl&) = delete;
    TrailControl& operator=(const TrailControl&) = delete;

    /// The listening descriptor, for a reader thread that waits on several.
    int fd() const { return listener_; }

    /// Waits up to `timeoutMilliseconds` for a client or a line, then accepts every waiting client (each is
    /// greeted with "ready"; one past `maxClients` is closed) and hands every command line read to `handler`.
    /// Lines longer than `maxLine` and lines that are no command are ignored. Runs on one thread at a time.
    void step(int timeoutMilliseconds, const CommandHandler& handler);

    /// Sends `line` and a line break to every client; any thread. A client that does not keep up is closed.
    void send(std::string_view line);

    std::size_t clients() const;

private:
    struct Client {
        int fd = -1;
        LineCutter lines{maxLine};
    };

    TrailControl(int listener, std::filesystem::path socketFile, uid_t owner);
    void acceptWaiting();
    /// False when the client has gone or must be closed.
    bool readFrom(Client& client, std::vector<NetTrailCommand>& commands);

    int listener_;
    std::filesystem::path socketFile_;
    uid_t owner_;
    mutable std::mutex mutex_;
    std::vector<Client> clients_;
};

}  // namespace vorna
