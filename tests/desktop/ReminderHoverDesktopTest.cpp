// The reminder rows' hover on a real X server: after the list reloads, the check follows the pointer's row.
#include "Velmo_Day/DayPanel/DayList.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/ReminderRow.h"
#include "VornaCore/base/ChildProcess.h"
#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

class ReminderHoverDesktop : public vorna::test::PanelSampleFixture {
protected:
    void SetUp() override {
        PanelSampleFixture::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X server (DISPLAY unset): scripts/test starts Xvfb and trayer when installed";
        }
    }

    /// Moves the pointer as a person would, through the X server.
    static void pointTo(QPoint global) {
        const auto outcome = vorna::ChildProcess::run(
            {.program = "/usr/bin/xdotool",
             .arguments = {"mousemove", std::to_string(global.x()), std::to_string(global.y())}},
            {.timeout = 10});
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
    }

    static QPoint centreOf(const DayReminderRow* row) {
        const QAbstractButton* button = row->doneButton();
        return button->mapToGlobal(button->rect().center());
    }

    /// The titles of the rows that show the hover check, in list order.
    static std::vector<std::string> checked(const DayList& list) {
        std::vector<std::string> titles;
        for (const DayReminderRow* row : list.reminderRows()) {
            if (row->doneGlyph() == PanelGlyph::checkCircle) titles.push_back(row->reminder().title);
        }
        return titles;
    }

    vorna::DayReminder dueAt(const std::string& id, int hour) const {
        vorna::DayReminder reminder;
        reminder.id = id;
        reminder.title = id;
        reminder.due = december(7, hour);
        reminder.timed = true;
        reminder.list = "Дом";
        return reminder;
    }
};

TEST_F(ReminderHoverDesktop, AfterEveryReloadTheCheckIsOnTheRowUnderThePointer) {
    DayModel& model = sample();
    const vorna::DayReminder a = dueAt("A", 12);
    const vorna::DayReminder early = dueAt("A2", 12);
    const vorna::DayReminder b = dueAt("B", 13);
    const vorna::DayReminder c = dueAt("C", 14);
    model.setReminders({a, b, c});
    // The panel's view in a window that stays where it is, as the panel does while it is open.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new DayPanelView(model, settings, false, &window);
    layout->addWidget(view, 0, Qt::AlignTop);
    window.setFixedSize(360, 640);
    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DayList* list = view->findChild<DayList*>();
    ASSERT_NE(list, nullptr);
    settle();
    ASSERT_EQ(list->reminderRows().size(), 3u);

    // The title of the row whose circle the pointer is over where it shows (the list scrolls under the quick
    // entry, and the panel grows and shrinks with it).
    const auto underPointer = [&] {
        std::vector<std::string> titles;
        const QWidget* pointed = QApplication::widgetAt(QCursor::pos());
        for (const DayReminderRow* row : list->reminderRows()) {
            if (row->doneButton() == pointed) titles.push_back(row->reminder().title);
        }
        return titles;
    };
    pointTo(centreOf(list->reminderRows()[1]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked(*list) == std::vector<std::string>{"B"}; }, 5000));

    // Reminders done, added and brought back elsewhere: the rows move under the pointer, which stays put.
    const std::vector<std::vector<vorna::DayReminder>> reloads = {{b, c}, {a, b, c}, {a, early, b, c}, {c}, {a, b, c}};
    std::set<std::string> seenUnder;
    for (const auto& reminders : reloads) {
        std::string shown;
        for (const vorna::DayReminder& reminder : reminders) shown += reminder.title + " ";
        SCOPED_TRACE(shown);
        model.setReminders(reminders);
        // The list refreshes on the next turn of the event loop and is laid out after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->reminderRows().size() == reminders.size(); }, 2000));
        QTest::qWait(300);
        EXPECT_TRUE(QTest::qWaitFor([&] { return checked(*list) == underPointer(); }, 2000))
            << "checked " << testing::PrintToString(checked(*list)) << ", under the pointer "
            << testing::PrintToString(underPointer());
        for (const std::string& title : underPointer()) seenUnder.insert(title);
    }
    // The pointer stays over the second row's place: B's row, then whichever row each reload puts second (C,
    // B, A2, none, B) took the check.
    EXPECT_EQ(seenUnder, (std::set<std::string>{"A2", "B", "C"}));

    pointTo(window.mapToGlobal(QPoint(window.width() / 2, 2)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return checked(*list).empty(); }, 2000))
        << "checked: " << testing::PrintToString(checked(*list));
}

}  // namespace
