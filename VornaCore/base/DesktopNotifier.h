// DesktopNotifier: a notification for the person at the desktop, through org.freedesktop.Notifications.
#pragma once

#include "VornaCore/base/Result.h"

#include <memory>
#include <mutex>
#include <string>

namespace vorna {

class Bus;

/// Sends `Notify` on the session bus (or the bus at a given address) as the app "Velmo Brisko". The connection
/// is made at the first notification and made again after a failed one, so a bus or notification service that
/// comes later is found. No bus and no notification service are failed deliveries, never a crash. One notifier
/// may be used from several threads.
class DesktopNotifier {
public:
    static constexpr const char* appName = "Velmo Brisko";
    /// Seconds a notification service has to answer.
    static constexpr double timeout = 5;

    /// `busAddress` empty: the user's session bus.
    explicit DesktopNotifier(std::string busAddress = {});
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    /// Shows `title` and `body`; the error says why it was not delivered.
    Status notify(const std::string& title, const std::string& body);

private:
    std::string address_;
    std::mutex mutex_;
    std::unique_ptr<Bus> bus_;
};

}  // namespace vorna
