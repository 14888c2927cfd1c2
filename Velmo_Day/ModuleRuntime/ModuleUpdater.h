// ModuleUpdater: a module app's self-update state for its settings, with the daily check and the install.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> (through Date.h) unless a Qt header set it up.
#include <QObject>
#include <QString>

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/module/ModuleScript.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/module/SelfUpdate.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {
class Defaults;
}

/// Checks the maker's manifest for a newer release (on its own at most once a day, or when the user asks) and
/// installs a found one. The network and file work runs on a worker thread; every field changes on the main
/// thread, and `changed` follows every assignment, also one that keeps the value. Main thread only.
class ModuleUpdater : public QObject {
    Q_OBJECT

public:
    /// Whatever the updater reads or calls outside itself; tests pass their own.
    struct Environment {
        /// The app's own defaults: "autoCheckUpdates" and "updatesCheckedAt".
        std::shared_ptr<vorna::Defaults> defaults;
        vorna::Clock clock = &vorna::Date::now;
        /// The running copy's version and build, and its ".app" folder (none when it runs from elsewhere).
        std::string version = "0";
        std::string build = "0";
        std::optional<std::filesystem::path> bundle;
        /// The maker's host and the app roots an installed copy lies beneath.
        vorna::ModuleSettings settings;
        /// The manifest fetch (HTTPS only).
        vorna::Http::Fetch fetch;
        /// Downloads and verifies a release; gives the staged bundle.
        std::function<vorna::Result<std::filesystem::path>(const vorna::SelfUpdate::Release&,
                                                           const vorna::SelfUpdate::Product&)>
            prepare;
        /// Swaps the staged bundle in for the installed one and leaves the relaunch waiting for this process to
        /// end.
        std::function<vorna::Status(const std::filesystem::path& installed, const std::filesystem::path& staged,
                                    const vorna::SelfUpdate::Product&)>
            swap;
        /// Ends the application, so that the swap can go ahead.
        std::function<void()> quit;
        /// Whether the user may replace entries of the folder the installed bundle lies in.
        vorna::ModuleScript::WritableCheck isWritable = vorna::ModuleScript::isWritable;

        /// The real ones over `defaults`, whose keys may also name another maker host, key, CA file or app
        /// roots (`vorna::ModuleSettings::read`). The version and build are the bundle's, else those given.
        static Environment live(std::shared_ptr<vorna::Defaults> defaults, std::string_view builtInVersion,
                                std::string_view builtInBuild);
    };

    /// One day: the automatic check waits longer than this after the last check.
    static constexpr double checkInterval = 86400;

    static constexpr const char* autoCheckKey = "autoCheckUpdates";
    static constexpr const char* checkedAtKey = "updatesCheckedAt";

    /// `product` names the product being updated at the time of each check or install.
    ModuleUpdater(Environment environment, std::function<vorna::SelfUpdate::Product()> product,
                  QObject* parent = nullptr);
    /// Waits for a check or install still running.
    ~ModuleUpdater() override;

    /// The newer release the last successful check found.
    const std::optional<vorna::SelfUpdate::Release>& available() const { return available_; }
    /// An install is running.
    bool busy() const { return busy_; }
    /// A check is running.
    bool checking() const { return checking_; }
    /// The last failure, as a sentence for the settings.
    const std::optional<QString>& error() const { return error_; }
    /// The last successful check found no newer release.
    bool upToDate() const { return upToDate_; }
    /// Automatic daily checks are on: "autoCheckUpdates", true unless it holds false.
    bool automatic() const { return automatic_; }
    /// Stores "autoCheckUpdates".
    void setAutomatic(bool on);

    const std::string& version() const { return environment_.version; }
    const std::string& build() const { return environment_.build; }
    /// The maker's web host of the settings: release archives must come from it, so the module's descriptor is
    /// built over it too.
    const std::string& makerHost() const { return environment_.settings.makerHost; }

    /// Checks quietly when automatic checks are on, no install runs and the last check lies more than a day
    /// back. A last check dated after now (the clock was set back) counts as due as well.
    void autoCheck();
    /// Starts a check unless one runs; it counts as the day's check from its start. A quiet one does not
    /// report its failure.
    void check(bool quiet);
    /// Installs `available` unless an install runs. Only a copy beneath one of the app roots, in a folder the
    /// user may write, is updated (one the user cannot write, such as a package's under /usr, is left to the
    /// system's package manager; one that other users may write too is refused); the application ends only once
    /// the new copy is in place, and the new copy starts.
    void install();

signals:
    void changed();

private:
    template <class T>
    void assign(T& field, T value);
    /// Runs `work` on a worker thread, then `done` with its result on this object's thread.
    template <class R>
    void runInBackground(std::function<R()> work, std::function<void(R)> done);
    bool installable(const std::filesystem::path& bundle) const;

    Environment environment_;
    std::function<vorna::SelfUpdate::Product()> product_;
    std::optional<vorna::SelfUpdate::Release> available_;
    bool busy_ = false;
    bool checking_ = false;
    std::optional<QString> error_;
    bool upToDate_ = false;
    bool automatic_ = true;
};
