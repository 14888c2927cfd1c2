// SleepInhibitor: taking and closing logind's inhibitor lock.
#include "VornaCore/notch/SleepInhibitor.h"

namespace vorna {

SleepInhibitor::SleepInhibitor(Connect connect) : connect_(std::move(connect)) {}

Status SleepInhibitor::take(std::string_view why) {
    // While a lock is held, a second call succeeds without opening the bus; the held lock keeps
    // the reason it was taken with, and the new `why` is dropped.
    if (held()) return {};
    auto bus = connect_();
    if (!bus) return Error{"the sleep lock is unavailable: " + bus.error().message};
    auto lock = bus->descriptorCall({"org.freedesktop.login1",
                                     "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager",
                                     "Inhibit",
                                     {std::string(what), std::string(who), std::string(why), std::string(mode)}},
                                    answerWithin);
    if (!lock) return Error{"the sleep lock is unavailable: " + lock.error().message};
    // Stored only on success: after either error above `held()` is still false, so the caller may
    // simply try again.
    lock_ = std::move(*lock);
    return {};
}

void SleepInhibitor::release() { lock_.reset(); }

}  // namespace vorna
