// ModuleRuntime: the launch steps, the host link and its watch, the generic icon, the login item and menu keys.
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"

#include "Velmo_Day/ModuleRuntime/LoginItem.h"
#include "VornaCore/base/Defaults.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnectionInterface>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtDebug>

#include <cstdlib>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

/// The main menu's key equivalents, without a menu bar to carry them: Ctrl+Q quits, Ctrl+W closes the
/// window they are typed in when it is an ordinary window (the settings), not the panel or a popup.
/// Seen by the whole application before any widget, so a text field with the focus does not swallow them;
/// with Ctrl held, Qt reports the Latin key of non-Latin layouts, so they work under Russian or Hebrew too.
class MenuKeys : public QObject {
public:
    MenuKeys(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {}

protected:
    // Returning true consumes the key press, and returning false lets it go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        // Key and modifiers are compared as a whole, so Ctrl+Shift+Q does not quit.
        const QKeyCombination combination = static_cast<QKeyEvent*>(event)->keyCombination();
        if (combination == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
            quit_();
            return true;
        }
        if (combination == QKeyCombination(Qt::ControlModifier, Qt::Key_W)) {
            // The filter also sees objects that are not widgets, such as the native window that
            // receives a key before its widget does; the active window stands in for those.
            const auto* widget = qobject_cast<QWidget*>(watched);
            QWidget* window = widget ? widget->window() : QApplication::activeWindow();
            // Tool windows and popups fail this test, and Ctrl+W then passes on to them
            // unconsumed.
            if (window && (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog)) {
                window->close();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> quit_;
};

/// The generic icon when the icon theme has none by the symbol's name: a grid of two by two rounded squares.
QIcon gridIcon() {
    constexpr int size = 32;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::WindowText));
    constexpr qreal margin = 4;
    constexpr qreal gap = 4;
    // (32 - 2 * 4 - 4) / 2 gives cells of 10: they start at 4 and 18, and the second ends at 28,
    // which leaves the margin of 4 on the far side too.
    constexpr qreal cell = (size - 2 * margin - gap) / 2;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            painter.drawRoundedRect(QRectF(margin + column * (cell + gap), margin + row * (cell + gap), cell, cell),
                                    2.5, 2.5);
        }
    }
    // Ends the painting before the pixmap is handed to the icon, as a pixmap should not be copied
    // while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// Gathers the real surroundings of the process in one value, so that the runtime reaches settings,
// bus, paths and quitting through it. The defaults must be created before the updater's
// environment, which receives them.
ModuleRuntime::Environment ModuleRuntime::Environment::live(const std::string& domain,
                                                            std::string_view builtInVersion,
                                                            std::string_view builtInBuild) {
    Environment environment;
    environment.defaults = std::make_shared<vorna::Defaults>(domain);
    environment.hostDefaults = std::make_shared<vorna::Defaults>(std::string(vorna::SelfUpdate::bundleID));
    environment.bus = QDBusConnection::sessionBus();
    // The lambda keeps its own copy of the bus handle. Without a connection there is no interface
    // to ask, and a failed query yields false, so both count as a host that is not running.
    environment.hostRunning = [bus = environment.bus] {
        const QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
        return names && names->isServiceRegistered(QString::fromLatin1(vorna::SelfUpdate::bundleID)).value();
    };
    environment.autostartFolder = LoginItem::defaultFolder();
    std::error_code ignored;
    const char* searchPath = std::getenv("PATH");
    // The name searched for is the file name of the running program. When nothing is found the
    // path stays empty, which `LoginItem::enable` later reports as having no installed copy.
    environment.executable = LoginItem::installedProgram("/proc/self/exe",
                                                         fs::canonical("/proc/self/exe", ignored).filename().string(),
                                                         searchPath != nullptr ? searchPath : "")
                                 .value_or(fs::path());
    environment.arguments = QCoreApplication::arguments();
    environment.quit = [] { QCoreApplication::quit(); };
    environment.updater = ModuleUpdater::Environment::live(environment.defaults, builtInVersion, builtInBuild);
    return environment;
}

ModuleRuntime::ModuleRuntime(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // The product is fetched through a callback because `setModule` fills `module_` after
    // construction; a copy taken here would be that of an empty module.
    updater_ = new ModuleUpdater(environment_.updater, [this] { return module_.product; }, this);
    // The icon is on until the user has stored a choice.
    showIcon_ = environment_.defaults->boolean(showIconKey).value_or(true);
    readLoginItem();
}

// Defined here, where the menu and tray icon types are complete, as their owning pointers need for
// deletion.
ModuleRuntime::~ModuleRuntime() = default;

// Has to come before `claimInstance` and `didFinishLaunching`, which use the module's identifier
// and keys. The login state is read again because the entry's file name depends on that
// identifier.
void ModuleRuntime::setModule(vorna::ModuleApp module) {
    module_ = std::move(module);
    readLoginItem();
}

// Takes effect when `updateIcon` next creates an icon; one already shown keeps its picture.
void ModuleRuntime::setSymbol(std::string symbol) { symbol_ = std::move(symbol); }

void ModuleRuntime::setShowSettings(std::function<void()> showSettings) { showSettings_ = std::move(showSettings); }

void ModuleRuntime::setStart(std::function<void()> start) { start_ = std::move(start); }

// The function is asked each time `updateIcon` runs, not watched, so a changed answer shows at the
// next update.
void ModuleRuntime::setHasOtherIcon(std::function<bool()> hasOtherIcon) { hasOtherIcon_ = std::move(hasOtherIcon); }

// The choice applies to this run even if storing it fails, since the result of the write is not
// used.
void ModuleRuntime::setShowIcon(bool on) {
    static_cast<void>(environment_.defaults->setBoolean(showIconKey, on));
    showIcon_ = on;
    emit changed();
    updateIcon();
}

void ModuleRuntime::setLoginItem(bool on) {
    const vorna::Status done = on ? LoginItem::enable(environment_.autostartFolder, module_.bundleID(),
                                                      module_.name(), environment_.executable)
                                  : LoginItem::disable(environment_.autostartFolder, module_.bundleID());
    if (!done) qWarning().noquote() << QString::fromStdString(done.error().message);
    // Reads the entry back instead of assuming success. After a failed write or removal, `changed`
    // still goes out and the check box returns to what the disk says.
    readLoginItem();
}

void ModuleRuntime::readLoginItem() {
    loginItem_ = LoginItem::enabled(environment_.autostartFolder, module_.bundleID());
    emit changed();
}

SingleInstance::Outcome ModuleRuntime::claimInstance() {
    // The instance object is made once and kept; a repeated call claims again with the same one.
    if (!instance_) {
        instance_ = new SingleInstance(QString::fromStdString(module_.bundleID()), [this] { reopen(); }, this);
    }
    return instance_->claim(environment_.bus);
}

// The order matters: imported settings and the host link are in place before `start_` runs, and
// the icon is decided again afterwards, because `hasOtherIcon_` may answer differently once the
// app has started.
void ModuleRuntime::didFinishLaunching() {
    installMenuKeys();
    importFromHost();
    refreshConnection();
    // The empty service name accepts the signal from whichever connection sends it, so the
    // subscription need not be renewed when the host restarts.
    environment_.bus.connect(QString(), QString::fromLatin1(hostPath), QString::fromLatin1(vorna::SelfUpdate::bundleID),
                             QString::fromLatin1(modulesChangedSignal), this, SLOT(refreshConnection()));
    if (start_) start_();
    updateIcon();

    // Checks once at launch; the timer then repeats the call for an app that stays open for long.
    updater_->autoCheck();
    auto* updates = new QTimer(this);
    updates->setInterval(updateTimerMs);
    connect(updates, &QTimer::timeout, updater_, &ModuleUpdater::autoCheck);
    updates->start();

    // Drops the program's own path, leaving the real arguments.
    const QStringList arguments = environment_.arguments.mid(1);
    const bool fromLogin = arguments.contains(QString::fromLatin1(LoginItem::fromLoginArgument));
    const bool fromHost = arguments.contains(QString::fromLatin1(fromVornaArgument));
    // Read before the flag is set below, or the first launch could not be told apart. A first
    // start with the login argument still shows the settings, a second such start stays quiet, and
    // a later start without either argument shows them again.
    const bool launchedBefore = environment_.defaults->boolean(launchedBeforeKey).value_or(false);
    static_cast<void>(environment_.defaults->setBoolean(launchedBeforeKey, true));
    // The very first launch always opens the main window, whoever launched the app.
    if (!(launchedBefore && (fromLogin || fromHost)) && showSettings_) showSettings_();
}

void ModuleRuntime::installMenuKeys() {
    // Installed on the application object, so it sees key presses for all windows. The runtime
    // owns the filter, and Qt drops a filter when it is destroyed.
    qApp->installEventFilter(new MenuKeys([this] { quit(); }, this));
}

void ModuleRuntime::importFromHost() {
    if (environment_.defaults->boolean(importedKey).value_or(false)) return;
    // Stored first, so an empty or unreadable host domain is not tried again at the next launch.
    static_cast<void>(environment_.defaults->setBoolean(importedKey, true));
    // Copies just the keys that the module recognises as its own, replacing a value already stored
    // under the same key.
    for (const std::string& key : environment_.hostDefaults->keys()) {
        if (!vorna::ModuleApp::importedKey(key, module_)) continue;
        if (const auto value = environment_.hostDefaults->value(key)) {
            static_cast<void>(environment_.defaults->set(key, *value));
        }
    }
}

// Runs at launch, on the host's bus signal and on each turn of the watch timer, and recomputes
// everything, so repeated calls do no harm.
void ModuleRuntime::refreshConnection() {
    const bool hostFlag = environment_.hostDefaults->boolean(module_.connectedKey()).value_or(false);
    // The bus is asked only when the flag is set. The link needs both: a flag left by a host that
    // has quit does not count as connected.
    connected_ = hostFlag && environment_.hostRunning && environment_.hostRunning();
    emit changed();
    updateIcon();
    // The watch follows the host's flag alone, so a host that quit while connected is seen coming back.
    if (hostFlag && !watch_) {
        watch_ = new QTimer(this);
        watch_->setInterval(watchTimerMs);
        connect(watch_, &QTimer::timeout, this, &ModuleRuntime::refreshConnection);
        watch_->start();
    } else if (!hostFlag && watch_) {
        watch_->stop();
        // Deferred deletion, because this function may be running from that very timer's `timeout`
        // signal.
        watch_->deleteLater();
        watch_ = nullptr;
    }
}

// Compares the wanted state with the existing icon and acts only on a difference, so callers may
// call it after every change. An icon that is already right is neither rebuilt nor made to
// flicker.
void ModuleRuntime::updateIcon() {
    const bool wanted = showIcon_ && !connected_ && !(hasOtherIcon_ && hasOtherIcon_());
    if (icon_ && !wanted) {
        icon_->hide();
        // The icon goes before the menu, because it refers to the menu without owning it; creation
        // below runs the other way round.
        icon_.reset();
        iconMenu_.reset();
    } else if (!icon_ && wanted) {
        QIcon symbol = QIcon::fromTheme(QString::fromStdString(symbol_));
        iconMenu_ = statusMenu();
        icon_ = std::make_unique<QSystemTrayIcon>(symbol.isNull() ? gridIcon() : symbol);
        icon_->setToolTip(QString::fromStdString(module_.name()));
        icon_->setContextMenu(iconMenu_.get());
        // A click opens the menu as well: the icon has nothing else to do.
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // `Trigger` is the plain click. The request for a context menu is served by the menu
            // set above and would otherwise open it twice.
            if (reason == QSystemTrayIcon::Trigger && iconMenu_) iconMenu_->popup(QCursor::pos());
        });
        icon_->show();
    }
}

// The caller owns the menu, since a tray icon does not take ownership of its context menu. The
// actions belong to the menu and vanish with it.
std::unique_ptr<QMenu> ModuleRuntime::statusMenu() {
    auto menu = std::make_unique<QMenu>();
    connect(menu->addAction(tr("Настройки…")), &QAction::triggered, this, [this] {
        if (showSettings_) showSettings_();
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Выйти из %1").arg(QString::fromStdString(module_.name()))), &QAction::triggered, this,
            &ModuleRuntime::quit);
    return menu;
}

// Does nothing until `setShowSettings` has supplied a function.
void ModuleRuntime::reopen() {
    if (showSettings_) showSettings_();
}

// The common way out for Ctrl+Q, the icon's menu and the settings button; it goes through the
// environment, so whoever builds that decides what quitting does.
void ModuleRuntime::quit() {
    if (environment_.quit) environment_.quit();
}
