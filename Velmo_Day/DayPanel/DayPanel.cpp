// DayPanel: the tray icon's life, image, tooltip, clicks and menu, the hot key's grab, and opening the panel.
#include "Velmo_Day/DayPanel/DayPanel.h"

#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayModel/SystemClockWatch.h"
#include "Velmo_Day/ModuleKit/ModuleHotKeys.h"
#include "Velmo_Day/ModuleKit/X11KeyGrab.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/module/ModuleApp.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <X11/keysym.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <variant>

namespace {

/// The whole date without the time, in the calendar's locale (Gregorian) and zone, for the tooltip that says
/// what the small badge cannot.
QString fullDate(vorna::Date date, const vorna::Calendar& calendar) {
    icu::Locale locale = calendar.locale().empty() ? icu::Locale::getDefault() : icu::Locale(calendar.locale().c_str());
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    if (!format) return {};
    format->adoptTimeZone(icu::TimeZone::createTimeZone(vorna::Text::unicode(calendar.zoneId())));
    icu::UnicodeString text;
    format->format(date.secondsSince1970 * 1000.0, text);
    return QString::fromStdString(vorna::Text::utf8(text));
}

}  // namespace

DayPanel& DayPanel::shared() {
    static DayPanel* const instance = new DayPanel(Setup{.productName = vorna::ModuleApp::day().name()});
    return *instance;
}

DayPanel::DayPanel(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

DayPanel::~DayPanel() {
    // The icon goes before the menu it shows.
    delete item_;
}

DaySettings& DayPanel::settings() const { return setup_.settings ? setup_.settings() : DaySettings::shared(); }

void DayPanel::setPanel(PanelHooks panel) { panel_ = std::move(panel); }

void DayPanel::setOpenSettings(std::function<void()> open) { openSettings_ = std::move(open); }

void DayPanel::start() {
    settings().setChanged([this] { refresh(); });
    refresh();
}

void DayPanel::attach(SystemClockWatch& watch) {
    connect(&watch, &SystemClockWatch::dayChanged, this, &DayPanel::refresh);
    connect(&watch, &SystemClockWatch::clockSet, this, &DayPanel::refresh);
    connect(&watch, &SystemClockWatch::zoneChanged, this, &DayPanel::refresh);
    connect(&watch, &SystemClockWatch::woke, this, &DayPanel::refresh);
}

void DayPanel::refresh() {
    const DaySettings& choices = settings();
    refreshItem(choices);
    refreshHotKey(choices);
}

void DayPanel::refreshItem(const DaySettings& choices) {
    if (!choices.showDate()) {
        delete item_;
        item_ = nullptr;
        return;
    }
    if (!item_) {
        if (!menu_) {
            menu_ = std::make_unique<QMenu>();
            menu_->addAction(tr("Настройки…"), this, &DayPanel::openSettings);
            menu_->addSeparator();
            menu_->addAction(tr("Выйти из %1").arg(QString::fromStdString(setup_.productName)),
                             QCoreApplication::instance(), &QCoreApplication::quit);
        }
        item_ = new QSystemTrayIcon(this);
        // The tray host opens the menu on a right click; Control with a left click asks for it too.
        item_->setContextMenu(menu_.get());
        connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger) return;
            if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
                menu_->popup(QCursor::pos());
            } else {
                clicked();
            }
        });
    }
    const vorna::Calendar calendar = setup_.calendar();
    const vorna::Date now = setup_.clock();
    const QString text = dateText(now, calendar, choices.dateMonth(), choices.dateWeekday());
    const QImage badge =
        dateImage(text, QGuiApplication::palette().color(QPalette::WindowText), qGuiApp->devicePixelRatio());
    item_->setIcon(QIcon(QPixmap::fromImage(badge)));
    item_->setToolTip(QString::fromStdString(setup_.productName) + QStringLiteral(", ") + fullDate(now, calendar));
    item_->show();
}

void DayPanel::refreshHotKey(const DaySettings& choices) {
    if (!choices.hotkey()) {
        grab_.reset();
        setHotKey(HotKey::off);
        return;
    }
    // A grab once held stays until the setting goes off; a refused one is tried again at every refresh.
    if (grab_) return;
    ModuleHotKeys::setHandler([panel = QPointer<DayPanel>(this)](std::uint32_t id) {
        if (panel) panel->hotKeyPressed(id);
    });
    auto outcome = X11KeyGrab::grab(XK_d, Qt::ControlModifier | Qt::AltModifier, hotKeyID);
    if (auto* grabbed = std::get_if<std::unique_ptr<X11KeyGrab>>(&outcome)) {
        grab_ = std::move(*grabbed);
        setHotKey(HotKey::registered);
    } else {
        setHotKey(std::get<X11KeyGrab::Refusal>(outcome) == X11KeyGrab::Refusal::taken ? HotKey::taken
                                                                                         : HotKey::unavailable);
    }
}

void DayPanel::setHotKey(HotKey value) {
    if (hotKey_ == value) return;
    hotKey_ = value;
    emit hotKeyChanged();
}

bool DayPanel::panelShown() const { return panel_.isShown && panel_.isShown(); }

void DayPanel::show() {
    if (panel_.show) panel_.show();
}

void DayPanel::close() {
    if (!panelShown()) return;
    closedAt_ = setup_.clock();
    if (panel_.close) panel_.close();
}

void DayPanel::toggle() {
    if (panelShown()) {
        close();
    } else {
        show();
    }
}

void DayPanel::hotKeyPressed(std::uint32_t id) {
    if (id == hotKeyID) toggle();
}

void DayPanel::clicked() {
    // Only a close shortly before counts: a wall clock set back must not leave the icon dead until it
    // catches up with the recorded time.
    const double sinceClose = setup_.clock() - closedAt_;
    if (sinceClose >= 0 && sinceClose < reopenDelay) return;
    toggle();
}

void DayPanel::openSettings() {
    close();
    if (openSettings_) openSettings_();
}
