// DaySettingsWindow and its form: the controls writing their keys, the rows following the state, the source
// toggles and hidden sets, the calendar folder and own addresses, the kept frame, and the Hebrew layout.
#include "Velmo_Day/DayPanel/DaySettingsWindow.h"

#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/DayPanel/CalendarFolderRows.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DaySettingsView.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "VornaCore/base/Xdg.h"
#include "tests/app/DayModelFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using vorna::Defaults;

// Lets the checks compare with plain literals and print Cyrillic and Hebrew readably when they
// fail.
std::string utf8(const QString& text) { return text.toStdString(); }

// Builds the real model, panel and runtime around one settings object. The tests click controls
// found by object name, then compare three things: the settings in memory, the file as read by a
// separate reader, and the model that follows them.
class DaySettingsWindowTest : public vorna::test::DayModelFixture {
protected:
    // The calendar files are written and the store is replaced before model.start(), so the model
    // starts on the complete set of sources and with the store that knows the user's addresses.
    void SetUp() override {
        DayModelFixture::SetUp();
        // A second calendar below an account folder, and an event the user declined as "me@work.test".
        put(root / "work" / "team" / "displayname", "R&D");
        put(root / "work" / "team" / "plan.ics",
            vorna::test::calendarText("BEGIN:VEVENT\r\nUID:plan\r\nDTSTAMP:20260101T000000Z\r\n"
                                      "DTSTART:20260310T140000Z\r\nDTEND:20260310T150000Z\r\nSUMMARY:Plan\r\n"
                                      "ATTENDEE;PARTSTAT=DECLINED:mailto:me@work.test\r\nEND:VEVENT\r\n"));

        runtime = std::make_unique<ModuleRuntime>(runtimeEnvironment());
        runtime->setModule(vorna::ModuleApp::day());
        // The callbacks look at the fixture when they are called, so the panel sees the present
        // clock and settings, not a copy made during set-up.
        panel = std::make_unique<DayPanel>(DayPanel::Setup{.calendar = [this] { return calendar(); },
                                                           .clock = [this] { return now; },
                                                           .settings = [this]() -> DaySettings& { return settings; },
                                                           .productName = "Velmo Day"});
        DayModel& model = makeModel();
        // The store of the fixture knows no own addresses; this one asks the settings, as the app's does.
        DayStore::Setup storeSetup;
        storeSetup.root = root;
        // Asked through the settings at each call, so addresses saved in the form take effect
        // without building another store.
        storeSetup.ownAddresses = [this] { return settings.ownAddresses(); };
        storeSetup.writable = [](const fs::path&) { return true; };
        storeSetup.clock = [this] { return now; };
        storeSetup.calendar = [this] { return calendar(); };
        store = std::make_unique<DayStore>(std::move(storeSetup));
        model.start();
        panel->start();
    }

    // Surroundings that stay inside the test: both defaults, the autostart folder and the
    // executable path lie below the temporary folder, the host app counts as not running, and
    // quitting does nothing, so it cannot end the test program.
    ModuleRuntime::Environment runtimeEnvironment() {
        ModuleRuntime::Environment environment;
        environment.defaults = stored;
        environment.hostDefaults = std::make_shared<Defaults>("com.okrat.VelmoVorna", temp / "config");
        environment.hostRunning = [] { return false; };
        environment.autostartFolder = temp / "autostart";
        environment.executable = temp / "velmo-day";
        environment.arguments = {QStringLiteral("velmo-day")};
        environment.quit = [] {};
        environment.updater.defaults = stored;
        // The updater gets an error for any address, so no test depends on a network.
        environment.updater.fetch = [](const std::string&) -> vorna::Result<std::string> {
            return vorna::Error{"no network in tests"};
        };
        return environment;
    }

    // The view is built on whatever model `current` holds at this moment, so a test that makes
    // another model must do so before calling this. The view is not shown; shown() works
    // regardless.
    std::unique_ptr<DaySettingsView> makeView(bool showAll = false) {
        auto view = std::make_unique<DaySettingsView>(settings, *current, *panel, *runtime, showAll);
        view->resize(520, 1500);
        return view;
    }

    // The window receives functions instead of objects, so it asks for the model, panel and
    // runtime when it needs them. They must outlive the window, which the tests keep as a local.
    DaySettingsWindow::Setup windowSetup() {
        return {.settings = [this]() -> DaySettings& { return settings; },
                .model = [this]() -> DayModel& { return *current; },
                .panel = [this]() -> DayPanel& { return *panel; },
                .runtime = [this]() -> ModuleRuntime& { return *runtime; },
                .defaults = stored};
    }

    template <class Widget = QWidget>
    static Widget* part(const QWidget& owner, const char* name) {
        // Searches all descendants and gives null when there is no match. Names such as "use",
        // "access" and "heading" occur in both source sections, so those are looked up within
        // their section.
        return owner.findChild<Widget*>(QLatin1String(name));
    }
    static bool shown(const QWidget& view, const QWidget& owner, const char* name) {
        const QWidget* widget = part(owner, name);
        // isVisibleTo tells whether the widget would appear if the view were shown, which is why
        // an unshown view will do. A name that no widget has counts as not shown.
        return widget != nullptr && widget->isVisibleTo(&view);
    }
    // The section must exist: the pointer is dereferenced without a check.
    static QGroupBox& section(const QWidget& view, const char* name) { return *part<QGroupBox>(view, name); }

    /// The toggles of a source section, in their order.
    static std::vector<QCheckBox*> toggles(const QGroupBox& section) {
        // The toggles share the object name "source"; the property "sourceId" tells them apart.
        const auto found = section.findChildren<QCheckBox*>(QStringLiteral("source"));
        return {found.begin(), found.end()};
    }
    // Gives null when no toggle carries the id.
    static QCheckBox* toggle(const QGroupBox& section, const std::string& id) {
        for (QCheckBox* box : toggles(section)) {
            if (box->property("sourceId").toString().toStdString() == id) return box;
        }
        return nullptr;
    }
    static std::vector<std::string> ids(const std::vector<DaySource>& sources) {
        std::vector<std::string> all;
        for (const DaySource& source : sources) all.push_back(source.id);
        return all;
    }

    /// What the defaults file holds, read by a reader of its own.
    Defaults file() const { return Defaults(DaySettings::domain, temp / "config"); }

    // Uses the same domain and folder as file(), so what is stored through it can be read back
    // there. The base class is constructed first, so `temp` is ready when this initializer runs.
    std::shared_ptr<Defaults> stored = std::make_shared<Defaults>(DaySettings::domain, temp / "config");
    std::unique_ptr<ModuleRuntime> runtime;
    std::unique_ptr<DayPanel> panel;
};

TEST_F(DaySettingsWindowTest, EachSwitchWritesItsKey) {
    struct Case {
        const char* section;
        const char* row;
        const char* key;
    };
    // The section is part of each case because the row name "use" stands for two different keys.
    const Case cases[] = {
        {"menuBar", "showDate", "dayShowDate"},       {"menuBar", "dateMonth", "dayDateMonth"},
        {"menuBar", "dateWeekday", "dayDateWeekday"}, {"menuBar", "hotkey", "dayHotkey"},
        {"calendar", "weekNumbers", "dayWeekNumbers"}, {"calendar", "compact", "dayCompact"},
        {"events", "use", "dayUseEvents"},            {"reminders", "use", "dayUseReminders"},
    };
    const auto view = makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto* box = part<QCheckBox>(section(*view, c.section), c.row);
        ASSERT_NE(box, nullptr);
        // The expectation follows from the present state, so the loop does not depend on the
        // default of each switch.
        const bool before = box->isChecked();
        box->click();
        EXPECT_EQ(file().boolean(c.key), !before);
        EXPECT_EQ(box->isChecked(), !before);
        // The second click checks the way back and leaves the settings as they were, so the next
        // case starts from the same state.
        box->click();
        EXPECT_EQ(file().boolean(c.key), before);
    }
}

TEST_F(DaySettingsWindowTest, MenuBarRowsFollowTheDateAndHotKey) {
    struct Case {
        bool showDate;
        bool hotkey;
        bool showAll;
        bool options;
        bool unavailable;
        bool noWayIn;
    };
    // In the second case the date is off and the hot key on but unavailable: the warning about the
    // hot key appears, yet "noWayIn" does not, since the chosen hot key still counts as a way in.
    // It appears once both are off. Show-all brings up every row listed here whatever the settings
    // say.
    const Case cases[] = {
        {true, false, false, true, false, false},
        {false, true, false, false, true, false},  // no X server here: the hot key is unavailable
        {false, false, false, false, false, true},
        {false, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << c.showDate << " hot key " << c.hotkey << " all " << c.showAll);
        settings.setShowDate(c.showDate);
        settings.setHotkey(c.hotkey);
        // Built after the settings are changed, so the loop checks the initial state of the rows;
        // the clicks further down check the updates.
        const auto view = makeView(c.showAll);
        EXPECT_EQ(shown(*view, *view, "dateOptions"), c.options);
        EXPECT_EQ(shown(*view, *view, "hotkeyUnavailable"), c.unavailable);
        EXPECT_EQ(shown(*view, *view, "hotkeyTaken"), c.showAll);
        EXPECT_EQ(shown(*view, *view, "noWayIn"), c.noWayIn);
    }

    // The rows and the example follow the settings as they change.
    settings.setShowDate(true);
    settings.setHotkey(false);
    const auto view = makeView();
    auto* example = part<QLabel>(*view, "dateExample");
    // The example is drawn as a picture, so its words can be read just from the accessible name.
    EXPECT_EQ(utf8(example->accessibleName()), "Пример даты в строке меню: 10");
    part<QCheckBox>(*view, "dateMonth")->click();
    EXPECT_EQ(utf8(example->accessibleName()), "Пример даты в строке меню: 10 мар.");
    // Drawn again with the same text, text colour and pixel ratio as the view; a difference in any
    // of them could make the images unequal.
    EXPECT_EQ(example->pixmap().toImage(),
              DayPanel::dateImage(QStringLiteral("10 мар."), view->palette().color(QPalette::WindowText),
                                  view->devicePixelRatioF()));
    part<QCheckBox>(*view, "hotkey")->click();
    EXPECT_TRUE(shown(*view, *view, "hotkeyUnavailable"));
    // The hot key was switched on just before, so turning the date off hides its options without
    // raising "noWayIn". Switching the hot key off next removes the last way in.
    part<QCheckBox>(*view, "showDate")->click();
    EXPECT_FALSE(shown(*view, *view, "dateOptions"));
    EXPECT_FALSE(shown(*view, *view, "noWayIn"));
    part<QCheckBox>(*view, "hotkey")->click();
    EXPECT_TRUE(shown(*view, *view, "noWayIn"));
}

TEST_F(DaySettingsWindowTest, SourceTogglesListEachSourceAndWriteTheHiddenSets) {
    // An id that matches no calendar, as is left behind when a calendar disappears. The steps
    // below must neither list it nor drop it.
    settings.setHiddenCalendars({"gone"});
    const auto view = makeView();
    QGroupBox& events = section(*view, "events");
    QGroupBox& reminders = section(*view, "reminders");
    const std::vector<std::string> calendars = ids(current->calendars());
    ASSERT_EQ(calendars.size(), 2u);

    // One toggle per calendar in the model's order, its title plain (no mnemonic) and its account beside it.
    std::vector<std::string> listed;
    for (const QCheckBox* box : toggles(events)) listed.push_back(box->property("sourceId").toString().toStdString());
    EXPECT_EQ(listed, calendars);
    // The second calendar is the one set up inside the "work" folder; the check on its account
    // makes sure of that before the toggle is examined.
    const DaySource& team = current->calendars()[1];
    ASSERT_EQ(team.account, "work");
    QCheckBox* teamToggle = toggle(events, team.id);
    // Qt takes a single & in a button's text as the mark of a shortcut letter, so "R&D" must be
    // given as "R&&D" to read correctly.
    EXPECT_EQ(utf8(teamToggle->text()), "R&&D");
    // The account label is found by its text among the labels that share the toggle's parent.
    const auto labels = teamToggle->parentWidget()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) { return l->text() == "work"; }));
    EXPECT_TRUE(shown(*view, events, "heading"));
    EXPECT_FALSE(shown(*view, events, "access"));

    // A single list: its toggle, but no heading and no all-on or all-off button.
    ASSERT_EQ(toggles(reminders).size(), 1u);
    EXPECT_EQ(toggles(reminders).front()->property("sourceId").toString().toStdString(), current->lists()[0].id);
    EXPECT_FALSE(shown(*view, reminders, "heading"));
    toggles(reminders).front()->click();
    EXPECT_EQ(file().stringList("dayHiddenLists"), std::vector<std::string>{current->lists()[0].id});

    // One calendar off, then all off, then all on; an id no source has stays throughout.
    toggle(events, calendars[0])->click();
    EXPECT_EQ(settings.hiddenCalendars(), (std::set<std::string>{"gone", calendars[0]}));
    EXPECT_FALSE(toggle(events, calendars[0])->isChecked());
    auto* all = part<QPushButton>(events, "allButton");
    // One calendar is still on, so the button offers to switch all off. It offers to switch all on
    // once none is left.
    EXPECT_EQ(utf8(all->text()), "Выключить все");
    all->click();
    EXPECT_EQ(settings.hiddenCalendars(), (std::set<std::string>{"gone", calendars[0], calendars[1]}));
    EXPECT_EQ(utf8(all->text()), "Включить все");
    // The hidden set reaches the model at once: with both calendars hidden no event remains.
    EXPECT_TRUE(current->events().empty());
    all->click();
    // Switching all on takes just the listed calendars out of the set. "gone" stays, so that
    // calendar would still be hidden if it came back.
    EXPECT_EQ(settings.hiddenCalendars(), std::set<std::string>{"gone"});
    EXPECT_EQ(file().stringList("dayHiddenCalendars"), std::vector<std::string>{"gone"});
    EXPECT_EQ(utf8(all->text()), "Выключить все");
    EXPECT_TRUE(toggle(events, calendars[0])->isChecked());

    // With the switch off the section shows its switch only.
    part<QCheckBox>(reminders, "use")->click();
    for (const char* row : {"access", "heading"}) EXPECT_FALSE(shown(*view, reminders, row)) << row;
    EXPECT_TRUE(std::none_of(toggles(reminders).begin(), toggles(reminders).end(),
                             [&](const QCheckBox* box) { return box->isVisibleTo(view.get()); }));
}

TEST_F(DaySettingsWindowTest, AccessRowByAccessAndShowAll) {
    struct Case {
        DayAccess access;
        bool showAll;
        bool row;
        bool warning;
        const char* button;
    };
    // The button's text depends on the access alone, and show-all affects just the rows. With
    // show-all the warning takes the place of the "notAsked" text even when access is granted.
    const Case cases[] = {
        {DayAccess::granted, false, false, false, "Разрешить…"},
        {DayAccess::unknown, false, true, false, "Разрешить…"},
        {DayAccess::refused, false, true, true, "Системные настройки…"},
        {DayAccess::granted, true, true, true, "Разрешить…"},
        {DayAccess::unknown, true, true, true, "Разрешить…"},
        {DayAccess::refused, true, true, true, "Системные настройки…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.access) << " all " << c.showAll);
        const auto view = makeView(c.showAll);
        QGroupBox& events = section(*view, "events");
        // Set after the view is built, so the rows have to follow the change; until then the view
        // shows the access left by the previous case.
        current->setEventAccess(c.access);
        EXPECT_EQ(shown(*view, events, "access"), c.row);
        // With the row hidden its texts and button do not matter, so the first case ends here.
        if (!c.row) continue;
        EXPECT_EQ(shown(*view, events, "refused"), c.warning);
        // The two texts exclude each other: wherever the row is shown, exactly one of them is.
        EXPECT_EQ(shown(*view, events, "notAsked"), !c.warning);
        EXPECT_EQ(utf8(part<QPushButton>(events, "accessButton")->text()), c.button);
    }
}

TEST_F(DaySettingsWindowTest, AllowCreatesTheCalendarFolder) {
    // A folder that does not exist yet. The model is made again after this so that it starts from
    // the new root, and the view after that so that it belongs to the new model.
    root = temp / "new-calendars";
    DayModel& model = makeModel();
    model.start();
    const auto view = makeView();
    QGroupBox& reminders = section(*view, "reminders");
    ASSERT_TRUE(shown(*view, reminders, "access"));
    part<QPushButton>(reminders, "accessButton")->click();
    // The access is awaited with the event loop running, up to five seconds, instead of being
    // expected right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.reminderAccess() == DayAccess::granted; }, 5000));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(shown(*view, reminders, "access"));
    // The new folder comes with one list, and the section shows its toggle without being rebuilt
    // by the test.
    EXPECT_EQ(toggles(reminders).size(), 1u);
}

TEST_F(DaySettingsWindowTest, FolderAndAddressesAreStoredAndReload) {
    const auto view = makeView();
    CalendarFolderRows& rows = *view->calendarFolder();

    std::optional<fs::path> answer;
    fs::path offered;
    // The fake picker notes the folder it was offered and returns `answer`, captured by reference
    // so that each click can get another reply. The empty optional stands for a cancelled dialog.
    rows.setFolderPicker([&](QWidget*, const fs::path& start) {
        offered = start;
        return answer;
    });
    auto* choose = part<QPushButton>(rows, "chooseRoot");
    choose->click();  // cancelled
    EXPECT_FALSE(file().string("dayCalendarRoot"));
    // Nothing is written there: the picker is a fake and storing the choice makes no folder.
    answer = vorna::Xdg::home() / "Documents" / "velmo-test-calendars-that-do-not-exist";
    choose->click();
    // Nothing was stored when the picker opened, so it was offered the default root.
    EXPECT_EQ(offered, DaySettings::defaultCalendarRoot());
    EXPECT_EQ(file().string("dayCalendarRoot"), answer->string());
    // The label shortens the home folder to ~, while the stored text above keeps the full path.
    EXPECT_EQ(utf8(part<QLabel>(rows, "calendarRoot")->text()), "~/Documents/velmo-test-calendars-that-do-not-exist");
    // The store follows at once: that folder does not exist, so access is not known and nothing is listed.
    EXPECT_EQ(current->eventAccess(), DayAccess::unknown);
    EXPECT_TRUE(current->events().empty());
    // Back to the folder with the test calendars, so the event "Plan" is listed again for the
    // address checks.
    answer = root;
    choose->click();
    EXPECT_EQ(current->eventAccess(), DayAccess::granted);

    // The declined event counts as declined once its attendee address is the user's.
    const auto plan = [&] {
        // Searched anew at each call, because storing addresses changes the model's events and an
        // earlier iterator might no longer be valid.
        const auto& all = current->events();
        return std::find_if(all.begin(), all.end(), [](const vorna::AgendaEvent& e) { return e.title == "Plan"; });
    };
    ASSERT_NE(plan(), current->events().end());
    EXPECT_FALSE(plan()->declined);
    auto* field = part<QPlainTextEdit>(rows, "ownAddresses");
    field->setPlainText(QStringLiteral(" Me@Example.org, me@work.test\n\nme@work.test \n boss@x.y,"));
    // The addresses are stored when the field loses focus. The view is not on screen and its field
    // never had the focus, so the event is sent by hand.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &leave);
    EXPECT_EQ(file().stringList("dayOwnAddresses"),
              (std::vector<std::string>{"Me@Example.org", "me@work.test", "boss@x.y"}));
    EXPECT_EQ(utf8(field->toPlainText()), "Me@Example.org\nme@work.test\nboss@x.y");
    ASSERT_NE(plan(), current->events().end());
    EXPECT_TRUE(plan()->declined);

    field->clear();
    QApplication::sendEvent(field, &leave);
    EXPECT_EQ(file().stringList("dayOwnAddresses"), std::vector<std::string>{});
}

TEST_F(DaySettingsWindowTest, WindowShowsReloadsAndKeepsItsFrame) {
    DaySettingsWindow settingsWindow(windowSetup());
    // The widget does not exist until the first show().
    EXPECT_EQ(settingsWindow.window(), nullptr);

    // Serves as evidence of a reload: showing the window must make the model announce its access
    // at least once.
    QSignalSpy reloads(current.get(), &DayModel::eventAccessChanged);
    settingsWindow.show();
    QWidget* window = settingsWindow.window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(reloads.isEmpty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(utf8(window->windowTitle()), "Velmo Day");
    EXPECT_EQ(window->minimumSize(), QSize(420, 420));
    // Without a kept frame: centred on the screen, as tall as fits.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->width(), 520);
    // Halving odd widths rounds, hence the tolerance of two pixels.
    EXPECT_NEAR(window->geometry().center().x(), area.center().x(), 2);

    // Showing an open window keeps it.
    settingsWindow.show();
    EXPECT_EQ(settingsWindow.window(), window);

    // Larger than the minimum of 420 by 420, so the size can come back unchanged.
    const QRect frame(40, 50, 460, 480);
    window->setGeometry(frame);
    window->close();
    // The pointer is cleared as soon as the window closes, although the widget itself may still
    // wait for deletion.
    EXPECT_EQ(settingsWindow.window(), nullptr);
    const auto kept = file().string(DaySettingsWindow::frameKey);
    ASSERT_TRUE(kept);
    QWidget probe;
    // The frame is kept as Qt's saved geometry in base64 text. restoreGeometry gives false for
    // data it cannot read, so this proves the format without comparing bytes.
    EXPECT_TRUE(probe.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*kept))));
    // Deferred deletion waits for an event loop that does not run here, so it is carried out by
    // hand before the next window is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A new window at the kept frame; moving it keeps the new frame once it rests.
    reloads.clear();
    // The spy was cleared just before, so a reload seen after this comes from reopening the
    // window.
    settingsWindow.show();
    ASSERT_NE(settingsWindow.window(), nullptr);
    EXPECT_EQ(settingsWindow.window()->geometry(), frame);
    EXPECT_FALSE(reloads.isEmpty());
    settingsWindow.window()->move(70, 90);
    // The moved frame is stored after a delay, so the file is polled until it differs from the
    // frame kept at the first close. The window is still open here, which shows that closing is
    // not what stores it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return file().string(DaySettingsWindow::frameKey) != kept; }, 5000));
    settingsWindow.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settingsWindow.show();
    EXPECT_EQ(settingsWindow.window()->pos(), QPoint(70, 90));
    settingsWindow.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Addresses typed just before the window closes are kept.
    settingsWindow.show();
    auto* field = part<QPlainTextEdit>(*settingsWindow.view(), "ownAddresses");
    // A field can hold the focus just in an active window, so the window is made active first.
    QApplication::setActiveWindow(settingsWindow.window());
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    field->setPlainText(QStringLiteral("me@work.test"));
    // The field still has the focus and its text has not been stored, so closing the window has to
    // store it.
    settingsWindow.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(file().stringList("dayOwnAddresses"), std::vector<std::string>{"me@work.test"});

    // A kept frame that cannot be read: centred again.
    ASSERT_TRUE(stored->setString(DaySettingsWindow::frameKey, "not a frame"));
    settingsWindow.show();
    EXPECT_NEAR(settingsWindow.window()->geometry().center().x(), area.center().x(), 2);
}

TEST_F(DaySettingsWindowTest, HebrewWindowIsRightToLeft) {
    // The direction belongs to the whole application and would carry over into later tests, so it
    // is kept here and put back at the end.
    const Qt::LayoutDirection saved = QApplication::layoutDirection();
    QTranslator* hebrew = vorna::AppLanguage::install(*qApp, QStringLiteral("he"));
    ASSERT_NE(hebrew, nullptr);
    // The date options appear just while the date is shown, and their positions are compared
    // below.
    settings.setShowDate(true);
    {
        // The inner block destroys the window before the translator is deleted.
        DaySettingsWindow settingsWindow(windowSetup());
        settingsWindow.show();
        QWidget* window = settingsWindow.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isRightToLeft());
        const DaySettingsView& view = *settingsWindow.view();
        QGroupBox& events = section(view, "events");
        EXPECT_EQ(utf8(events.title()), "אירועי לוח השנה");

        // Gives the left edge in window coordinates, so widgets with different parents can be
        // compared. In a right-to-left row what comes first has the larger x.
        const auto left = [&](const QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).x(); };
        // A source's toggle stands right of its account.
        EXPECT_TRUE(part<QCheckBox>(events, "use")->isRightToLeft());
        const QCheckBox* team = toggle(events, current->calendars()[1].id);
        const auto labels = team->parentWidget()->findChildren<QLabel*>();
        const auto account =
            std::find_if(labels.begin(), labels.end(), [](const QLabel* l) { return l->text() == "work"; });
        ASSERT_NE(account, labels.end());
        EXPECT_GT(left(team), left(*account));
        // The date options: the example left of the month choice.
        EXPECT_LT(left(part(view, "dateExample")), left(part(view, "dateMonth")));
        // The product's Latin name opens the explanation, which still reads right to left.
        const QLabel* about = part<QLabel>(view, "about");
        EXPECT_TRUE(about->text().contains(QStringLiteral("Velmo Day")));
        // Qt judges a text by its first strongly directional character. The Latin name alone would
        // make it left to right, so something right-to-left has to stand ahead of it.
        EXPECT_TRUE(about->text().isRightToLeft());
    }
    // Deleting a QTranslator also removes it from the application; the layout direction is a
    // separate setting and is restored on its own.
    delete hebrew;
    QApplication::setLayoutDirection(saved);
}

}  // namespace
