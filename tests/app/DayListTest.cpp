// DayList and UndatedSection over the sample: the overdue cap and "Ещё", rows kept by id, the empty and
// disabled states, the undated fold and the done banner.
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/DayList.h"
#include "Velmo_Day/DayPanel/EventRow.h"
#include "Velmo_Day/DayPanel/ReminderRow.h"
#include "Velmo_Day/DayPanel/UndatedSection.h"

#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <gmock/gmock.h>

namespace {

using DayListTest = vorna::test::PanelSampleFixture;

// Keeps the rows' own order, so a single comparison checks both which reminders have a row and
// their sequence.
std::vector<std::string> ids(const std::vector<DayReminderRow*>& rows) {
    std::vector<std::string> result;
    for (const DayReminderRow* row : rows) result.push_back(row->reminder().id);
    return result;
}

/// The texts the list shows outside its rows, top to bottom.
std::vector<std::string> shownTexts(const QWidget& list) {
    std::vector<const ClampedText*> shown;
    // The search stops at direct children; a text that belongs to a row sits deeper in the widget
    // tree and is not found.
    for (const ClampedText* text : list.findChildren<ClampedText*>(Qt::FindDirectChildrenOnly)) {
        // isHidden() is true for a child that was hidden explicitly, while isVisible() would also
        // be false merely because several tests never show the panel.
        if (!text->isHidden()) shown.push_back(text);
    }
    // findChildren follows the object tree rather than the layout, so the y position is what gives
    // the reading order.
    std::sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) { return a->y() < b->y(); });
    std::vector<std::string> texts;
    for (const ClampedText* text : shown) texts.push_back(text->text().toStdString());
    return texts;
}

// Four overdue reminders still fit without a cut, so the button for the rest stays hidden. The
// next test adds one more and gets three rows.
TEST_F(DayListTest, FourOverdueRemindersAreAllListed) {
    sample({.language = "ru", .count = 4});
    QWidget panel;
    DayList list(*current, settings, &panel);
    EXPECT_EQ(list.overdueRows().size(), 4u);
    EXPECT_TRUE(list.moreButton()->isHidden());
    // Contains rather than equality, because the day title and other texts may stand beside the
    // overdue caption.
    EXPECT_THAT(shownTexts(list), testing::Contains("Просрочено · 4"));
    for (const DayReminderRow* row : list.overdueRows()) EXPECT_TRUE(row->showsDay());
}

// With five overdue reminders three rows are built and the button counts the remainder, 5 - 3 = 2.
// A click sets the model's flag, and the list follows once events have settled.
TEST_F(DayListTest, FiveOverdueRemindersShowThreeUntilEshchyoListsThemAll) {
    sample({.language = "ru", .count = 5});
    QWidget panel;
    DayList list(*current, settings, &panel);
    panel.show();
    ASSERT_EQ(list.overdueRows().size(), 3u);
    // A copy of the row pointers, taken before the click, so that the comparison below can tell a
    // kept widget from a newly built one.
    const std::vector<DayReminderRow*> firstThree = list.overdueRows();
    ASSERT_FALSE(list.moreButton()->isHidden());
    EXPECT_EQ(u8(list.moreButton()->text()), "Ещё 2");

    QTest::mouseClick(list.moreButton(), Qt::LeftButton);
    EXPECT_TRUE(current->allOverdue());
    settle();
    // Has to stop the test on failure: the three-iterator std::equal below reads as many rows as
    // firstThree holds without checking where the second range ends.
    ASSERT_EQ(list.overdueRows().size(), 5u);
    EXPECT_TRUE(std::equal(firstThree.begin(), firstThree.end(), list.overdueRows().begin()))
        << "the rows shown before are kept";
    EXPECT_TRUE(list.moreButton()->isHidden());

    current->select(december(8));
    settle();
    EXPECT_TRUE(list.overdueRows().empty()) << "another day has no overdue block";
    // Exact equality here: the overdue caption has to go together with its rows, leaving the
    // heading alone.
    EXPECT_EQ(shownTexts(list), std::vector<std::string>{u8(current->dayTitle())});
}

TEST_F(DayListTest, TheDaysRowsInOrderKeptAcrossRefreshes) {
    sample();
    QWidget panel;
    DayList list(*current, settings, &panel);
    // Guards the indexing below, which would read past the end if a row were missing.
    ASSERT_EQ(list.eventRows().size(), 3u);
    EXPECT_EQ(list.eventRows()[0]->event().id, "h") << "the all-day holiday first";
    EXPECT_EQ(list.eventRows()[1]->event().id, "p");
    EXPECT_EQ(list.eventRows()[2]->event().id, "c");
    EXPECT_EQ(ids(list.overdueRows()), std::vector<std::string>{"e"});
    EXPECT_EQ(ids(list.reminderRows()), (std::vector<std::string>{"m", "r"}));
    EXPECT_EQ(shownTexts(list).front(), u8(current->dayTitle()));

    // Both pointers are compared after the clock moves. Equal addresses mean the refresh updated
    // the existing row widgets instead of replacing them.
    const DayEventRow* call = list.eventRows()[2];
    const DayReminderRow* report = list.reminderRows()[1];
    current->setNow(december(7, 10, 41));
    settle();
    EXPECT_EQ(list.eventRows()[2], call);
    EXPECT_EQ(list.reminderRows()[1], report);
}

TEST_F(DayListTest, AnEmptyDayAndBothKindsSwitchedOff) {
    sample({.language = "ru", .empty = true});
    QWidget panel;
    DayList list(*current, settings, &panel);
    EXPECT_EQ(shownTexts(list), (std::vector<std::string>{u8(current->dayTitle()), "Ничего не запланировано"}));

    bool opened = false;
    QObject::connect(&list, &DayList::settingsRequested, [&] { opened = true; });
    // With both kinds off the list shows neither rows nor the empty-state text, but a notice
    // button that asks for the settings. The list picks the change up by itself, so settling is
    // enough.
    settings.setUseEvents(false);
    settings.setUseReminders(false);
    settle();
    EXPECT_EQ(shownTexts(list), std::vector<std::string>{u8(current->dayTitle())}) << "no empty-state text";
    // Buttons are searched at every depth, and hidden ones have to be skipped because the list
    // keeps buttons it does not show, such as the one for more overdue reminders.
    const auto notices = list.findChildren<QAbstractButton*>();
    const auto notice = std::find_if(notices.begin(), notices.end(), [](const QAbstractButton* button) {
        return !button->isHidden() && button->text() == "Настройки…";
    });
    // The click below dereferences the iterator, so a missing notice must end the test here.
    ASSERT_NE(notice, notices.end());
    QTest::mouseClick(*notice, Qt::LeftButton);
    EXPECT_TRUE(opened);
}

TEST_F(DayListTest, TheUndatedSectionFolds) {
    sample();
    QWidget panel;
    UndatedSection section(*current, settings, &panel);
    panel.show();
    EXPECT_TRUE(section.hasContent());
    EXPECT_FALSE(section.isHidden());
    // isVisibleTo(&section) also takes the parents between the button and the section into
    // account, which isHidden() on the button alone would miss.
    EXPECT_FALSE(section.undoButton()->isVisibleTo(&section)) << "no completion to take back";
    // The count comes from the model, not from built rows: it says 2 while the section is folded
    // and has no row at all.
    EXPECT_EQ(u8(section.foldButton()->text()), "Без срока · 2");
    EXPECT_TRUE(section.rows().empty()) << "folded by default";

    QTest::mouseClick(section.foldButton(), Qt::LeftButton);
    EXPECT_TRUE(current->undatedOpen());
    settle();
    EXPECT_EQ(ids(section.rows()), (std::vector<std::string>{"b", "g"}));
    for (const DayReminderRow* row : section.rows()) EXPECT_FALSE(row->showsDay());

    QTest::mouseClick(section.foldButton(), Qt::LeftButton);
    EXPECT_FALSE(current->undatedOpen());
    settle();
    EXPECT_TRUE(section.rows().empty());
}

TEST_F(DayListTest, ALongUndatedListScrollsInItsOwnArea) {
    sample({.language = "ru", .undatedOpen = true});
    std::vector<vorna::DayReminder> many;
    // The empty due date is what makes these reminders undated and puts them in this section.
    for (int k = 0; k < 20; ++k) many.push_back({"u" + std::to_string(k), "Идея " + std::to_string(k), std::nullopt, false, "Дом"});
    current->setReminders(many);
    QWidget panel;
    panel.setFixedWidth(320);
    UndatedSection section(*current, settings, &panel);
    section.setFixedWidth(320);
    panel.show();
    settle();
    EXPECT_EQ(section.rows().size(), 20u);
    const QScrollArea* area = section.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Twenty rows are taller than the limit, so the area stops at the limit and its inner widget
    // keeps the full height, which makes it scroll.
    EXPECT_EQ(area->height(), static_cast<int>(current->undatedLimit()));
    EXPECT_GT(area->widget()->height(), area->height());

    // One row is lower than the limit, and the area shrinks to its content. Together with the case
    // above, the height is the smaller of content and limit.
    current->setReminders({many.begin(), many.begin() + 1});
    settle();
    EXPECT_LT(area->height(), static_cast<int>(current->undatedLimit())) << "as tall as one row";
    EXPECT_EQ(area->height(), area->widget()->height());
}

TEST_F(DayListTest, TheDoneBannerStandsAloneAndLeavesWithJustDone) {
    sample({.language = "ru", .withUndo = true, .empty = true});
    QWidget panel;
    UndatedSection section(*current, settings, &panel);
    panel.show();
    EXPECT_FALSE(section.isHidden());
    EXPECT_TRUE(section.undoButton()->isVisibleTo(&section));
    EXPECT_FALSE(section.foldButton()->isVisibleTo(&section)) << "no undated reminders";

    // The banner was the section's last content, as there are no undated reminders. Clearing it
    // must hide the whole section, not leave an empty strip.
    current->setJustDone(std::nullopt);
    settle();
    EXPECT_FALSE(section.hasContent());
    EXPECT_TRUE(section.isHidden());
}

}  // namespace
