// DayEventRow and DayReminderRow: the time-line and second-line rules, the meeting button and the done circle.
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/EventRow.h"
#include "Velmo_Day/DayPanel/ReminderRow.h"

#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QTextDocument>
#include <QUrl>

namespace {

using vorna::AgendaEvent;
using vorna::Date;
using vorna::DayReminder;
using RowsTest = vorna::test::PanelSampleFixture;

/// A time as the model writes it: isolated, so it keeps its direction inside right-to-left text.
std::string t(const std::string& time) { return "\u2068" + time + "\u2069"; }

/// A range as the model writes it: always left to right.
std::string range(const std::string& from, const std::string& to) { return "\u2066" + from + "\u2013" + to + "\u2069"; }

/// A tooltip as it reads on the screen.
std::string shownTooltip(const QWidget& widget) {
    // Runs the tooltip through an HTML parser, which drops tags and decodes entities: "Tom &amp;
    // Jerry" reads as "Tom & Jerry". A tooltip that was not escaped therefore comes out different
    // from the stored name.
    QTextDocument shown;
    shown.setHtml(widget.toolTip());
    return shown.toPlainText().toStdString();
}

/// A second line as text and whether it is red.
using Line = std::optional<std::pair<std::string, bool>>;
Line line(const std::optional<DayReminderRow::SecondLine>& second) {
    // No second line at all stays distinct from a line with empty text.
    if (!second) return std::nullopt;
    return std::pair(second->text.toStdString(), second->overdue);
}

/// Stands in for the desktop's browser: QDesktopServices hands it the links it would open.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // The handler is registered for the whole process and calls open() by name, which is why this
    // class needs Q_OBJECT, a public slot and the moc include at the end. Only https links are
    // caught.
    LinkCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Must run before the object is gone, or later https links would still be directed to it.
    ~LinkCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(RowsTest, TheTimeLineFollowsHowTheEventLiesOnTheSelectedDay) {
    sample();
    struct Case {
        const char* what;
        Date start, end;
        bool allDay;
        int selectedDay;
        std::string line;
    };
    // Two questions choose the line: did the event begin before the selected day, and does it go
    // on past it? Neither gives the range, only the second "С" with the start, only the first "До"
    // with the end, and both "Весь день". The midnight closing the selected day still counts as
    // that day, so 23:00 to 00:00 stays a range. An all-day event skips the questions.
    const std::vector<Case> cases = {
        {"within the day", december(7, 9, 30), december(7, 10, 15), false, 7, range("09:30", "10:15")},
        {"22:00 to 02:00, first day", december(7, 22), december(8, 2), false, 7, "С " + t("22:00")},
        {"22:00 to 02:00, second day", december(7, 22), december(8, 2), false, 8, "До " + t("02:00")},
        {"several days, first", december(6, 10), december(9, 12), false, 6, "С " + t("10:00")},
        {"several days, between", december(6, 10), december(9, 12), false, 7, "Весь день"},
        {"several days, last", december(6, 10), december(9, 12), false, 9, "До " + t("12:00")},
        {"ends at the midnight after its day", december(7, 23), december(8), false, 7, range("23:00", "00:00")},
        {"began earlier, ends at the midnight after", december(6, 20), december(8), false, 7, "До " + t("00:00")},
        {"no length", december(7, 8), december(7, 8), false, 7, range("08:00", "08:00")},
        {"all-day, one day", december(7), december(8), true, 7, "Весь день"},
        {"all-day over days, last day", december(5), december(12, 23, 59), true, 12, "Весь день"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgendaEvent event;
        event.id = "e";
        event.start = c.start;
        event.end = c.end;
        event.allDay = c.allDay;
        // The same event reads differently from day to day, so each case sets its own selection
        // and doesn't depend on the one before.
        current->select(december(c.selectedDay));
        EXPECT_EQ(u8(DayEventRow::timeLine(*current, event)), c.line);
    }
}

TEST_F(RowsTest, TheSecondLineOfAReminder) {
    sample();  // 10:40 on 7 December, today selected
    struct Case {
        const char* what;
        std::optional<Date> due;
        bool timed;
        bool showsDay;
        Line second;
    };
    // Taken from the model, so the cases check where the day is placed and not how it is worded.
    const std::string shortDay6 = u8(current->shortDay(december(6)));
    // With showsDay the line names the day, plus the time if there is one, and is not red even
    // when late. Without it, a timed reminder shows its time and turns red once that has passed:
    // 09:00 is late at 10:40, 18:30 is not. An untimed one is judged by the day, so midnight today
    // is not overdue, although the clock is past it.
    const std::vector<Case> cases = {
        {"undated", std::nullopt, false, false, std::nullopt},
        {"timed, later today", december(7, 18, 30), true, false, std::pair(t("18:30"), false)},
        {"timed, passed today", december(7, 9), true, false, std::pair(t("09:00") + " · просрочено", true)},
        {"untimed, today", december(7), false, false, std::nullopt},
        {"untimed, yesterday", december(6), false, false, std::pair(std::string("Просрочено"), true)},
        {"late untimed among the overdue", december(6), false, true, std::pair(shortDay6, false)},
        {"late timed among the overdue", december(6, 9), true, true, std::pair(shortDay6 + ", " + t("09:00"), false)},
    };
    // Guards the cases built from this text: an empty day would let them match a line that names
    // no day.
    EXPECT_FALSE(shortDay6.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DayReminder reminder{"r", "Отчёт", c.due, c.timed, "Дом"};
        EXPECT_EQ(line(DayReminderRow::secondLine(*current, reminder, c.showsDay)), c.second);
    }
}

TEST_F(RowsTest, TheMeetingButtonOpensTheLinkOnTodayUntilTheMeetingEnds) {
    sample();
    // A copy, so the row can be given the same event after the selection and the clock have moved.
    const AgendaEvent call = current->events().at(2);  // 14:00 to 15:30 today, with a Meet link
    ASSERT_TRUE(call.link());
    DayEventRow row(*current, call, DaySize::regular);
    QAbstractButton* button = row.meetingButton();
    // The row itself is not shown, so isVisible() would be false either way; isHidden() tells only
    // whether the button was hidden explicitly. The pointer is kept through every setEvent()
    // below, so the row has to reuse its button.
    EXPECT_FALSE(button->isHidden()) << "hours before it starts";
    EXPECT_EQ(u8(button->toolTip()), "Открыть встречу на \u2068meet.google.com\u2069 в браузере");
    EXPECT_EQ(u8(button->accessibleName()), "Войти: " + call.title);

    // Has to be in place before the click, or the link would go to the desktop's browser.
    LinkCatcher browser;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(u8(browser.opened[0].toString()), "https://meet.google.com/vdk-ypqr-mzt");

    current->select(december(8));
    // The event is unchanged; handing it over again makes the row judge the button anew against
    // the model's selection.
    row.setEvent(call, DaySize::regular);
    EXPECT_TRUE(button->isHidden()) << "not offered on another selected day";

    // Back to today first, so that the end of the meeting is the only reason left for hiding the
    // button.
    current->select(december(7));
    // Exactly the end time: a meeting that ends at 15:30 already counts as over at 15:30.
    current->setNow(december(7, 15, 30));
    row.setEvent(call, DaySize::regular);
    EXPECT_TRUE(DayEventRow::ended(*current, call));
    EXPECT_TRUE(button->isHidden()) << "the meeting is over";

    AgendaEvent untitled = call;
    untitled.title.clear();
    // An empty title leaves the prefix standing alone. The temporary row lives until the end of
    // the statement, and u8() has copied the name by then.
    EXPECT_EQ(u8(DayEventRow(*current, untitled, DaySize::regular).meetingButton()->accessibleName()), "Войти: ");
}

TEST_F(RowsTest, AReminderRowsTooltipShowsItsListsNameAsStored) {
    sample();
    // Names that would change if read as HTML: unescaped, "<b>Home</b>" would show as "Home" and
    // "a &lt; b" as "a < b".
    for (const char* list : {"<b>Home</b>", "a &lt; b", "Tom & Jerry", "Dev <team>"}) {
        DayReminder reminder = current->reminders().at(0);
        reminder.list = list;
        const DayReminderRow row(*current, reminder, false, DaySize::regular);
        EXPECT_EQ(shownTooltip(row), list);
    }
}

TEST_F(RowsTest, TheDoneCircleShowsTheCheckUnderThePointerAndFillsOnceDone) {
    sample();
    const DayReminder milk = current->reminders().at(0);
    DayReminderRow row(*current, milk, false, DaySize::regular);
    QAbstractButton* button = row.doneButton();
    EXPECT_EQ(shownTooltip(row), "Дом") << "the list's name as stored";
    EXPECT_EQ(button->size(), QSize(20, 20));
    EXPECT_EQ(row.doneGlyph(), PanelGlyph::circle);

    // No real pointer is involved, so the hover is sent by hand, at the centre of the 20 by 20
    // button. sendEvent() doesn't take ownership, which lets the same event on the stack be sent
    // again below.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(row.doneGlyph(), PanelGlyph::checkCircle);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(row.doneGlyph(), PanelGlyph::circle);

    current->setDoneIDs({milk.id});
    // The reminder is the same as before; the filled glyph comes from its id being among the
    // model's done ids.
    row.setReminder(milk, false, DaySize::regular);
    EXPECT_EQ(row.doneGlyph(), PanelGlyph::checkCircleFill);
    EXPECT_FALSE(button->isEnabled()) << "a lingering done reminder cannot be completed twice";
    // Being done outranks the hover, which would otherwise give the unfilled check.
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(row.doneGlyph(), PanelGlyph::checkCircleFill) << "whether hovered or not";
}

TEST_F(RowsTest, ClickingTheCircleCompletesTheReminderOnce) {
    DayModel& model = makeModel(std::chrono::hours(1), std::chrono::hours(1));
    // The reminders have to be read in first, since at(0) throws on an empty list.
    fetching([&] { model.reload(); });
    const DayReminder milk = model.reminders().at(0);
    DayReminderRow row(model, milk, false, DaySize::regular);

    QTest::mouseClick(row.doneButton(), Qt::LeftButton);
    // Checked straight after the click, with no fetch between: the model notes the completion at
    // once.
    EXPECT_EQ(model.doneIDs(), std::set<std::string>{milk.id});
    EXPECT_EQ(model.justDone(), milk);
    EXPECT_FALSE(model.problem());
    // `milk` is a copy from before the click and carries no trace of it, so the done state below
    // can come only from the model.
    row.setReminder(milk, false, DaySize::regular);
    EXPECT_TRUE(row.done());
    EXPECT_EQ(row.doneGlyph(), PanelGlyph::checkCircleFill);
}

}  // namespace

#include "RowsTest.moc"
