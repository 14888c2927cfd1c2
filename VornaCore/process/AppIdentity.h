// AppIdentity: the desktop app a process runs in (Flatpak, Snap, AppImage, systemd app unit) and its entry.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/process/ProcessReading.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// Apps outside ".app" folders are known by their desktop entries: the entry file stands in for the app's
/// bundle and the desktop id for its bundle identifier. A process belongs to an app when, tried in this order,
/// - its Flatpak instance file (/proc/PID/root/.flatpak-info) names the app;
/// - it runs in a Snap's unit ("snap.<snap>.<app>-<uuid>.scope"): the entry "<snap>_<app>";
/// - it runs from an AppImage (the image itself, or a program of its mount that has APPIMAGE in its
///   environment): the entry whose Exec= program is that image;
/// - it runs in a desktop app's systemd unit, the one the process table takes its responsible process from
///   ("app[-<launcher>]-<id>-<random>.scope" or "app[-<launcher>]-<id>.slice"; Flatpak's
///   "app-flatpak-<id>-<n>.scope" among them).
/// An app whose entry is not installed in the data folders is no app. What a process runs in is read once per
/// process instance and kept (behind a mutex); the entries are read again when a data folder changes.
class AppIdentity {
public:
    struct App {
        std::string bundlePath;  ///< the desktop entry file
        std::string bundleID;    ///< the desktop id without ".desktop" ("org.gnome.Evince")
        std::string name;        ///< the entry's untranslated Name=, else the last dotted part of the id
        std::string program;     ///< the entry's Exec= program; empty when it has none

        bool operator==(const App&) const = default;
    };

    struct Roots {
        /// The XDG data folders, the most important first; entries lie in their "applications" folders.
        std::vector<std::filesystem::path> dataFolders;
        /// The folder that holds "proc".
        std::string procRoot = "/";
    };

    /// $XDG_DATA_HOME (else ~/.local/share) and $XDG_DATA_DIRS (else /usr/local/share and /usr/share), and
    /// the live /proc.
    static Roots systemRoots();

    /// `clock` gives the wall-clock time that tells a freshly started process (see `app`).
    explicit AppIdentity(Roots roots, Clock clock = Date::now);
    ~AppIdentity();
    AppIdentity(const AppIdentity&) = delete;
    AppIdentity& operator=(const AppIdentity&) = delete;

    /// The program's own instance over `systemRoots()`, made on first use.
    static std::shared_ptr<AppIdentity> shared();

    /// Which facts may tell a process's app: all of them, or only those about the process itself (its sandbox,
    /// its AppImage), leaving out the app unit it merely runs in unless it leads that unit. A unit stands for
    /// the process responsible for its members, which some rules must not consult.
    enum class Claims { all, own };

    /// The app `reading` runs in; absent when no rule applies. A launcher moves a new process into its
    /// app's unit only after starting it, so finding no app is kept only for processes older than a few
    /// seconds.
    std::optional<App> app(const ProcessReading& reading, Claims claims = Claims::all) const;

    /// The app whose entry is the file at `bundlePath`.
    std::optional<App> appAt(std::string_view bundlePath) const;

    /// Whether `reading` is the main process of the app at `bundlePath`: the leader of the app's unit (the
    /// process table names the leader as its members' responsible process, so the leader is responsible
    /// for itself), or a process running the entry's Exec= program.
    bool isMainProcess(const ProcessReading& reading, std::string_view bundlePath) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorna
