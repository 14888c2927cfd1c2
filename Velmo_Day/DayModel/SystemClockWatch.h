// SystemClockWatch: tells the day model of a new day, a set clock, a new time zone and the machine waking.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> (through Date.h) unless a Qt header set it up.
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

class QSocketNotifier;

/// Linux has no single "the day changed" notice, so this gathers the pieces:
/// - a timerfd on the wall clock, armed for the next day start of the calendar, fires `dayChanged` at that
///   instant even when the machine slept through it, and `clockSet` when the wall clock is set (by hand, or
///   stepped by time synchronisation or a virtual machine's host at any moment);
/// - the zone folder's "localtime" being replaced, and systemd-timedated announcing a new "Timezone" on
///   the system bus, give `zoneChanged` once a burst has settled, after the C library and ICU have read
///   the new zone (so `vorna::Calendar::current()` and local times follow);
/// - logind's end of sleep gives `woke`.
/// The locale is not watched: Linux tells a running session nothing when it changes.
/// A system bus that is absent or unreachable only leaves its notices out. Main thread only.
class SystemClockWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultSettle{300};

    /// The instant the day after the one holding `now` begins in `calendar` (not always midnight where a
    /// zone skips it); absent only far outside the calendar's range.
    static std::optional<vorna::Date> nextDayStart(const vorna::Calendar& calendar, vorna::Date now);

    /// `calendar` is asked anew for every arming, so after a zone change the next day start is that of
    /// the new zone. `zoneFolder` holds "localtime". Starts watching at once and arms for the next day start.
    explicit SystemClockWatch(std::function<vorna::Calendar()> calendar = &vorna::Calendar::current,
                              std::filesystem::path zoneFolder = "/etc",
                              QDBusConnection systemBus = QDBusConnection::systemBus(),
                              std::chrono::milliseconds settle = defaultSettle, QObject* parent = nullptr);
    ~SystemClockWatch() override;

    /// Arms the day timer for `instant` in place of the next day start; once it fires, it is armed for the
    /// next day start again. Lets a caller see the firing without waiting for midnight.
    void armAt(vorna::Date instant);
    /// The instant the day timer is armed for; absent when it could not be armed.
    std::optional<vorna::Date> armedFor() const { return armedFor_; }

signals:
    /// A new day began.
    void dayChanged();
    /// The wall clock was set, which may have moved the day.
    void clockSet();
    void zoneChanged();
    void woke();

private slots:
    void timedatePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                   const QStringList& invalidated);
    void prepareForSleep(bool starting);

private:
    void armForNextDay();
    void readTimer();
    void readZoneEvents();
    void applyZoneChange();

    std::function<vorna::Calendar()> calendar_;
    int timerFd_ = -1;
    QSocketNotifier* timerNotifier_ = nullptr;
    std::optional<vorna::Date> armedFor_;
    int zoneFd_ = -1;
    QSocketNotifier* zoneNotifier_ = nullptr;
    QTimer settleTimer_;
};
