// ModuleRuntimeFixture: the runtime and updater over temporary defaults and autostart folder, with fakes for the
// host's presence, the manifest fetch, the install steps and quitting.
#pragma once

#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "Velmo_Day/ModuleRuntime/ModuleUpdater.h"
#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <QDBusConnection>
#include <QDBusServer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorna::test {

/// Holds a worker thread until the test opens it, so a check or install can be seen while it runs.
class Gate {
public:
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

/// Runs the event loop until `condition` holds; false after five seconds.
template <class Condition>
bool eventually(Condition condition) {
    return QTest::qWaitFor(condition, 5000);
}

/// A server and a client connected to each other without a bus daemon, so signals and calls really travel
/// through D-Bus while no test touches the machine's session bus.
class PeerBus {
public:
    explicit PeerBus(const std::filesystem::path& folder)
        : server_(QStringLiteral("unix:path=") + QString::fromStdString((folder / "peer").string())) {
        QObject::connect(&server_, &QDBusServer::newConnection,
                         [this](const QDBusConnection& connection) { serverSide_.emplace(connection); });
        client_.emplace(QDBusConnection::connectToPeer(server_.address(), name));
    }
    ~PeerBus() {
        client_.reset();
        QDBusConnection::disconnectFromPeer(name);
    }

    /// Both ends are connected.
    bool ready() {
        return client_->isConnected() && eventually([this] { return serverSide_.has_value(); });
    }
    QDBusConnection& server() { return *serverSide_; }
    QDBusConnection& client() { return *client_; }

private:
    static inline const QString name = QStringLiteral("vorna-test-peer");
    QDBusServer server_;
    std::optional<QDBusConnection> serverSide_;
    std::optional<QDBusConnection> client_;
};

/// A release newer than the fixture's running copy (1.0, build 5), and one that is not.
inline const std::string newerManifest =
    R"({"version": "2.0", "build": "9", "url": "https://velmo.app/apps/day/Velmo-Day-2.0.tar.gz",)"
    R"( "sha256": ")" + std::string(64, 'a') + R"("})";
inline const std::string sameManifest =
    R"({"version": "1.0", "build": "5", "url": "https://velmo.app/apps/day/Velmo-Day-1.0.tar.gz",)"
    R"( "sha256": ")" + std::string(64, 'a') + R"("})";

class ModuleRuntimeFixture : public ::testing::Test {
protected:
    /// The app root exists, as the folder of a running copy does: the updater examines it before installing.
    ModuleRuntimeFixture() { std::filesystem::create_directories(applications()); }

    std::filesystem::path okrat() const { return temp / "okrat"; }
    std::filesystem::path autostart() const { return temp / "autostart"; }
    std::filesystem::path applications() const { return temp / "Applications"; }

    /// The updater's world: the clock at `now`, a running copy 1.0 (5) in `bundle`, app roots
    /// [`applications()`], and the fakes below.
    ModuleUpdater::Environment updaterEnvironment() {
        ModuleUpdater::Environment environment;
        environment.defaults = defaults;
        environment.clock = [this] { return now; };
        environment.version = "1.0";
        environment.build = "5";
        environment.bundle = bundle;
        environment.settings.appRoots = {applications()};
        environment.fetch = [this](const std::string& url) -> Result<std::string> {
            ++fetches;
            fetched = url;
            if (fetchGate) fetchGate->pass();
            if (fetchFailure) return Error{*fetchFailure};
            return manifest;
        };
        environment.prepare = [this](const SelfUpdate::Release& release,
                                     const SelfUpdate::Product& product) -> Result<std::filesystem::path> {
            ++prepares;
            if (prepareGate) prepareGate->pass();
            if (prepareFailure) return Error{*prepareFailure};
            return temp / "staged" / (product.name + "-" + release.version + ".app");
        };
        environment.swap = [this](const std::filesystem::path& installed, const std::filesystem::path&,
                                  const SelfUpdate::Product&) -> Status {
            swappedOver = installed;
            if (swapFailure) return Error{*swapFailure};
            return {};
        };
        environment.quit = [this] { ++updaterQuits; };
        // The fixture's bundle is a path only; the read-only folder has a test of its own.
        environment.isWritable = [](const std::filesystem::path&) { return true; };
        return environment;
    }

    /// The runtime's world: no session bus, the host's presence as `hostRunning` says, the autostart folder
    /// `autostart()`, the program at a path with spaces, and `arguments` after the program.
    ModuleRuntime::Environment runtimeEnvironment(const QStringList& arguments = {}) {
        ModuleRuntime::Environment environment;
        environment.defaults = defaults;
        environment.hostDefaults = host;
        environment.hostRunning = [this] { return hostRunning; };
        environment.autostartFolder = autostart();
        environment.executable = applications() / "Velmo Day.app" / "Contents" / "MacOS" / "velmo-day";
        environment.arguments = QStringList{QStringLiteral("velmo-day")} + arguments;
        environment.quit = [this] { ++runtimeQuits; };
        environment.updater = updaterEnvironment();
        return environment;
    }

    /// A runtime for Velmo Day whose main window is counted.
    std::unique_ptr<ModuleRuntime> makeRuntime(const QStringList& arguments = {}) {
        auto runtime = std::make_unique<ModuleRuntime>(runtimeEnvironment(arguments));
        runtime->setModule(ModuleApp::day());
        runtime->setShowSettings([this] { ++windowsShown; });
        return runtime;
    }

    TempFolder temp;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>("com.okrat.VelmoDay", okrat());
    std::shared_ptr<Defaults> host = std::make_shared<Defaults>("com.okrat.VelmoVorna", okrat());
    bool hostRunning = false;
    Date now = Date::fromSince1970(1'780'000'000);
    std::optional<std::filesystem::path> bundle = applications() / "Velmo Day.app";

    std::string manifest = newerManifest;
    std::optional<std::string> fetchFailure;
    Gate* fetchGate = nullptr;
    std::atomic<int> fetches = 0;
    std::string fetched;  ///< the address of the last fetch

    std::optional<std::string> prepareFailure;
    std::optional<std::string> swapFailure;
    Gate* prepareGate = nullptr;
    std::atomic<int> prepares = 0;
    std::optional<std::filesystem::path> swappedOver;

    int updaterQuits = 0;
    int runtimeQuits = 0;
    int windowsShown = 0;
};

}  // namespace vorna::test
