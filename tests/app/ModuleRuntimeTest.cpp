// ModuleRuntime: the one-time import, the first-window rule, the host link and its watch with and without a
// bus, the generic icon, the login item, reopening and the menu keys.
#include "tests/app/ModuleRuntimeFixture.h"

#include "Velmo_Day/ModuleRuntime/LoginItem.h"
#include "VornaCore/base/Files.h"

#include <QApplication>
#include <QDBusMessage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QWidget>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using vorna::Defaults;
using vorna::ModuleApp;

// Drives the runtime through launch, the host link, the tray icon, the login item and the menu
// keys, over stored defaults in a temporary folder. Tests usually prepare stored values and fakes,
// build a runtime, trigger it by launching or refreshing, and then read its state, the defaults or
// the fixture's counters. `defaults` is the app's own domain and `host` the host's. Both outlive
// the runtimes built in a test, so a second runtime over them stands for a later launch.
class ModuleRuntimeTest : public vorna::test::ModuleRuntimeFixture {
protected:
    void SetUp() override {
        // No update check at launch: these tests are about the runtime's own steps.
        ASSERT_TRUE(defaults->setBoolean(ModuleUpdater::autoCheckKey, false));
    }

    // Changes the stored flag only. The runtime has to be refreshed to see it, and the host's
    // presence is set separately through `hostRunning`.
    void connectHost(bool flag) { ASSERT_TRUE(host->setBoolean("moduleConnected.day", flag)); }
};

TEST_F(ModuleRuntimeTest, ImportsTheHostsModuleKeysOnlyOnce) {
    ASSERT_TRUE(host->setBoolean("menuBarSections", true));
    ASSERT_TRUE(host->setStringList("menuBarOrder", {"wifi", "clock"}));
    ASSERT_TRUE(host->setBoolean("NSStatusItem Visible VelmoVornaHidden", true));
    // This key and "Toolsets" are decoys that no case expects to be imported. "Toolsets" differs
    // from the start of "toolsClaude" in its capital T, so a prefix match that ignored case would
    // wrongly take it.
    ASSERT_TRUE(host->setBoolean("NSStatusItem Visible Other", true));
    ASSERT_TRUE(host->setBoolean("toolsClaude", true));
    ASSERT_TRUE(host->setInteger("Toolsets", 2));

    struct Case {
        ModuleApp module;
        std::vector<std::string> imported;
    };
    const Case cases[] = {
        {ModuleApp::bar(), {"NSStatusItem Visible VelmoVornaHidden", "menuBarOrder", "menuBarSections"}},
        {ModuleApp::dock(), {"toolsClaude"}},
        {ModuleApp::day(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module.id);
        // Each module needs a first launch of its own, without the import flag left by the
        // previous case. Removing the file also drops the key written by SetUp, so it is stored
        // again.
        fs::remove(defaults->file());
        ASSERT_TRUE(defaults->setBoolean(ModuleUpdater::autoCheckKey, false));
        {
            auto runtime = makeRuntime();
            // Replaces the module that makeRuntime set. It has to happen before launching, because
            // the import at launch depends on the module.
            runtime->setModule(c.module);
            runtime->didFinishLaunching();
        }
        for (const std::string& key : c.imported) EXPECT_EQ(defaults->value(key), host->value(key)) << key;
        std::vector<std::string> expectedKeys = c.imported;
        // Besides the imports, the domain may hold the key stored above and the two flags that
        // launching writes. For the dock module that makes four keys in all.
        for (const char* own : {ModuleUpdater::autoCheckKey, ModuleRuntime::importedKey,
                                ModuleRuntime::launchedBeforeKey}) {
            expectedKeys.push_back(own);
        }
        std::sort(expectedKeys.begin(), expectedKeys.end());
        // Comparing the whole sorted list also catches keys that should not have been copied,
        // which the loop over the expected ones would miss.
        EXPECT_EQ(defaults->keys(), expectedKeys);
        EXPECT_EQ(defaults->boolean(ModuleRuntime::importedKey), true);
    }

    // Never again, even when the host's values change afterwards.
    fs::remove(defaults->file());
    // The first pass imports true and stores the flag. The second finds false at the host but must
    // keep the true already imported.
    for (const bool hostValue : {true, false}) {
        ASSERT_TRUE(host->setBoolean("toolsClaude", hostValue));
        auto runtime = makeRuntime();
        runtime->setModule(ModuleApp::dock());
        runtime->didFinishLaunching();
        EXPECT_EQ(defaults->boolean("toolsClaude"), true);
    }
}

TEST_F(ModuleRuntimeTest, ImportFlagIsSetEvenWithoutAHostDomain) {
    auto runtime = makeRuntime();
    runtime->setModule(ModuleApp::bar());
    runtime->didFinishLaunching();
    EXPECT_EQ(defaults->boolean(ModuleRuntime::importedKey), true);
    // Looking for keys to import must not create the host's file. The flag is set all the same, so
    // a host domain that appears later is not imported over the user's own choices.
    EXPECT_FALSE(fs::exists(host->file()));
}

TEST_F(ModuleRuntimeTest, FirstLaunchAlwaysOpensTheMainWindow) {
    struct Case {
        const char* name;
        bool launchedBefore;
        QStringList arguments;
        bool shown;
    };
    // The window stays closed only on a later launch with one of the two exact arguments.
    // "--from-login=no" is not an exact match, so that launch counts as the user's own.
    const Case cases[] = {
        {"first launch from the login item", false, {"--from-login"}, true},
        {"later launch from the login item", true, {"--from-login"}, false},
        {"first launch from the host", false, {"--from-vorna"}, true},
        {"later launch from the host", true, {"--from-vorna"}, false},
        {"later launch by the user", true, {}, true},
        {"an argument that only resembles", true, {"--from-login=no"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first launch is represented by a missing key, not by a stored false. Each launch sets
        // the key, so each case has to prepare it again.
        ASSERT_TRUE(c.launchedBefore ? defaults->setBoolean(ModuleRuntime::launchedBeforeKey, true)
                                     : defaults->remove(ModuleRuntime::launchedBeforeKey));
        windowsShown = 0;
        auto runtime = makeRuntime(c.arguments);
        runtime->didFinishLaunching();
        EXPECT_EQ(windowsShown, c.shown ? 1 : 0);
        EXPECT_EQ(defaults->boolean(ModuleRuntime::launchedBeforeKey), true);
    }
}

TEST_F(ModuleRuntimeTest, LaunchRunsStartBeforeTheWindowRule) {
    std::vector<std::string> order;
    auto runtime = makeRuntime();
    runtime->setStart([&] { order.push_back("start"); });
    // Replaces the counting callback from makeRuntime, so that both steps are recorded in one
    // list.
    runtime->setShowSettings([&] { order.push_back("window"); });
    runtime->didFinishLaunching();
    EXPECT_EQ(order, (std::vector<std::string>{"start", "window"}));
}

TEST_F(ModuleRuntimeTest, ConnectedNeedsTheHostsFlagAndTheRunningHost) {
    auto runtime = makeRuntime();
    QSignalSpy changes(runtime.get(), &ModuleRuntime::changed);

    // Flag on, host not running: not connected, but watched, so the host's return is noticed.
    connectHost(true);
    runtime->refreshConnection();
    EXPECT_FALSE(runtime->connected());
    // Watching depends on the flag alone, while being connected needs the flag and the running
    // host.
    EXPECT_TRUE(runtime->watching());

    hostRunning = true;
    runtime->refreshConnection();
    EXPECT_TRUE(runtime->connected());
    EXPECT_TRUE(runtime->watching());

    // Every refresh tells its observers, also when nothing changed.
    changes.clear();
    runtime->refreshConnection();
    EXPECT_EQ(changes.count(), 1);

    connectHost(false);
    runtime->refreshConnection();
    EXPECT_FALSE(runtime->connected());
    EXPECT_FALSE(runtime->watching());

    // Only a Boolean true counts.
    ASSERT_TRUE(host->setString("moduleConnected.day", "true"));
    runtime->refreshConnection();
    EXPECT_FALSE(runtime->connected());
    EXPECT_FALSE(runtime->watching());
}

TEST_F(ModuleRuntimeTest, WithoutASessionBusTheAppRunsAloneAndUnconnected) {
    connectHost(true);
    hostRunning = false;  // what the presence check answers without a bus
    auto runtime = makeRuntime();
    // The fixture gives the environment no bus, so no other instance can be found. The outcome
    // must still let the app launch.
    EXPECT_EQ(runtime->claimInstance(), SingleInstance::Outcome::alone);
    runtime->didFinishLaunching();
    EXPECT_FALSE(runtime->connected());
    // No earlier launch is stored and there are no arguments, so the window rule opens the window.
    EXPECT_EQ(windowsShown, 1);
}

TEST_F(ModuleRuntimeTest, TheHostsModulesChangedSignalRefreshesTheLink) {
    vorna::test::PeerBus bus(temp.path());
    // Runs the event loop until the server has accepted the client; `server()` may not be used
    // before that.
    ASSERT_TRUE(bus.ready());
    auto environment = runtimeEnvironment();
    environment.bus = bus.client();
    ModuleRuntime runtime(environment);
    runtime.setModule(ModuleApp::day());
    runtime.didFinishLaunching();
    EXPECT_FALSE(runtime.connected());

    // Both inputs change before the signal is sent, because the refresh it causes reads them. The
    // test never calls refreshConnection itself, so the new state has to come from the signal.
    connectHost(true);
    hostRunning = true;
    ASSERT_TRUE(bus.server().send(QDBusMessage::createSignal(
        QString::fromLatin1(ModuleRuntime::hostPath), QStringLiteral("com.okrat.VelmoVorna"),
        QString::fromLatin1(ModuleRuntime::modulesChangedSignal))));
    // The signal is delivered through the event loop, so the result cannot be read straight after
    // sending.
    EXPECT_TRUE(vorna::test::eventually([&] { return runtime.connected(); }));
}

TEST_F(ModuleRuntimeTest, GenericIconFollowsShowIconConnectionAndOtherIcon) {
    auto runtime = makeRuntime();
    runtime->refreshConnection();
    // The icon needs three things: showIcon on, which is the default, no connection, and no other
    // icon.
    EXPECT_TRUE(runtime->iconShown());

    // Becoming connected removes it: the host shows the module.
    connectHost(true);
    hostRunning = true;
    runtime->refreshConnection();
    EXPECT_FALSE(runtime->iconShown());
    connectHost(false);
    runtime->refreshConnection();
    EXPECT_TRUE(runtime->iconShown());

    runtime->setShowIcon(false);
    EXPECT_FALSE(runtime->iconShown());
    EXPECT_EQ(defaults->boolean(ModuleRuntime::showIconKey), false);
    // A second runtime over the same defaults shows that the choice was stored and not just kept
    // in memory.
    EXPECT_FALSE(makeRuntime()->showIcon());
    runtime->setShowIcon(true);
    EXPECT_TRUE(runtime->iconShown());

    // An app with a tray item of its own never shows it.
    auto calendar = makeRuntime();
    // By now the host's flag is off and showIcon is on again, so only the other icon can explain
    // the missing one.
    calendar->setHasOtherIcon([] { return true; });
    calendar->didFinishLaunching();
    EXPECT_FALSE(calendar->iconShown());
}

TEST_F(ModuleRuntimeTest, LoginItemWritesReadsAndRemovesTheAutostartEntry) {
    auto runtime = makeRuntime();
    EXPECT_FALSE(runtime->loginItem());
    const fs::path entry = autostart() / "com.okrat.VelmoDay.desktop";

    runtime->setLoginItem(true);
    EXPECT_TRUE(runtime->loginItem());
    const auto text = vorna::Files::read(entry);
    ASSERT_TRUE(text);
    // The path holds a space, as in "Velmo Day.app", so it must be quoted, with the argument
    // outside the quotes. The newline in the searched text ensures that nothing follows the
    // argument, which the window rule matches exactly.
    EXPECT_NE(text->find("Exec=\"" + (applications() / "Velmo Day.app/Contents/MacOS/velmo-day").string() +
                         "\" --from-login\n"),
              std::string::npos)
        << *text;

    runtime->setLoginItem(false);
    EXPECT_FALSE(runtime->loginItem());
    EXPECT_FALSE(fs::exists(entry));

    // Switched off by the desktop's settings: reads as off.
    ASSERT_TRUE(vorna::Files::atomicWrite(entry, "[Desktop Entry]\nType=Application\nExec=velmo-day\nHidden=true\n"));
    // The entry was written past the runtime, so the module is set again before the status is
    // read. The file exists, but Hidden=true makes it count as removed.
    runtime->setModule(ModuleApp::day());
    EXPECT_FALSE(runtime->loginItem());
}

TEST_F(ModuleRuntimeTest, RefusedLoginItemReadsAsOff) {
    ASSERT_TRUE(vorna::Files::atomicWrite(temp / "file", "not a folder"));
    auto environment = runtimeEnvironment();
    environment.autostartFolder = temp / "file" / "autostart";
    ModuleRuntime runtime(environment);
    runtime.setModule(ModuleApp::day());
    QSignalSpy changes(&runtime, &ModuleRuntime::changed);
    runtime.setLoginItem(true);
    EXPECT_FALSE(runtime.loginItem());
    // The signal is sent for a refused change too; without it a toggle that was just clicked would
    // stay ticked.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ModuleRuntimeTest, ReopenOpensTheMainWindow) {
    auto runtime = makeRuntime();
    // No launch comes first: reopening opens the window by itself, and again on each call.
    runtime->reopen();
    runtime->reopen();
    EXPECT_EQ(windowsShown, 2);
}

TEST_F(ModuleRuntimeTest, MenuKeysQuitAndCloseOrdinaryWindows) {
    auto runtime = makeRuntime();
    runtime->didFinishLaunching();

    // `sendEvent` delivers synchronously, so the effect can be checked right after the call and
    // the event may live on the stack.
    const auto press = [](QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&widget, &event);
    };

    QWidget settings;
    settings.show();
    press(settings, Qt::Key_W, Qt::NoModifier);
    EXPECT_TRUE(settings.isVisible());
    press(settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings.isVisible());

    // The panel and popups are not closed by it.
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.show();
    press(panel, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(panel.isVisible());

    // The modifiers must match exactly, so an added Shift prevents quitting. Unlike closing,
    // quitting also works from the panel.
    press(panel, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(runtimeQuits, 0);
    press(panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runtimeQuits, 1);

    // Gone with the runtime.
    runtime.reset();
    // The application object outlives the runtime, so key handling left behind would call into a
    // destroyed object. The count staying at 1 shows that it is gone.
    press(panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runtimeQuits, 1);
}

TEST_F(ModuleRuntimeTest, AModuleBuiltOverTheMakerHostOfTheSettingsChecksAndAcceptsThatHost) {
    auto environment = runtimeEnvironment();
    // Has to be set before the runtime is built from the environment. The module is created
    // afterwards, because it takes the maker host from the runtime's updater.
    environment.updater.settings.makerHost = "mirror.test";
    ModuleRuntime runtime(std::move(environment));
    runtime.setModule(ModuleApp::day(runtime.updater().makerHost()));
    manifest = R"({"version": "2.0", "build": "9", "url": "https://mirror.test/apps/day/Velmo-Day-2.0.tar.gz",)"
               R"( "sha256": ")" + std::string(64, 'a') + R"("})";

    // Not a quiet check, so a failure would leave an error text for the expectation below to
    // catch.
    runtime.updater().check(false);
    ASSERT_TRUE(vorna::test::eventually([&] { return !runtime.updater().checking(); }));
    EXPECT_EQ(fetched, "https://mirror.test/apps/day/version.json");
    EXPECT_FALSE(runtime.updater().error());
    ASSERT_TRUE(runtime.updater().available());
    EXPECT_EQ(runtime.updater().available()->version, "2.0");
}

}  // namespace
