// The floating panel and its controller: showing and fitting, following the content, holds, Escape, closing.
#include "Velmo_Day/DayPanel/FloatingPanel.h"

#include "Velmo_Day/DayPanel/DayList.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/PanelController.h"
#include "Velmo_Day/DayPanel/QuickEntryView.h"
#include "tests/app/PanelSampleFixture.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

using vorna::Date;

/// A 1920 by 1080 screen with a 28-point bar at the top.
const std::vector<PanelPlacement::Screen> desk = {{QRectF(0, 0, 1920, 1080), QRectF(0, 28, 1920, 1052)}};

class FloatingPanelTest : public vorna::test::PanelSampleFixture {
protected:
    /// The sample model with a day panel over the fixture's clock and settings and a controller hooked to it,
    /// its tray icon at `icon`.
    PanelController& make(QRect icon = QRect(900, 2, 24, 24)) {
        DayModel& model = sample();
        owner = std::make_unique<DayPanel>(DayPanel::Setup{.calendar = [this] { return calendar(); },
                                                           .clock = [this] { return now; },
                                                           .settings = [this]() -> DaySettings& { return settings; },
                                                           .productName = "Velmo Day"});
        owner->setOpenSettings([this] { ++settingsOpened; });
        controller = std::make_unique<PanelController>(
            model, settings, *owner,
            PanelController::Setup{.icon = [this] { return iconAt; },
                                   .screens = [] { return desk; },
                                   .iconPending = [this] { return iconPending; }});
        iconAt = icon;
        owner->setPanel(controller->hooks());
        return *controller;
    }

    /// Shows the panel and lets it settle at its content's size.
    void open() {
        owner->show();
        settleSize();
    }

    /// Runs the event loop until the panel's size has stayed the view's for a few turns.
    void settleSize() {
        for (int turn = 0; turn < 5; ++turn) settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->panel()->size() == controller->view()->sizeHint(); }, 2000));
    }

    QRect frame() const { return controller->panel()->geometry(); }

    void deactivate() {
        QEvent event(QEvent::WindowDeactivate);
        QApplication::sendEvent(controller->panel(), &event);
    }

    void escape(QWidget* target) { QTest::keyClick(target, Qt::Key_Escape); }

    QRect iconAt;
    bool iconPending = false;
    std::unique_ptr<DayPanel> owner;
    std::unique_ptr<PanelController> controller;
    int settingsOpened = 0;
};

TEST_F(FloatingPanelTest, ShowResetsTheModelFitsTheListsAndHangsUnderTheIcon) {
    PanelController& panel = make();
    current->setAllOverdue(true);
    EXPECT_EQ(panel.panel(), nullptr);
    open();
    ASSERT_NE(panel.panel(), nullptr);
    EXPECT_TRUE(panel.panel()->isVisible());
    EXPECT_FALSE(current->allOverdue());
    const Qt::WindowFlags flags = panel.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint) &&
                flags.testFlag(Qt::WindowStaysOnTopHint));

    // 1080 − (26 + 4) − 8 − 470 = 572 points of room: both lists at their greatest.
    EXPECT_DOUBLE_EQ(current->listLimit(), 330);
    EXPECT_NEAR(current->undatedLimit(), 128.8, 1e-9);
    EXPECT_EQ(frame().top(), 30);
    EXPECT_EQ(frame().x() + frame().width() / 2, 912);

    // The same panel, shown again.
    FloatingPanel* first = panel.panel();
    owner->close();
    now = now + 5;
    owner->show();
    EXPECT_EQ(panel.panel(), first);
}

TEST_F(FloatingPanelTest, AShowingWaitsForTheTrayToPlaceItsNewIcon) {
    // Just after launch the tray has not placed the icon: it is still at the screen's origin.
    PanelController& panel = make(QRect(0, 0, 22, 22));
    iconPending = true;
    owner->show();
    EXPECT_TRUE(panel.waitingForIcon());
    EXPECT_EQ(panel.panel(), nullptr);
    QTest::qWait(100);
    owner->show();  // asked again meanwhile: the same showing
    EXPECT_TRUE(panel.waitingForIcon());

    iconAt = QRect(900, 2, 24, 24);
    iconPending = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isShown(); }, 5000));
    EXPECT_FALSE(panel.waitingForIcon());
    settleSize();
    EXPECT_EQ(frame().top(), 30);
    EXPECT_EQ(frame().x() + frame().width() / 2, 912);
}

TEST_F(FloatingPanelTest, ATrayThatNeverPlacesTheIconIsWaitedForOnlyBriefly) {
    PanelController& panel = make(QRect());
    iconPending = true;
    owner->show();
    EXPECT_FALSE(panel.isShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isShown(); }, PanelController::iconWaitMs + 5000));
    settleSize();
    // The top-right corner of the available area.
    EXPECT_EQ(frame().top(), 32);
    EXPECT_EQ(frame().right() + 1, 1920 - 8);
}

TEST_F(FloatingPanelTest, ContentChangesKeepTheTopEdgeAndAWidthChangePlacesAnew) {
    PanelController& panel = make();
    open();
    const QRect before = frame();
    // The icon moves (the tray reorders its icons): a new height keeps the edge where the panel was placed.
    iconAt = QRect(700, 12, 24, 24);
    current->setEntryOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame().height() != before.height(); }, 2000));
    EXPECT_EQ(frame().top(), before.top());
    EXPECT_EQ(frame().left(), before.left());
    EXPECT_EQ(panel.edge().start.y(), 30);

    // A new width places the panel anew, under the icon where it is now.
    settings.setCompact(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame().width() == 240; }, 2000));
    EXPECT_EQ(frame().x(), 712 - 120);
    EXPECT_EQ(frame().top(), 40);
}

TEST_F(FloatingPanelTest, AboveABottomIconTheBottomEdgeStays) {
    make(QRect(1000, 1050, 24, 24));
    open();
    EXPECT_EQ(frame().y() + frame().height(), 1046);
    const int height = frame().height();
    current->setEntryOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame().height() != height; }, 2000));
    EXPECT_EQ(frame().y() + frame().height(), 1046);
}

TEST_F(FloatingPanelTest, WithoutAnIconTheTopCornerOfTheScreen) {
    make(QRect());
    open();
    EXPECT_EQ(frame().right() + 1, 1920 - 8);
    EXPECT_EQ(frame().top(), 28 + 4);
}

TEST_F(FloatingPanelTest, LosingTheFocusClosesUnlessHeld) {
    PanelController& panel = make();
    open();
    emit current->holdPanel(true);
    emit current->holdPanel(true);
    deactivate();
    EXPECT_TRUE(panel.isShown());
    emit current->holdPanel(false);
    deactivate();
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(owner->closedAt(), Date::distantPast());

    // Releasing the last hold gives the still shown panel the focus back.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 2000));
    emit current->holdPanel(false);
    EXPECT_EQ(panel.holding(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == panel.panel(); }, 2000));
    deactivate();
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(owner->closedAt(), now);

    // A release without a hold leaves none open.
    emit current->holdPanel(false);
    EXPECT_EQ(panel.holding(), 0);
    open();
    deactivate();
    EXPECT_FALSE(panel.isShown());
}

TEST_F(FloatingPanelTest, EscapeEmptiesATypedEntryThenCloses) {
    PanelController& panel = make();
    open();
    QLineEdit* field = panel.view()->quickEntry()->field();
    current->setText(QStringLiteral("18:30"));
    current->setProblem(QStringLiteral("Нужно название, не только время."));
    escape(field);
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(u8(current->text()), "");
    EXPECT_FALSE(current->problem().has_value());
    EXPECT_EQ(owner->closedAt(), Date::distantPast());

    escape(field);
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(owner->closedAt(), now);

    // Escape on the panel itself, with the field not focused.
    now = now + 60;
    open();
    escape(panel.view());
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(owner->closedAt(), now);
}

TEST_F(FloatingPanelTest, ClosingNotesTheTimeOnlyWhenShown) {
    PanelController& panel = make();
    owner->close();
    EXPECT_EQ(owner->closedAt(), Date::distantPast());
    open();
    owner->close();
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(owner->closedAt(), now);
    const Date closed = now;
    now = now + 10;
    owner->close();
    EXPECT_EQ(owner->closedAt(), closed);

    // The view's settings action closes the panel, then opens the settings.
    open();
    emit panel.view()->settingsRequested();
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(owner->closedAt(), now);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(FloatingPanelTest, TheBackgroundIsRoundedInTheWindowColour) {
    FloatingPanel panel;
    panel.resize(100, 100);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    panel.setPalette(palette);
    QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(image.pixelColor(50, 50), QColor(10, 200, 30));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(14, 1), QColor(10, 200, 30));
}

TEST_F(FloatingPanelTest, AtTheFirstShowEveryRowOfTheDayCanBeSeenOrScrolledTo) {
    // Today (the tree's Tuesday) holds a timed event and, with the tree's own, two reminders.
    put(root / "tasks" / "call.ics",
        vorna::test::calendarText("BEGIN:VTODO\r\nUID:call\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Call the bank\r\n"
                                  "DUE;VALUE=DATE:20260310\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"));
    DayModel& model = makeModel();
    owner = std::make_unique<DayPanel>(DayPanel::Setup{.calendar = [this] { return calendar(); },
                                                       .clock = [this] { return now; },
                                                       .settings = [this]() -> DaySettings& { return settings; },
                                                       .productName = "Velmo Day"});
    controller = std::make_unique<PanelController>(
        model, settings, *owner,
        PanelController::Setup{.icon = [] { return QRect(900, 2, 24, 24); },
                               .screens = [] { return desk; },
                               .iconPending = [] { return false; }});
    owner->setPanel(controller->hooks());
    // As at a start: the model has read the day before the panel is first built and shown.
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.reminders().size() == 2; }, 5000));
    owner->show();
    settleSize();

    const auto* list = controller->view()->findChild<DayList*>();
    ASSERT_NE(list, nullptr);
    const QScrollArea* scroll = nullptr;
    for (const auto* area : controller->view()->findChildren<QScrollArea*>()) {
        if (area->widget() == list) scroll = area;
    }
    ASSERT_NE(scroll, nullptr);
    const auto events = list->eventRows();
    const auto reminders = list->reminderRows();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(reminders.size(), 2u);
    std::vector<const QWidget*> rows(events.begin(), events.end());
    rows.insert(rows.end(), reminders.begin(), reminders.end());
    const int reach = scroll->viewport()->height() + scroll->verticalScrollBar()->maximum();
    int below = 0;
    for (const QWidget* row : rows) {
        SCOPED_TRACE(row->accessibleName().toStdString());
        const QRect placed(row->mapTo(list, QPoint(0, 0)), row->size());
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->height(), row->heightForWidth(row->width())) << "laid out at its own height";
        EXPECT_GE(placed.top(), below) << "below the row before it";
        EXPECT_LE(placed.bottom() + 1, reach) << "in view or within the scroll bar's reach";
        below = placed.bottom() + 1;
    }
}

}  // namespace
