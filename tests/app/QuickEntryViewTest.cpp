// QuickEntryView: Return adds through the model, the hint and its dismissal, the rows per kind, the target
// menu, the time fields' binding and the prompts in place of the hint.
#include "Velmo_Day/DayPanel/QuickEntryView.h"

#include "Velmo_Day/DayPanel/AccessPrompt.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QTimeEdit>
#include <QToolButton>

namespace {

using vorna::QuickEntry::Kind;
using QuickEntryViewTest = vorna::test::PanelSampleFixture;

/// Types `text` into the field key by key, as a keyboard of any layout would.
void type(QLineEdit* field, const QString& text) {
    // The character travels as the event's text, with no real key code. QLineEdit takes it as user
    // input and emits textEdited, which setText() would not do. The loop goes by UTF-16 unit, so a
    // character outside the basic plane would arrive as two halves.
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Says whether the widget would be visible if `view` were. The tests here don't show the view, so
// isVisible() would be false for every child.
bool shown(const QWidget* widget, const QWidget* view) { return widget->isVisibleTo(view); }

QStringList actionTexts(const QToolButton* button) {
    // Keeps the menu's order and the raw action texts, in which a literal "&" is written "&&".
    QStringList texts;
    for (const QAction* action : button->menu()->actions()) texts << action->text();
    return texts;
}

// The text must match exactly, and the first match wins. The callers trigger the result without
// checking for null, so a wrong label crashes the test instead of failing an expectation.
QAction* actionNamed(const QToolButton* button, const QString& text) {
    for (QAction* action : button->menu()->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

TEST_F(QuickEntryViewTest, ReturnAddsTheTypedReminderThroughTheModel) {
    DayModel& model = makeModel();
    model.reload();
    QuickEntryView view(model, settings, false);
    type(view.field(), "Купить хлеб 15:30");
    EXPECT_EQ(model.text(), "Купить хлеб 15:30");

    fetching([&] { QTest::keyClick(view.field(), Qt::Key_Return); });
    // A successful add empties both the model's draft and the field, so the next entry starts from
    // nothing.
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_TRUE(view.field()->text().isEmpty());
    // The reminder is found by its title without "15:30": the trailing time was cut from the title
    // and became the due time.
    const vorna::DayReminder* bread = findReminder("Купить хлеб");
    ASSERT_TRUE(bread);
    EXPECT_EQ(bread->due, at(2026, 3, 10, 15, 30));
    EXPECT_TRUE(bread->timed);

    // A time alone makes nothing: the problem replaces the tip, and nothing is written.
    const auto before = tree();
    // The snapshot above was taken after the first reminder was written, so it can differ only
    // through this second attempt.
    type(view.field(), "18:30");
    settle();
    EXPECT_TRUE(shown(view.hintLabel(), &view));
    EXPECT_EQ(view.hintLabel()->text(), "Время можно дописать в конце: 15:30");
    EXPECT_FALSE(shown(view.addButton(), &view));
    // Return still reaches the entry while the add button is hidden, and this is what turns the
    // tip into the problem text.
    QTest::keyClick(view.field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(shown(view.problemLabel(), &view));
    EXPECT_EQ(view.problemLabel()->text(), "Нужно название, не только время.");
    EXPECT_FALSE(shown(view.hintLabel(), &view));
}

TEST_F(QuickEntryViewTest, TheHintShowsTheParsedTimeUntilTheDigitsAreKept) {
    DayModel& model = sample();
    QuickEntryView view(model, settings, false);
    type(view.field(), "Позвонить маме 15:30");
    settle();
    // The summary is optional, so it is asserted before the next line dereferences it.
    ASSERT_TRUE(model.draftSummary());
    EXPECT_EQ(view.hintLabel()->text(), *model.draftSummary());
    EXPECT_TRUE(view.hintLabel()->text().contains("15:30"));
    EXPECT_TRUE(shown(view.addButton(), &view));
    ASSERT_TRUE(shown(view.literalButton(), &view));

    // Keeping the digits makes "15:30" part of the title: the hint stops naming a time, and the
    // button has nothing left to offer.
    view.literalButton()->click();
    settle();
    EXPECT_TRUE(model.literal());
    EXPECT_FALSE(view.hintLabel()->text().contains("15:30"));
    EXPECT_FALSE(shown(view.literalButton(), &view));

    // Clearing the field takes the next text as read again.
    view.field()->selectAll();
    // Deleting by key goes down the same editing path as typing. The flag is read without settle()
    // because it belongs to the model, not to a widget awaiting its refresh.
    QTest::keyClick(view.field(), Qt::Key_Delete);
    EXPECT_FALSE(model.literal());
}

TEST_F(QuickEntryViewTest, TheRowsFollowTheKindAndTheSettings) {
    DayModel& model = sample();
    QuickEntryView view(model, settings, false);
    EXPECT_FALSE(shown(view.options(), &view)) << "closed while empty, unfocused and not opened";
    // Opens the rows through the model alone, with the field still empty and without focus.
    model.setEntryOpen(true);
    settle();
    ASSERT_TRUE(shown(view.options(), &view));

    EXPECT_TRUE(shown(view.kindControl(), &view));
    EXPECT_TRUE(view.kindButton(Kind::reminder)->isChecked());
    EXPECT_TRUE(shown(view.dueMenu(), &view));
    EXPECT_EQ(view.dueMenu()->text(), model.shortDay(model.selected()));
    EXPECT_FALSE(shown(view.eventRow(), &view));
    EXPECT_EQ(view.field()->placeholderText(), "Новое напоминание на " + model.shortDay(model.selected()));

    // Dropping the due day has to show in three places: the model's flag, the menu's own text and
    // the field's placeholder.
    actionNamed(view.dueMenu(), "Без срока")->trigger();
    settle();
    EXPECT_TRUE(model.entryUndated());
    EXPECT_EQ(view.dueMenu()->text(), "Без срока");
    EXPECT_EQ(view.field()->placeholderText(), "Новое напоминание без срока");

    view.kindButton(Kind::event)->click();
    settle();
    EXPECT_EQ(model.kind(), Kind::event);
    EXPECT_FALSE(shown(view.dueMenu(), &view));
    EXPECT_TRUE(shown(view.eventRow(), &view));
    EXPECT_TRUE(shown(view.timeRow(), &view));
    // All-day hides only the times; the click goes through the box, so the model's flag is tested
    // along with the row.
    view.allDayBox()->click();
    settle();
    EXPECT_TRUE(model.eventAllDay());
    EXPECT_FALSE(shown(view.timeRow(), &view));

    settings.setUseReminders(false);
    settle();
    EXPECT_FALSE(shown(view.kindControl(), &view)) << "one kind leaves nothing to choose";
}

TEST_F(QuickEntryViewTest, TheTimeFieldsAreBoundToTheEventTimes) {
    // Event times are minutes after midnight: 9 * 60 + 30 = 570 is shown as 9:30 and 11 * 60 = 660
    // as 11:00.
    DayModel& model = sample({.language = "ru", .kind = Kind::event, .eventStart = 9 * 60 + 30, .eventEnd = 11 * 60});
    QuickEntryView view(model, settings, true);
    EXPECT_EQ(view.startField()->time(), QTime(9, 30));
    EXPECT_EQ(view.endField()->time(), QTime(11, 0));

    view.endField()->setTime(QTime(12, 45));
    // Read straight after the edit: from field to model the change is immediate, while from model
    // to field it waits for settle().
    EXPECT_EQ(model.eventEnd(), 12 * 60 + 45);
    // QTimeEdit emits timeChanged when code sets its time as well, so the refresh to 8:00 could
    // pass for an edit by the user. The end staying at 765 minutes shows that it did not.
    model.setEventStart(8 * 60);
    settle();
    EXPECT_EQ(view.startField()->time(), QTime(8, 0));
    EXPECT_EQ(model.eventEnd(), 12 * 60 + 45) << "showing a time is no edit";
}

TEST_F(QuickEntryViewTest, AnAmpersandInACalendarsNameIsShownAsItStands) {
    DayModel& model = sample({.language = "ru", .text = "Отпуск", .kind = Kind::event});
    QuickEntryView view(model, settings, false);
    std::vector<DaySource> calendars = model.calendars();
    // The last value marks the source writable. The sample has a single writable calendar, and the
    // menu appears only when there are two to choose from.
    calendars.push_back(DaySource{"rd", "R&D", "", 0.2, 0.6, 0.3, true});
    model.setCalendars(calendars);
    model.setTargetCalendar(std::string("rd"));
    settle();
    ASSERT_TRUE(shown(view.targetMenu(), &view));
    // No letter turns into a shortcut, and "&" is drawn.
    EXPECT_TRUE(QKeySequence::mnemonic(view.targetMenu()->text()).isEmpty());
    // Qt reads a single "&" as the mark before a shortcut letter and draws "&&" as one "&", so the
    // text must hold the doubled form.
    EXPECT_EQ(view.targetMenu()->text(), "R&&D");
    QStringList shownTexts;
    for (QAction* action : view.targetMenu()->menu()->actions()) {
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
        // With no icon text set, QAction derives it from the text with the shortcut marks removed,
        // so "R&&D" comes back as "R&D", as the reader sees it.
        shownTexts << action->iconText();
    }
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("R&D"))) << shownTexts.join(u'|').toStdString();
}

TEST_F(QuickEntryViewTest, TheTargetMenuListsOnlyWritableCalendars) {
    DayModel& model = sample({.language = "ru", .text = "Отпуск", .kind = Kind::event});
    QuickEntryView view(model, settings, false);
    // The sample has one writable calendar and the read-only holidays: nothing to choose.
    EXPECT_FALSE(shown(view.targetMenu(), &view));
    EXPECT_TRUE(shown(view.addButton(), &view));

    std::vector<DaySource> calendars = model.calendars();
    // This makes three calendars, of which two are writable, so the menu has a choice to offer.
    calendars.push_back(DaySource{"t", "Поездки", "", 0.2, 0.6, 0.3, true});
    model.setCalendars(calendars);
    settle();
    ASSERT_TRUE(shown(view.targetMenu(), &view));
    const auto offered = model.writableSources(DayKind::events);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(actionTexts(view.targetMenu()),
              (QStringList{DayModel::sourceLabel(offered[0], offered), DayModel::sourceLabel(offered[1], offered)}));
    // Index 1 is the read-only holidays calendar; it is in the model but must stay out of the
    // menu.
    EXPECT_FALSE(actionTexts(view.targetMenu()).contains(QString::fromStdString(calendars[1].title)));
    EXPECT_EQ(view.targetMenu()->toolTip(), "Календарь для нового события");

    actionNamed(view.targetMenu(), "Поездки")->trigger();
    settle();
    // The model keeps the target by id, while the button shows its title.
    EXPECT_EQ(model.targetCalendar(), "t");
    EXPECT_EQ(view.targetMenu()->text(), "Поездки");

    // A target that is not among the sources shows no menu.
    model.setTargetCalendar(std::string("f"));
    settle();
    EXPECT_FALSE(shown(view.targetMenu(), &view));

    // Nothing writable: the warning in place of the hint, and nothing to add with.
    for (DaySource& calendar : calendars) calendar.writable = false;
    // The loop changed only the local copy, so the model learns of it here.
    model.setCalendars(calendars);
    settle();
    EXPECT_TRUE(shown(view.targetWarning(), &view));
    EXPECT_EQ(view.targetWarning()->text(), "Нет календаря, в который можно записать.");
    EXPECT_FALSE(shown(view.hintRow(), &view));
    EXPECT_FALSE(shown(view.eventRow(), &view));
    // The draft still reads "Отпуск", which was enough to show the button earlier; only the lack
    // of a writable calendar hides it now.
    EXPECT_FALSE(shown(view.addButton(), &view));
}

TEST_F(QuickEntryViewTest, AKindNotGrantedShowsItsAccessPrompt) {
    DayModel& model = sample({.language = "ru", .kind = Kind::event});
    // Set before the view exists, so the prompt has to be right from construction, without a
    // settle().
    model.setEventAccess(DayAccess::refused);
    QuickEntryView view(model, settings, true);
    DayAccessPrompt* prompt = view.accessPrompt(Kind::event);
    ASSERT_TRUE(shown(prompt, &view));
    EXPECT_EQ(prompt->button()->text(), "Открыть настройки…");
    EXPECT_FALSE(shown(view.hintRow(), &view));
    EXPECT_FALSE(shown(view.eventRow(), &view));
    EXPECT_FALSE(shown(view.accessPrompt(Kind::reminder), &view));

    model.setEventAccess(DayAccess::unknown);
    // No settle() comes before this check: the prompt's button has to follow the access state at
    // once, ahead of the view's deferred refresh.
    EXPECT_EQ(prompt->button()->text(), "Разрешить…");
    // Only the access to events was changed, so switching to reminders brings the hint back in
    // place of the prompt.
    view.kindButton(Kind::reminder)->click();
    settle();
    EXPECT_FALSE(shown(prompt, &view));
    EXPECT_TRUE(shown(view.hintRow(), &view));
}

}  // namespace
