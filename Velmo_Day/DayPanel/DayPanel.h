// DayPanel: the tray icon with today's date, the global hot key Control-Alt-D, and the panel both open.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> (through Date.h) unless a Qt header set it up.
#include <QObject>
#include <QString>

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DaySettings;
class QColor;
class QImage;
class QMenu;
class QSystemTrayIcon;
class SystemClockWatch;
class X11KeyGrab;

/// The app's way in: the date in the system tray and, when the user switches it on, the hot key. It keeps
/// both in step with the settings, the day, the zone, the locale and waking from sleep, and opens and closes
/// the panel for them. Where no tray exists (GNOME without its AppIndicator extension, a bare X server) the
/// app stays reachable through the hot key and reopening. Main thread only.
class DayPanel : public QObject {
    Q_OBJECT

public:
    /// The hot key's id with `ModuleHotKeys`.
    static constexpr std::uint32_t hotKeyID = 1;
    /// Clicking the icon takes the focus from the open panel, which closes it before the click arrives; a
    /// click this soon (seconds) after a close is that same click and must not open the panel again.
    static constexpr double reopenDelay = 0.25;

    /// Where the hot key stands: off in the settings, grabbed, held by another program, or impossible here
    /// (Wayland, no X server).
    enum class HotKey { off, registered, taken, unavailable };

    /// The floating panel as this object drives it.
    struct PanelHooks {
        std::function<bool()> isShown;
        std::function<void()> show;
        std::function<void()> close;
    };

    /// What the object works on; tests pass their own.
    struct Setup {
        /// The user's calendar (zone and time locale), asked anew at every refresh.
        std::function<vorna::Calendar()> calendar = &vorna::Calendar::current;
        vorna::Clock clock = &vorna::Date::now;
        /// Empty means `DaySettings::shared()`.
        std::function<DaySettings&()> settings;
        /// Shown in the tooltip and the menu's quit item.
        std::string productName;
    };

    /// The one instance over the user's settings, calendar and clock, named after the Velmo Day module;
    /// created on first use and never destroyed.
    static DayPanel& shared();

    explicit DayPanel(Setup setup, QObject* parent = nullptr);
    ~DayPanel() override;

    /// The menu-bar date of `date` in the calendar's zone and locale: with neither flag the day of the month
    /// in ASCII digits; otherwise the abbreviated weekday (`weekday`), the day and the abbreviated month
    /// (`month`), in the locale's order and punctuation.
    static QString dateText(vorna::Date date, const vorna::Calendar& calendar, bool month, bool weekday);
    /// `text` cut out of a rounded badge of `colour`: 16 units high, the text's width plus 8 but at least 17
    /// wide, drawn at `scale` device pixels per unit. The tray icon uses the palette's window-text colour.
    static QImage dateImage(const QString& text, const QColor& colour, double scale = 1.0);

    /// Sets the panel that clicks and the hot key open and close.
    void setPanel(PanelHooks panel);
    /// What the menu's settings item opens, after closing the panel.
    void setOpenSettings(std::function<void()> open);

    /// Makes the settings' `changed` hook refresh this object, then refreshes. Once, at launch.
    void start();
    /// Refreshes on the clock watch's day, zone and wake notices.
    void attach(SystemClockWatch& watch);

    /// Opens the panel (also the reopening of the app and the hot key).
    void show();
    /// Closes the panel when it is shown and notes the time for the click rule.
    void close();
    /// Shows the panel, or closes it when shown; ids other than `hotKeyID` are ignored. The click rule's
    /// delay does not apply.
    void hotKeyPressed(std::uint32_t id);
    /// A left click on the icon: toggles the panel unless it closed less than `reopenDelay` ago.
    void clicked();
    /// The menu's settings item: closes the panel, then opens the settings.
    void openSettings();

    HotKey hotKey() const { return hotKey_; }
    /// The last attempt to grab the hot key failed because another program holds it.
    bool hotkeyTaken() const { return hotKey_ == HotKey::taken; }
    /// The tray icon; none while the date is switched off.
    const QSystemTrayIcon* item() const { return item_; }
    /// When the panel was last closed through this object.
    vorna::Date closedAt() const { return closedAt_; }

public slots:
    /// Brings the icon (present or not, its image and tooltip) and the hot key in line with the settings.
    void refresh();

signals:
    void hotKeyChanged();

private:
    DaySettings& settings() const;
    void refreshItem(const DaySettings& choices);
    void refreshHotKey(const DaySettings& choices);
    void setHotKey(HotKey value);
    bool panelShown() const;
    void toggle();

    Setup setup_;
    PanelHooks panel_;
    std::function<void()> openSettings_;
    QSystemTrayIcon* item_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<X11KeyGrab> grab_;
    HotKey hotKey_ = HotKey::off;
    vorna::Date closedAt_ = vorna::Date::distantPast();
};
