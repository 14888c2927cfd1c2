// SystemClockWatch: the day timer (timerfd), the zone folder's inotify watch and the timedated and logind signals.
#include "Velmo_Day/DayModel/SystemClockWatch.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <unicode/timezone.h>

#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

// "localtime" is replaced, never rewritten through its link: timedated and `ln -sf` put a new link in
// place (create, or rename over it), and removing it or moving it away leaves the zone UTC. A regular file
// copied over in place is seen when it is closed. A symlink's target cannot change in place, so attribute
// changes would only report touches.
constexpr std::uint32_t zoneEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR;

constexpr const char* zoneFile = "localtime";

}  // namespace

std::optional<vorna::Date> SystemClockWatch::nextDayStart(const vorna::Calendar& calendar, vorna::Date now) {
    const auto day = calendar.interval(vorna::Calendar::Unit::day, now);
    if (!day) return std::nullopt;
    return day->end;
}

SystemClockWatch::SystemClockWatch(std::function<vorna::Calendar()> calendar, std::filesystem::path zoneFolder,
                                   QDBusConnection systemBus, std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent), calendar_(std::move(calendar)) {
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(settle);
    connect(&settleTimer_, &QTimer::timeout, this, &SystemClockWatch::applyZoneChange);

    // The wall clock, not a monotonic one: the day begins at a wall-clock instant, and an absolute wall-clock
    // timer still fires on waking when the machine slept through it.
    timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0) {
        qWarning("the change of day will not be noticed: timerfd: %s", std::strerror(errno));
    } else {
        timerNotifier_ = new QSocketNotifier(timerFd_, QSocketNotifier::Read, this);
        connect(timerNotifier_, &QSocketNotifier::activated, this, &SystemClockWatch::readTimer);
        armForNextDay();
    }

    zoneFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (zoneFd_ >= 0 && ::inotify_add_watch(zoneFd_, zoneFolder.c_str(), zoneEvents) < 0) {
        ::close(zoneFd_);
        zoneFd_ = -1;
    }
    if (zoneFd_ < 0) {
        qWarning("time zone changes in %s will not be noticed: %s", zoneFolder.c_str(), std::strerror(errno));
    } else {
        zoneNotifier_ = new QSocketNotifier(zoneFd_, QSocketNotifier::Read, this);
        connect(zoneNotifier_, &QSocketNotifier::activated, this, &SystemClockWatch::readZoneEvents);
    }

    if (systemBus.isConnected()) {
        // timedated starts on demand and leaves when idle; naming the service keeps the match across its runs.
        systemBus.connect(QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                          this, SLOT(timedatePropertiesChanged(QString, QVariantMap, QStringList)));
        systemBus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool)));
    }
}

SystemClockWatch::~SystemClockWatch() {
    // A notifier must not outlive its descriptor.
    delete timerNotifier_;
    delete zoneNotifier_;
    if (timerFd_ >= 0) ::close(timerFd_);
    if (zoneFd_ >= 0) ::close(zoneFd_);
}

void SystemClockWatch::armAt(vorna::Date instant) {
    if (timerFd_ < 0) return;
    const double whole = std::floor(instant.secondsSince1970);
    itimerspec arming{};
    arming.it_value.tv_sec = static_cast<std::time_t>(whole);
    arming.it_value.tv_nsec = std::min(static_cast<long>((instant.secondsSince1970 - whole) * 1e9), 999'999'999L);
    // An all-zero value would disarm the timer instead of firing it.
    if (arming.it_value.tv_sec == 0 && arming.it_value.tv_nsec == 0) arming.it_value.tv_nsec = 1;
    if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &arming, nullptr) == 0) {
        armedFor_ = instant;
        return;
    }
    if (errno == ECANCELED) {
        // The clock was set since the last read. The timer is armed all the same, but re-arming swallowed
        // the notice that the read would have given.
        armedFor_ = instant;
        QTimer::singleShot(0, this, &SystemClockWatch::clockSet);
        return;
    }
    qWarning("the change of day will not be noticed: timerfd_settime: %s", std::strerror(errno));
    armedFor_.reset();
}

void SystemClockWatch::armForNextDay() {
    if (const auto next = nextDayStart(calendar_(), vorna::Date::now())) {
        armAt(*next);
        return;
    }
    const itimerspec disarmed{};
    if (timerFd_ >= 0) ::timerfd_settime(timerFd_, 0, &disarmed, nullptr);
    armedFor_.reset();
}

void SystemClockWatch::readTimer() {
    std::uint64_t expirations = 0;
    if (::read(timerFd_, &expirations, sizeof expirations) < 0) {
        if (errno == EAGAIN) return;
        // ECANCELED: the clock was set. The day may differ, and the timer needs a new target.
        emit clockSet();
    } else {
        emit dayChanged();
    }
    armForNextDay();
}

void SystemClockWatch::readZoneEvents() {
    alignas(inotify_event) char buffer[4096];
    bool zoneReplaced = false;
    for (;;) {
        const ssize_t length = ::read(zoneFd_, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // After an overflow the lost events may have named the zone file.
            if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && std::strcmp(event->name, zoneFile) == 0)) {
                zoneReplaced = true;
            }
        }
    }
    if (zoneReplaced) settleTimer_.start();
}

void SystemClockWatch::timedatePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                 const QStringList& invalidated) {
    const QString zoneProperty = QStringLiteral("Timezone");
    if (interface != QLatin1String("org.freedesktop.timedate1")) return;
    if (changed.contains(zoneProperty) || invalidated.contains(zoneProperty)) settleTimer_.start();
}

void SystemClockWatch::prepareForSleep(bool starting) {
    if (!starting) emit woke();
}

void SystemClockWatch::applyZoneChange() {
    // The C library keeps the zone it read first (localtime_r does not look again) and ICU keeps its
    // default zone: both read the new one before anyone computes local times from them.
    ::tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    emit zoneChanged();
    armForNextDay();
}
