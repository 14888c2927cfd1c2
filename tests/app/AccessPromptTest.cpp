// The panel's access prompts and notices: the button per access, the note naming the product, the disabled
// notice's settings request, and a long warning that wraps instead of widening the panel.
#include "Velmo_Day/DayPanel/AccessPrompt.h"

#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/QuickEntryView.h"
#include "VornaCore/module/ModuleApp.h"
#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>

namespace {

using AccessPromptTest = vorna::test::PanelSampleFixture;

// Both prompts share one model, yet each must follow only the access of its own kind. Refusing
// events turns the events button to the settings wording while the reminders button still offers
// to ask. The texts are read straight after each setter, with no event loop turn between, so a
// prompt has to be up to date by the time the setter returns.
TEST_F(AccessPromptTest, ThePromptFollowsItsKindsAccess) {
    DayModel& model = sample({.language = "ru", .access = false});
    DayAccessPrompt events(model, DayKind::events);
    DayAccessPrompt reminders(model, DayKind::reminders);
    model.setEventAccess(DayAccess::refused);
    EXPECT_EQ(events.button()->text(), "Открыть настройки…");
    EXPECT_EQ(reminders.button()->text(), "Разрешить…");
    EXPECT_EQ(events.accessibleName(), "События календаря, Открыть настройки…");
    model.setReminderAccess(DayAccess::refused);
    EXPECT_EQ(reminders.button()->text(), "Открыть настройки…");
}

TEST_F(AccessPromptTest, TheNoteNamesTheProductAndTheNoticeAsksForTheSettings) {
    EXPECT_EQ(vorna::ModuleApp::day().name(), "Velmo Day");
    DayAccessNote note;
    EXPECT_TRUE(note.text().contains("Velmo Day записывает только то")) << note.text().toStdString();

    DayDisabledNotice notice;
    // The spy has to be connected before the click, since it records only signals sent after it
    // exists.
    QSignalSpy asked(&notice, &DayDisabledNotice::settingsRequested);
    notice.button()->click();
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(AccessPromptTest, ALongWarningWrapsInsteadOfWideningThePanel) {
    DayModel& model = sample();
    // About 320 characters, far more than one line of a 320 pixel panel can hold.
    model.setProblem(QString("Не удалось записать: ") + QString("очень длинное объяснение ").repeated(12));
    DayPanelView view(model, settings, true);
    view.show();
    settle();
    view.resize(view.sizeHint());
    settle();
    const DayWarningLabel* warning = view.quickEntry()->problemLabel();
    ASSERT_TRUE(warning->isVisible());
    EXPECT_EQ(view.width(), 320);
    // The label's right edge, converted to panel coordinates, must stay inside the panel; the
    // width check alone would miss a label that runs past the border.
    EXPECT_LE(warning->mapTo(&view, QPoint(warning->width(), 0)).x(), 320);
    // More than three line heights shows that the text really wrapped and was not cut to a single
    // line.
    EXPECT_GT(warning->height(), 3 * warning->fontMetrics().height());
}

}  // namespace
