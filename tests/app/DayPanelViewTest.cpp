// DayPanelView over the sample: the keys in both directions, the header and its mirroring, the entry's time
// row in Hebrew, the compact width with its resize report, the menu, the entry section's presence, the
// panel's height held while the entry's hint changes with what is typed, and a failed tick told at once.
#include "Velmo_Day/DayPanel/DayPanelView.h"

#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/DayPanel/AccessPrompt.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/QuickEntryView.h"
#include "Velmo_Day/DayPanel/ReminderRow.h"
#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimeEdit>
#include <QTranslator>

#include <filesystem>
#include <functional>

namespace {

using vorna::Date;
using DayPanelViewTest = vorna::test::PanelSampleFixture;

/// Sets the application's layout direction for one test and restores it afterwards.
class Direction {
public:
    // The saved direction is read by the member's initializer, which runs before this body, so it
    // is the old one even though the body overwrites the application's setting.
    explicit Direction(Qt::LayoutDirection direction) { QApplication::setLayoutDirection(direction); }
    ~Direction() { QApplication::setLayoutDirection(saved_); }

private:
    Qt::LayoutDirection saved_ = QApplication::layoutDirection();
};

/// The app's interface language and its direction for one test; the Russian source texts left to right after it.
class Language {
public:
    // Create it before the view, so that the widgets are built with the language and direction
    // already in place.
    explicit Language(const char* language)
        : installed_(vorna::AppLanguage::install(*qApp, QString::fromLatin1(language))) {}
    // Deleting a QTranslator also removes it from the application, and deleting null does nothing.
    // The direction goes back to left to right whatever it was before, unlike Direction, which
    // restores the saved one.
    ~Language() {
        delete installed_;
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }
    // A copy would delete the same translator twice.
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

private:
    QTranslator* installed_;
};

/// Runs the refreshes and sizes the view as its window would; its height once it no longer changes.
int settledHeight(DayPanelView& view) {
    // Resizing can change the hint again, for instance when text wraps at another width, so the
    // two are repeated until size and hint agree. Five rounds bound the loop: a layout that never
    // settles returns its last height instead of hanging the test.
    QCoreApplication::processEvents();
    for (int round = 0; round < 5 && view.size() != view.sizeHint(); ++round) {
        view.resize(view.sizeHint());
        QCoreApplication::processEvents();
    }
    return view.height();
}

// Delivers the key straight to the widget and returns once it is handled, so the view needs
// neither focus nor an active window, nor even to be shown.
void press(QWidget& view, int key, const QString& text = {}, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text, repeat);
    QApplication::sendEvent(&view, &event);
}

/// The widget's rectangle in the view's coordinates.
using vorna::test::placed;

TEST_F(DayPanelViewTest, ArrowKeysMoveTheSelectionMirroredInRightToLeft) {
    struct Case {
        Qt::LayoutDirection direction;
        int key;
        QString text;
        bool repeat;
        // The value 30 is special: it stands for November 30, which is where a week before
        // December 7 lands. A case for December 30 would need another field.
        int day;  ///< of December, from Monday the 7th
    };
    const Case cases[] = {
        {Qt::LeftToRight, Qt::Key_Left, {}, false, 6},
        {Qt::LeftToRight, Qt::Key_Right, {}, false, 8},
        {Qt::LeftToRight, Qt::Key_Right, {}, true, 8},
        {Qt::LeftToRight, Qt::Key_Up, {}, false, 30},  // across the month's start, into November
        {Qt::LeftToRight, Qt::Key_Down, {}, false, 14},
        {Qt::RightToLeft, Qt::Key_Left, {}, false, 8},
        {Qt::RightToLeft, Qt::Key_Right, {}, false, 6},
        {Qt::RightToLeft, Qt::Key_Up, {}, false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " key " << c.key);
        // Set before the view is built and undone at the end of each pass, so a right-to-left case
        // does not leak into the next one.
        const Direction direction(c.direction);
        // Each case counts from the 7th, so the sample is requested anew instead of carrying on
        // from the day the previous case selected.
        DayModel& model = sample();
        DayPanelView view(model, settings, false);
        press(view, c.key, c.text, c.repeat);
        const Date expected = c.day == 30 ? *model.calendar().date(2026, 11, 30) : december(c.day);
        EXPECT_EQ(model.selected(), expected);
    }
}

TEST_F(DayPanelViewTest, TheTodayKeyOnEveryLayoutAndNoKeyWhileTyping) {
    DayModel& model = sample();
    DayPanelView view(model, settings, false);
    // t, and the same key on Russian (small and capital ie) and Hebrew (alef) layouts.
    const QString keys[] = {"t", "T", QChar(0x0435), QChar(0x0415), QChar(0x05D0)};
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // Moves away from today first; otherwise the key could do nothing and the check would
        // still pass.
        model.select(december(20));
        // The key code is unknown on purpose: the match has to come from the typed text, which
        // differs between layouts.
        press(view, Qt::Key_unknown, key);
        EXPECT_EQ(model.selected(), december(7));
    }
    press(view, Qt::Key_unknown, "x");
    EXPECT_EQ(model.selected(), december(7));

    view.show();
    // Keyboard focus is real only in an active window, and typing() depends on the field having
    // it, so both are waited for.
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.quickEntry()->field()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.typing(); }, 2000));
    EXPECT_TRUE(model.entryOpen()) << "focusing the field opens the entry";
    // The Up key is what tests the selection here: handled by the view, it would go to November
    // 30. The letter would select today, already selected, so only the model's text proves that it
    // reached the field.
    QTest::keyClick(view.quickEntry()->field(), Qt::Key_Up);
    QTest::keyClick(view.quickEntry()->field(), 't');
    EXPECT_EQ(model.selected(), december(7));
    EXPECT_EQ(model.text(), "t");

    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.typing(); }, 2000));
    EXPECT_TRUE(model.entryOpen()) << "losing the focus leaves the entry open";
    // The arrows work again although the entry is still open: what blocks them is the focus in the
    // field, not the open entry. From the 7th, one week down is the 14th.
    press(view, Qt::Key_Down);
    EXPECT_EQ(model.selected(), december(14));
}

TEST_F(DayPanelViewTest, TheHeaderMirrorsWhileTheTimeFieldsStayLeftToRight) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        const Direction set(direction);
        // The event kind is chosen because the test needs both the start and the end field
        // visible.
        DayModel& model = sample({.language = direction == Qt::RightToLeft ? "he" : "en",
                                  .kind = vorna::QuickEntry::Kind::event});
        DayPanelView view(model, settings, true);
        view.show();
        settle();
        // Positions are compared only after the view has its hinted size and the layout has run
        // again.
        view.resize(view.sizeHint());
        settle();

        const QRect title = placed(view.monthTitle(), &view);
        const QRect previous = placed(view.previousButton(), &view);
        const QRect next = placed(view.nextButton(), &view);
        if (direction == Qt::RightToLeft) {
            EXPECT_GT(title.left(), previous.right());
            EXPECT_GT(previous.left(), next.right()) << "the backward chevron stands on the right";
            // QRect::right() is the last pixel inside, hence the extra 1: in a view 320 wide, a
            // title whose right is 305 leaves 320 - 305 - 1 = 14.
            EXPECT_GE(view.width() - title.right() - 1, 14) << "the leading inset is on the right";
        } else {
            EXPECT_LT(title.right(), previous.left());
            EXPECT_LT(previous.right(), next.left());
            EXPECT_GE(title.left(), 14);
        }

        QuickEntryView* entry = view.quickEntry();
        ASSERT_TRUE(entry->startField()->isVisible());
        ASSERT_TRUE(entry->endField()->isVisible());
        // Checked in both directions: the start time stays left of the end time even when the
        // header around it is mirrored.
        EXPECT_LT(placed(entry->startField(), &view).right(), placed(entry->endField(), &view).left());
    }
}

TEST_F(DayPanelViewTest, TheTodayButtonAndTitleFollowTheModel) {
    DayModel& model = sample();
    DayPanelView view(model, settings, false);
    // The view is never shown in this test, so isVisible() would be false throughout;
    // isVisibleTo() tells whether the button would appear if the view did.
    const auto todayShown = [&] { return view.todayButton()->isVisibleTo(&view); };
    EXPECT_FALSE(todayShown());
    EXPECT_EQ(view.monthTitle()->text(), model.monthTitle());

    model.select(december(9));
    settle();
    EXPECT_TRUE(todayShown());
    view.todayButton()->click();
    settle();
    EXPECT_EQ(model.selected(), december(7));
    EXPECT_FALSE(todayShown());

    // Paging to another month brings the today button back as well, just as selecting another day
    // did.
    view.previousButton()->click();
    settle();
    EXPECT_EQ(view.monthTitle()->text(), model.monthTitle());
    EXPECT_TRUE(view.monthTitle()->text().startsWith("Ноябрь")) << view.monthTitle()->text().toStdString();
    EXPECT_TRUE(todayShown());
    view.nextButton()->click();
    settle();
    EXPECT_TRUE(view.monthTitle()->text().startsWith("Декабрь"));
}

TEST_F(DayPanelViewTest, CompactChangesTheWidthAndAsksForAResize) {
    DayModel& model = sample();
    DayPanelView view(model, settings, false);
    view.show();
    settle();
    EXPECT_EQ(view.sizeHint().width(), 320);
    EXPECT_EQ(view.width(), 320);

    // Attached after the first layout has settled, so the reports caused by showing the view are
    // not counted.
    QSignalSpy resized(&view, &DayPanelView::wantsResize);
    settings.setCompact(true);
    // The report arrives later than the setting's change, so it is waited for. The view's own
    // width has then followed too, without the test resizing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resized.isEmpty(); }, 2000));
    EXPECT_EQ(view.sizeHint().width(), 240);
    EXPECT_EQ(view.width(), 240);

    // A taller content, another report.
    resized.clear();
    // Here the width stays the same and only the height grows, which has to be reported as well.
    model.setEntryOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resized.isEmpty(); }, 2000));
}

TEST_F(DayPanelViewTest, InTheCompactPanelALongMonthTitleEndsInAnEllipsisInsteadOfBeingCut) {
    DayModel& model = sample({.language = "ru"});
    settings.setCompact(true);
    DayPanelView view(model, settings, false);
    view.show();
    settle();
    // A year of other months, each with the today button beside the title.
    for (int month = 0; month < 12; ++month) {
        // Twelve steps from December 2026 run from January to December 2027, so even the last one
        // is not today's month and the today button stays visible, leaving the title its narrowest
        // room.
        view.nextButton()->click();
        settle();
        ASSERT_TRUE(view.todayButton()->isVisibleTo(&view));
        const ClampedText* title = view.monthTitle();
        const QStringList shown = title->shownLines();
        ASSERT_EQ(shown.size(), 1) << title->text().toStdString();
        // A title that fits is shown whole, so the ellipsis is not demanded of every month.
        EXPECT_TRUE(shown[0] == title->text() || shown[0].endsWith(QStringLiteral("…"))) << shown[0].toStdString();
        // The ellipsis alone would not prove a fit: the shown line is measured in the title's own
        // font against the room it really has.
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(shown[0]), title->contentsRect().width())
            << shown[0].toStdString();
        EXPECT_LE(placed(title, &view).right(), placed(view.todayButton(), &view).left());
    }
}

TEST_F(DayPanelViewTest, TheMenuOpensTheCalendarAppAndTheSettings) {
    DayModel& model = sample();
    DayPanelView view(model, settings, false);
    QStringList texts;
    // Separators are written as "-" so that one comparison covers the texts, their order and where
    // the separator stands.
    for (const QAction* action : view.menu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"Открыть Календарь", "Открыть Напоминания", "-", "Настройки…"}));
    EXPECT_EQ(view.menuButton()->toolTip(), "Календарь, Напоминания, настройки");

    QSignalSpy settingsAsked(&view, &DayPanelView::settingsRequested);
    view.menu()->actions().last()->trigger();
    EXPECT_EQ(settingsAsked.count(), 1);
}

TEST_F(DayPanelViewTest, TheEntryIsThereOnlyWhileAKindIsUsable) {
    DayModel& model = sample({.language = "ru", .access = false});
    DayPanelView view(model, settings, false);
    EXPECT_FALSE(view.entrySection()->isVisibleTo(&view));
    // Access to reminders alone is enough for the entry to appear.
    model.setReminderAccess(DayAccess::granted);
    settle();
    EXPECT_TRUE(view.entrySection()->isVisibleTo(&view));
    // The access stays granted, so this shows that a kind must also be switched on in the settings
    // to count as usable.
    settings.setUseReminders(false);
    settle();
    EXPECT_FALSE(view.entrySection()->isVisibleTo(&view));
}

TEST_F(DayPanelViewTest, TypingKeepsThePanelsHeightWhateverTheHintSays) {
    using vorna::QuickEntry::Kind;
    struct Case {
        const char* language;
        const char* locale;  ///< of the calendar, for the tree's model (the sample picks its own)
        bool compact;
        bool sample;  ///< several lists and calendars, so the target menu shares the row; else one of each
        Kind kind;
        QString typed;
    };
    // The hint gains a time and the "keep the digits" button, loses them, says the tip (which wraps beside the
    // target menu in the compact panel), or nothing at all.
    const Case cases[] = {
        {"en", "en_US", false, false, Kind::reminder, "call bank at 3:30 pm"},
        {"en", "en_US", true, true, Kind::reminder, "15:30 call"},
        {"ru", "ru_RU", true, false, Kind::reminder, "Позвонить в банк в 15:30 "},
        {"ru", "ru_RU", false, true, Kind::event, "15:30 Встреча"},
        {"he", "he_IL", false, true, Kind::reminder, "להתקשר לבנק ב-15:30"},
        {"he", "he_IL", true, false, Kind::reminder, "15:30 להתקשר"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << (c.compact ? " compact" : "") << " " << u8(c.typed));
        // Lives for one pass of the loop and is declared before the view, so the view is destroyed
        // while its language is still installed.
        const Language language(c.language);
        settings.setCompact(c.compact);
        // Has to be set before makeModel() below, which builds the calendar for the cases without
        // the sample.
        locale = c.locale;
        DayModel& model = c.sample ? sample({.language = c.language, .kind = c.kind}) : makeModel();
        if (!c.sample) {
            fetching([&] { model.reload(); });
            model.setKind(c.kind);
        }
        DayPanelView view(model, settings, false);
        view.show();
        model.setEntryOpen(true);
        // The height to hold is taken with the entry open and nothing typed yet, so room for the
        // longest hint must already be reserved at this point.
        const int opened = settledHeight(view);
        QString typed;
        // The text grows letter by letter because the hint may change at any prefix: "15:30 call"
        // passes through "1", "15:" and "15:3" before it holds a full time.
        for (const QChar letter : c.typed) {
            typed += letter;
            model.setText(typed);
            // The view is resized to its hint after every letter, so a hint that takes even one
            // more line shows up as a different height.
            EXPECT_EQ(settledHeight(view), opened) << u8(typed) << ": " << u8(view.quickEntry()->hintLabel()->text());
        }
        // The hint still begins at the row's leading edge: the right one in Hebrew.
        const QRect hint = placed(view.quickEntry()->hintLabel(), &view);
        const QRect row = placed(view.quickEntry()->hintRow(), &view);
        // Compares the outer edges on the reading side, so a hint that is centred or pushed away
        // by the button fails in either direction.
        EXPECT_EQ(view.isRightToLeft() ? hint.right() : hint.left(), view.isRightToLeft() ? row.right() : row.left());
    }
}

}  // namespace

TEST_F(DayPanelViewTest, AReminderThatCannotBeTickedSaysWhyAtOnceWithTheEntryClosed) {
    // Beside the fixture's "Buy milk", a yearly rule in the Hebrew calendar's leap month: where it goes next
    // cannot be worked out here, so ticking it is refused.
    put(root / "tasks" / "adar.ics",
        vorna::test::calendarText("BEGIN:VTODO\r\nUID:adar\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Adar\r\n"
                                  "DUE;VALUE=DATE:20260310\r\nRRULE:FREQ=YEARLY;RSCALE=HEBREW;BYMONTH=5L\r\n"
                                  "STATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"));
    struct Case {
        std::string title;
        // Runs between the reading of the list and the click, so the row is on screen while its
        // file is already gone. The "Adar" case needs nothing spoiled, as its rule is refused by
        // itself.
        std::function<void()> spoil;  ///< after the list is shown
        std::string said;
    };
    const std::vector<Case> cases = {
        {"Buy milk", [this] { std::filesystem::remove(root / "tasks" / "milk.ics"); },
         "Не удалось отметить: Напоминание больше не найдено."},
        {"Adar", [] {}, "Не удалось отметить: Следующий повтор этого напоминания вычислить нельзя, файл оставлен как был."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DayModel& model = makeModel();
        fetching([&] { model.reload(); });
        DayPanelView view(model, settings, false);
        view.show();
        const int before = settledHeight(view);
        const QuickEntryView* entry = view.quickEntry();
        EXPECT_FALSE(entry->problemLabel()->isVisibleTo(&view));
        DayReminderRow* row = nullptr;
        // Rows are found by title among all descendants of the view, and hidden ones are skipped,
        // since only a row the user could see is a fair target for the click.
        for (auto* shown : view.findChildren<DayReminderRow*>()) {
            if (shown->reminder().title == c.title && shown->isVisibleTo(&view)) row = shown;
        }
        ASSERT_TRUE(row);
        c.spoil();
        row->doneButton()->click();
        // Measured after the layout has settled again, so the growth includes the message with all
        // its wrapped lines.
        const int after = settledHeight(view);
        EXPECT_TRUE(entry->problemLabel()->isVisibleTo(&view)) << "shown without opening the entry";
        EXPECT_EQ(u8(entry->problemLabel()->text()), c.said);
        EXPECT_FALSE(entry->options()->isVisibleTo(&view)) << "the entry stays closed";
        EXPECT_GT(after, before) << "the panel grows to show it";
        // A taller panel is not enough: the message must also end inside it instead of being cut
        // at the bottom.
        EXPECT_LE(placed(entry->problemLabel(), &view).bottom(), after);
        // A refused tick must not leave the row looking done. The row is read after the refresh,
        // so this relies on the same widget still being there.
        EXPECT_FALSE(row->done());
    }
}
