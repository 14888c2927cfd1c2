// SleepNotices: the waiting thread over its own bus connection, the sender check and the hand-over.
#include "VornaCore/service/SleepNotices.h"

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/UniqueFd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <variant>

namespace vorna {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr double busTimeout = 5;

}  // namespace

struct SleepNotices::State {
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    /// Cleared by `cancel` on the queue: a notice handed over before then finds it cleared.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> cancelled{false};
};

SleepNotices::SleepNotices(std::optional<std::string> address, Executor::Queue& queue, Notice notice, Failed failed)
    : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, address = std::move(address), &queue, notice = std::move(notice),
                           failed = std::move(failed)] {
        const auto fail = [&](const std::string& reason) {
            queue.submit([live = state->live, failed, reason] {
                if (*live) failed(reason);
            });
        };
        auto bus = address ? Bus::at(*address) : Bus::system();
        if (!bus) return fail(bus.error().message);
        if (const auto matched = bus->match(logind, manager, "PrepareForSleep", busTimeout); !matched) {
            return fail(matched.error().message);
        }
        std::optional<std::string> owner;
        if (auto found = bus->nameOwner(logind, busTimeout)) owner = std::move(*found);
        while (!state->cancelled.load()) {
            // What the connection has read already (with a reply, say) is taken before waiting for more.
            for (;;) {
                auto signal = bus->receive();
                if (!signal) return fail(signal.error().message);
                if (!*signal) break;
                const auto& received = **signal;
                if (received.interface != manager || received.member != "PrepareForSleep" ||
                    received.values.size() != 1 || !std::holds_alternative<bool>(received.values[0])) {
                    continue;
                }
                // logind may have restarted under a new unique name: asked again before a stranger is turned away.
                if (received.sender != owner) {
                    if (auto found = bus->nameOwner(logind, busTimeout)) owner = std::move(*found);
                    if (received.sender != owner) continue;
                }
                queue.submit([live = state->live, notice, sleeping = std::get<bool>(received.values[0]), at = received.received] {
                    if (*live) notice(sleeping, at);
                });
            }
            pollfd fds[2] = {{bus->fd(), bus->events(), 0}, {state->wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return fail("waiting on the bus failed");
            }
            if (fds[1].revents != 0) return;
        }
    });
}

SleepNotices::~SleepNotices() { cancel(); }

void SleepNotices::cancel() {
    *state_->live = false;
    state_->cancelled = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wake.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

}  // namespace vorna
