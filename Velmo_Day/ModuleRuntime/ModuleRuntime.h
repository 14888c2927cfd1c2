// ModuleRuntime: the shell every module app shares: launch, host link, login item, updates, reopen, menu keys.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> (through Date.h) unless a Qt header set it up.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include "Velmo_Day/ModuleRuntime/ModuleUpdater.h"
#include "Velmo_Day/ModuleRuntime/SingleInstance.h"
#include "VornaCore/module/ModuleApp.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace vorna {
class Defaults;
}

/// What makes the app a calendar (its panel, its model) is handed in by the app's entry through the setters;
/// the runtime never refers to it. `changed` follows every assignment of `connected`, `showIcon`, `loginItem`
/// and the module, also one that keeps the value. Main thread only.
class ModuleRuntime : public QObject {
    Q_OBJECT

public:
    /// Whatever the runtime reads or calls outside itself; tests pass their own.
    struct Environment {
        /// The app's own defaults: "showOwnIcon", "importedFromVorna", "launchedBefore".
        std::shared_ptr<vorna::Defaults> defaults;
        /// The host app's defaults domain (`vorna::SelfUpdate::bundleID`): its connected keys and the
        /// settings a module takes over once.
        std::shared_ptr<vorna::Defaults> hostDefaults;
        /// The session bus, on which the host announces module changes and this app owns its name. One that
        /// is not connected means a host that is never seen running and an app that runs alone.
        QDBusConnection bus{QStringLiteral("no session bus")};
        /// Whether the host runs, that is owns its name on the session bus.
        std::function<bool()> hostRunning;
        /// Where the login item's autostart entry lies.
        std::filesystem::path autostartFolder;
        /// The absolute path that the autostart entry starts (`LoginItem::installedProgram`); empty when this
        /// copy runs from a build folder and no installed one is found.
        std::filesystem::path executable;
        /// The process's arguments, the program first.
        QStringList arguments;
        /// Ends the application.
        std::function<void()> quit;
        ModuleUpdater::Environment updater;

        /// The real ones: the defaults domain `domain`, the host's domain, the session bus, the user's
        /// autostart folder, this program's path and arguments, and the updater's `live` environment with the
        /// given built-in version and build.
        static Environment live(const std::string& domain, std::string_view builtInVersion,
                                std::string_view builtInBuild);
    };

    /// Where and how the host announces on the session bus that its modules changed; its interface, like its
    /// name there, is `vorna::SelfUpdate::bundleID`.
    static constexpr const char* hostPath = "/com/okrat/VelmoVorna";
    static constexpr const char* modulesChangedSignal = "ModulesChanged";
    /// The argument the host launches a module with.
    static constexpr const char* fromVornaArgument = "--from-vorna";
    /// The repeating timers: the automatic update check and the watch of the host link.
    static constexpr int updateTimerMs = 6 * 60 * 60 * 1000;
    static constexpr int watchTimerMs = 5 * 1000;

    static constexpr const char* showIconKey = "showOwnIcon";
    static constexpr const char* importedKey = "importedFromVorna";
    static constexpr const char* launchedBeforeKey = "launchedBefore";

    /// This program's runtime over the user's real session, in Velmo Day's own defaults domain; created on
    /// first use, which must come after the QApplication (it reads the arguments), and never destroyed.
    static ModuleRuntime& shared();

    explicit ModuleRuntime(Environment environment, QObject* parent = nullptr);
    ~ModuleRuntime() override;

    /// The app's own module descriptor; a placeholder (Velmo Bar's) until the entry sets it. Setting it reads
    /// the login item of its bundle identifier anew.
    const vorna::ModuleApp& module() const { return module_; }
    void setModule(vorna::ModuleApp module);
    /// The icon-theme name of the generic icon; a painted grid stands in when the theme has none.
    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    /// Opens the app's main window (the calendar app: its panel). Does nothing until set.
    void setShowSettings(std::function<void()> showSettings);
    /// Starts the app's own machinery at launch. Does nothing until set.
    void setStart(std::function<void()> start);
    /// Whether the app shows a tray item of its own (then the generic icon never shows). False until set.
    void setHasOtherIcon(std::function<bool()> hasOtherIcon);

    ModuleUpdater& updater() { return *updater_; }

    /// The host says this module is connected, and the host runs.
    bool connected() const { return connected_; }
    /// Whether the generic icon may be shown: "showOwnIcon", true unless it holds false.
    bool showIcon() const { return showIcon_; }
    /// Stores "showOwnIcon", then shows or removes the generic icon.
    void setShowIcon(bool on);
    /// The session starts the app at login.
    bool loginItem() const { return loginItem_; }
    /// Writes or removes the autostart entry, then reads back what is in place, so a refused change shows.
    void setLoginItem(bool on);

    /// Makes this process the module's one running copy (`SingleInstance`, under the module's bundle
    /// identifier), answering reopen requests with `reopen`. Call once configured, before `didFinishLaunching`.
    /// The launch goes on after `first` or `alone`; after `reopened` it ends with status 0, and after
    /// `unanswered` (a running copy that does not answer) with a failure.
    SingleInstance::Outcome claimInstance();

    /// The launch: menu keys, one-time import of the host's settings, host link and its notice, `start`, the
    /// generic icon, the update check now and every 6 hours, and the first-window rule: `showSettings` runs
    /// unless the app was launched before and this launch came from the login item or from the host.
    void didFinishLaunching();
    /// Launching the running app again opens its main window.
    void reopen();
    /// Ends the application (its quit menu items and buttons).
    void quit();

    /// The generic icon is shown.
    bool iconShown() const { return icon_ != nullptr; }
    /// The 5-second watch of the host link runs.
    bool watching() const { return watch_ != nullptr; }

public slots:
    /// Re-reads the host link; also run by the watch and by the host's notice.
    void refreshConnection();

signals:
    void changed();

private:
    void installMenuKeys();
    void importFromHost();
    void updateIcon();
    std::unique_ptr<QMenu> statusMenu();
    void readLoginItem();

    Environment environment_;
    vorna::ModuleApp module_ = vorna::ModuleApp::bar();
    std::string symbol_ = "square.grid.2x2";
    std::function<void()> showSettings_;
    std::function<void()> start_;
    std::function<bool()> hasOtherIcon_;
    ModuleUpdater* updater_ = nullptr;
    bool connected_ = false;
    bool showIcon_ = true;
    bool loginItem_ = false;
    // The menu outlives the icon that shows it.
    std::unique_ptr<QMenu> iconMenu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QTimer* watch_ = nullptr;
    SingleInstance* instance_ = nullptr;
};
