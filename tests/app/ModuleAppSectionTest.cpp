// ModuleAppSection: which rows show for each host-link state, and the rows following the runtime and updater.
#include "Velmo_Day/ModuleRuntime/ModuleAppSection.h"

#include "tests/app/ModuleRuntimeFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

namespace fs = std::filesystem;

// Checks the rows of a settings section against a real runtime and updater that run over the
// fixture's fakes. A test changes state on one side, through the runtime or by clicking a widget
// found by object name, and reads the result back on the other. The section is never put on
// screen, so visibility is asked relative to it. In each test the runtime is declared before its
// sections and so outlives them.
class ModuleAppSectionTest : public vorna::test::ModuleRuntimeFixture {
protected:
    template <class Widget = QWidget>
    static Widget* row(const ModuleAppSection& section, const char* name) {
        // Null when no descendant has both this name and this widget type. Tests that dereference
        // the result rely on the row having been built.
        return section.findChild<Widget*>(QString::fromLatin1(name));
    }
    static bool shown(const ModuleAppSection& section, const char* name) {
        const QWidget* widget = row(section, name);
        // `isVisible()` would be false for every row, because the section itself is never shown. A
        // row that was never built reads the same as a hidden one.
        return widget && widget->isVisibleTo(&section);
    }
    static QString text(const ModuleAppSection& section, const char* name) {
        // The label is tried first; the second lookup covers check boxes as well as push buttons.
        // With neither, the result is an empty string.
        if (const auto* label = row<QLabel>(section, name)) return label->text();
        if (const auto* button = row<QAbstractButton>(section, name)) return button->text();
        return {};
    }
    static QString utf8(const char* text) { return QString::fromUtf8(text); }

    // Sets both inputs of the link, the host's stored flag and its presence, before the refresh
    // that evaluates them. A failed ASSERT here leaves only this helper, not the calling test.
    void connect(ModuleRuntime& runtime, bool on) {
        ASSERT_TRUE(host->setBoolean("moduleConnected.day", on));
        hostRunning = on;
        runtime.refreshConnection();
        ASSERT_EQ(runtime.connected(), on);
    }
};

TEST_F(ModuleAppSectionTest, HostLinkRowsByStateAndShowAll) {
    struct Case {
        bool connected;
        bool showAll;
        bool note;
        bool launchRows;
    };
    // The note shows when connected or showAll is set, the launch rows when not connected or
    // showAll is set. Connected without showAll therefore gives the note alone: {true, false,
    // true, false}.
    const Case cases[] = {
        {true, false, true, false},
        {false, false, false, true},
        {true, true, true, true},
        {false, true, true, true},
    };
    auto runtime = makeRuntime();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "connected " << c.connected << " showAll " << c.showAll);
        connect(*runtime, c.connected);
        // Built after the link is set, so the loop covers the state a new section starts in; later
        // changes are covered below.
        ModuleAppSection section(*runtime, runtime->updater(), c.showAll, true);
        EXPECT_EQ(shown(section, "connectedNote"), c.note);
        EXPECT_EQ(shown(section, "loginItem"), c.launchRows);
    }

    // The rows follow the link as it changes.
    ModuleAppSection section(*runtime, runtime->updater(), false, true);
    // The last table case already left the link off, so this refresh changes nothing. The next one
    // is the real transition.
    connect(*runtime, false);
    EXPECT_FALSE(shown(section, "connectedNote"));
    connect(*runtime, true);
    EXPECT_TRUE(shown(section, "connectedNote"));
    EXPECT_FALSE(shown(section, "loginItem"));
}

TEST_F(ModuleAppSectionTest, GenericIconToggleOnlyWithoutAnOwnHandle) {
    auto runtime = makeRuntime();
    const ModuleAppSection calendar(*runtime, runtime->updater(), true, true);
    // The pointer itself is tested, since `shown` cannot tell a missing row from a hidden one.
    // showAll is on, so the connection state cannot be the cause either.
    EXPECT_FALSE(row(calendar, "showIcon"));
    EXPECT_FALSE(row(calendar, "iconNote"));

    const ModuleAppSection other(*runtime, runtime->updater(), false, false);
    EXPECT_TRUE(shown(other, "showIcon"));
    EXPECT_TRUE(shown(other, "iconNote"));
    EXPECT_TRUE(row<QCheckBox>(other, "showIcon")->isChecked());
    row<QCheckBox>(other, "showIcon")->click();
    EXPECT_FALSE(runtime->showIcon());
    EXPECT_FALSE(row<QCheckBox>(other, "showIcon")->isChecked());
}

TEST_F(ModuleAppSectionTest, LoginToggleShowsTheRealStatus) {
    auto runtime = makeRuntime();
    const ModuleAppSection section(*runtime, runtime->updater(), false, true);
    auto* toggle = row<QCheckBox>(section, "loginItem");
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(fs::exists(autostart() / "com.okrat.VelmoDay.desktop"));
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(fs::exists(autostart() / "com.okrat.VelmoDay.desktop"));

    // A refused registration springs back.
    ASSERT_TRUE(vorna::Files::atomicWrite(temp / "file", "x"));
    auto environment = runtimeEnvironment();
    // A regular file stands where the parent folder should be, so the autostart folder cannot be
    // created, whatever rights the user running the test has.
    environment.autostartFolder = temp / "file" / "autostart";
    ModuleRuntime refusing(environment);
    const ModuleAppSection refused(refusing, refusing.updater(), false, true);
    row<QCheckBox>(refused, "loginItem")->click();
    // The click by itself ticks the box. Finding it unticked means the section put it back to the
    // runtime's status.
    EXPECT_FALSE(row<QCheckBox>(refused, "loginItem")->isChecked());
}

TEST_F(ModuleAppSectionTest, UpdateRowFollowsTheUpdater) {
    auto runtime = makeRuntime();
    ModuleUpdater& updater = runtime->updater();
    const ModuleAppSection section(*runtime, updater, false, true);
    auto* button = row<QPushButton>(section, "updateButton");

    EXPECT_EQ(text(section, "version"), "1.0 (5)");
    EXPECT_FALSE(shown(section, "updateText"));
    EXPECT_EQ(button->text(), utf8("Проверить обновления"));
    EXPECT_FALSE(shown(section, "error"));

    // A check from the button: disabled and "Проверяю…" while it runs, then up to date.
    manifest = vorna::test::sameManifest;
    // The fetch waits at this gate while `click()` returns, which makes the running state
    // observable. The gate is local, so the pointer to it is cleared once the check has ended.
    vorna::test::Gate checkGate;
    fetchGate = &checkGate;
    button->click();
    EXPECT_EQ(button->text(), utf8("Проверяю…"));
    EXPECT_FALSE(button->isEnabled());
    checkGate.open();
    ASSERT_TRUE(vorna::test::eventually([&] { return !updater.checking(); }));
    fetchGate = nullptr;
    EXPECT_TRUE(shown(section, "updateText"));
    EXPECT_EQ(text(section, "updateText"), utf8("Установлена последняя версия"));
    EXPECT_EQ(button->text(), utf8("Проверить обновления"));
    EXPECT_TRUE(button->isEnabled());

    // A failing check shows its reason under the row.
    fetchFailure = "no network";
    // The fakes are changed only between checks, because the fetch reads them without a lock.
    button->click();
    ASSERT_TRUE(vorna::test::eventually([&] { return !updater.checking(); }));
    EXPECT_TRUE(shown(section, "error"));
    EXPECT_EQ(text(section, "error"), utf8("Не удалось проверить обновления: no network"));

    // A found release turns the row into the install form; installing disables it.
    fetchFailure.reset();
    manifest = vorna::test::newerManifest;
    button->click();
    ASSERT_TRUE(vorna::test::eventually([&] { return !updater.checking(); }));
    // The reason left by the failed check must not survive a successful one.
    EXPECT_FALSE(shown(section, "error"));
    EXPECT_EQ(text(section, "updateText"), utf8("Доступна версия 2.0"));
    EXPECT_TRUE(shown(section, "updateText"));
    EXPECT_EQ(button->text(), utf8("Установить и перезапустить"));

    vorna::test::Gate installGate;
    prepareGate = &installGate;
    // The same button now installs, because the last check left a release available.
    button->click();
    EXPECT_EQ(button->text(), utf8("Устанавливаю…"));
    EXPECT_FALSE(button->isEnabled());
    installGate.open();
    // Success is seen as the updater's quit call. Waiting for it also ensures that the install has
    // passed the gate before that local is destroyed.
    ASSERT_TRUE(vorna::test::eventually([&] { return updaterQuits == 1; }));
}

TEST_F(ModuleAppSectionTest, AutomaticChecksToggleAndQuitButton) {
    auto runtime = makeRuntime();
    const ModuleAppSection section(*runtime, runtime->updater(), false, true);
    EXPECT_EQ(section.title(), utf8("Программа"));

    auto* automatic = row<QCheckBox>(section, "autoCheck");
    EXPECT_TRUE(automatic->isChecked());
    automatic->click();
    EXPECT_FALSE(runtime->updater().automatic());
    EXPECT_EQ(defaults->boolean(ModuleUpdater::autoCheckKey), false);

    auto* quit = row<QPushButton>(section, "quit");
    EXPECT_EQ(quit->text(), utf8("Выйти из Velmo Day"));
    quit->click();
    // The button ends the program through the runtime's quit; the updater's quit has a counter of
    // its own.
    EXPECT_EQ(runtimeQuits, 1);
}

}  // namespace
