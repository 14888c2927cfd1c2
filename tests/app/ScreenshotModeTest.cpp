// ScreenshotMode: the thirteen pictures in order, the choices each row is drawn with and the user's kept, the
// problem of row 6, the direction and entry texts per language, and files that cannot be written.
#include "Velmo_Day/ScreenshotMode.h"

#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/DayPanel/AccessPrompt.h"
#include "Velmo_Day/DayPanel/DayList.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"
#include "Velmo_Day/DayPanel/DaySettingsView.h"
#include "Velmo_Day/DayPanel/QuickEntryView.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTranslator>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ScreenshotMode = vorna::ScreenshotMode;
using vorna::Defaults;

// The expected names and their order come from the renderer's own list. The row numbers and the
// counts 13 and 10 in the tests are written out, so adding or moving a picture means changing
// those as well.
std::vector<std::string> allFiles() { return {ScreenshotMode::files.begin(), ScreenshotMode::files.end()}; }

// Directory iteration has no fixed order, hence the sort. Subfolders are listed like files but not
// entered, which the test of unwritable files counts on.
std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The widget's rectangle in the coordinates of `view`.
using vorna::test::placed;

// Builds what the renderer needs once per test and passes it on through render(), so a test can
// read the same settings, model and panel while a picture is being drawn.
class ScreenshotModeTest : public vorna::test::PanelSampleFixture {
protected:
    using Look = std::function<void(const std::string& file, QWidget& view)>;

    void SetUp() override {
        // The base set-up goes first, as the rest of this function uses what the fixture provides.
        PanelSampleFixture::SetUp();
        makeModel();
        panel = std::make_unique<DayPanel>(DayPanel::Setup{
            .calendar = [this] { return calendar(); },
            .clock = [this] { return now; },
            .settings = [this]() -> DaySettings& { return settings; },
            .productName = "Velmo Day",
        });
        // Everything the runtime could reach outside the test is replaced: the autostart folder
        // and executable lie in the temporary folder, the host counts as not running, quitting
        // does nothing and so cannot end the test program, and the update fetch fails at once
        // without touching the network.
        ModuleRuntime::Environment environment;
        environment.defaults = appDefaults;
        environment.hostDefaults = hostDefaults;
        environment.hostRunning = [] { return false; };
        environment.autostartFolder = temp / "autostart";
        environment.executable = temp / "velmo-day";
        environment.arguments = {QStringLiteral("velmo-day")};
        environment.quit = [] {};
        // The updater gets the same Defaults object as the runtime, not a second one over the same
        // domain.
        environment.updater.defaults = appDefaults;
        environment.updater.fetch = [](const std::string&) -> vorna::Result<std::string> {
            return vorna::Error{"offline"};
        };
        runtime = std::make_unique<ModuleRuntime>(std::move(environment));
    }

    /// Renders without pausing into `folder`; `look` sees each view as it is drawn.
    int render(const fs::path& folder, const char* language, const Look& look = {}) {
        // The callbacks return references to the fixture's own objects. What the renderer changes
        // in the settings is therefore visible to `look` at that moment, and what it leaves behind
        // is visible to the test afterwards.
        ScreenshotMode::Setup setup;
        setup.model = [this]() -> DayModel& { return *current; };
        setup.settings = [this]() -> DaySettings& { return settings; };
        setup.panel = [this]() -> DayPanel& { return *panel; };
        setup.runtime = [this]() -> ModuleRuntime& { return *runtime; };
        setup.pause = std::chrono::milliseconds(0);
        // Holding `look` by reference is enough, because `setup` is local and does not outlive
        // this call.
        setup.drawn = [&look](const QString& file, QWidget& view) {
            // Calling an empty std::function throws, and tests that only want the files pass no
            // `look`.
            if (look) look(file.toStdString(), view);
        };
        return ScreenshotMode::renderScreens(QString::fromStdString(folder.string()), QLatin1String(language), setup);
    }

    // Gives the same path on each call and accepts an existing folder, so a second render in one
    // test finds the pictures of the first still there.
    fs::path folder() {
        const fs::path made = temp / "pictures";
        fs::create_directories(made);
        return made;
    }

    // Both stores share one folder and are told apart by their domain. They are declared before
    // the panel and the runtime, so the fixture's own hold on them is released after those two are
    // destroyed.
    std::shared_ptr<Defaults> appDefaults = std::make_shared<Defaults>("com.okrat.VelmoDay", temp / "app");
    std::shared_ptr<Defaults> hostDefaults = std::make_shared<Defaults>("com.okrat.VelmoVorna", temp / "app");
    std::unique_ptr<DayPanel> panel;
    std::unique_ptr<ModuleRuntime> runtime;
};

TEST_F(ScreenshotModeTest, DrawsTheThirteenPicturesInOrderAndLeavesTheUsersChoices) {
    struct Choices {
        bool compact;
        bool weekNumbers;
        bool operator==(const Choices&) const = default;
    };
    // A row that forces a choice can only be told from one that follows the user when the user has
    // the opposite value. Week numbers off in rows 3 to 8 shows with the third pair, compact kept
    // in those rows with the second, and compact forced on in rows 9 and 10 with the first and
    // third.
    for (const Choices user : {Choices{false, false}, Choices{true, false}, Choices{false, true}}) {
        SCOPED_TRACE(testing::Message() << "compact " << user.compact << " week numbers " << user.weekNumbers);
        settings.setCompact(user.compact);
        settings.setWeekNumbers(user.weekNumbers);
        const fs::path pictures = folder();
        // Without this the pictures of the previous pass would satisfy the folder check below even
        // if this pass wrote nothing.
        fs::remove_all(pictures);
        fs::create_directories(pictures);

        std::vector<std::string> drawn;
        std::vector<Choices> choices;
        std::vector<int> widths;
        EXPECT_EQ(render(pictures, "ru",
                         [&](const std::string& file, QWidget& view) {
                             drawn.push_back(file);
                             // Read while the picture is drawn, since the user's choices are back
                             // in place once the run ends.
                             choices.push_back({settings.compact(), settings.weekNumbers()});
                             widths.push_back(view.window()->width());
                         }),
                  0);

        // Fatal, because the loop over the files uses the same index for `widths`.
        ASSERT_EQ(drawn, allFiles());
        // Row 1 as the user has it; 2 with week numbers; 3 to 8 without; 9 and 10 compact with week numbers;
        // the rest as the user has it again.
        std::vector<Choices> expected(13, user);
        // Indexes are one below the row numbers, so 1 is row 2. For the user {false, true} the
        // list becomes {false, true} for rows 1 and 2, {false, false} for 3 to 8, {true, true} for
        // 9 and 10, and {false, true} for 11 to 13.
        expected[1].weekNumbers = true;
        for (int row = 2; row < 8; ++row) expected[row] = {user.compact, false};
        expected[8] = expected[9] = {true, true};
        EXPECT_EQ(choices, expected);

        auto sorted = allFiles();
        std::sort(sorted.begin(), sorted.end());
        // Compares the full listing, so a stray extra file fails the test just as a missing one
        // does.
        EXPECT_EQ(folderListing(pictures), sorted);
        for (std::size_t row = 0; row < drawn.size(); ++row) {
            // The format is named, so a file in another image format under the right name does not
            // load.
            const QImage image(QString::fromStdString((pictures / drawn[row]).string()), "PNG");
            ASSERT_FALSE(image.isNull()) << drawn[row];
            // Pictures are drawn at double scale: a window 400 wide must give an image 800 wide.
            EXPECT_EQ(image.width(), 2 * widths[row]) << drawn[row];
        }
        EXPECT_EQ((Choices{settings.compact(), settings.weekNumbers()}), user);
        // Reads the choices through a new settings object over its own Defaults, so the check
        // covers what was stored and not just what the live object holds.
        const DaySettings stored(std::make_shared<Defaults>(DaySettings::domain, temp / "config"));
        EXPECT_EQ((Choices{stored.compact(), stored.weekNumbers()}), user);
    }
    // Sample data only: the user's calendars were never reached.
    EXPECT_EQ(storeUses, 0);
}

TEST_F(ScreenshotModeTest, TheProblemPictureShowsTheTextForATimeWithoutTitle) {
    // For each panel picture, the text of the problem label and whether it is visible. Both are
    // noted during drawing, because the same panel goes on to later pictures.
    std::map<std::string, std::pair<std::string, bool>> problems;
    render(folder(), "ru", [&](const std::string& file, QWidget& view) {
        if (auto* panelView = qobject_cast<DayPanelView*>(&view)) {
            const DayWarningLabel* problem = panelView->quickEntry()->problemLabel();
            problems[file] = {u8(problem->text()), problem->isVisible()};
        }
    });
    // A picture that was never drawn would read as an empty text and false here, and so fail.
    EXPECT_EQ(problems["day-entry-problem.png"], std::pair(std::string("Нужно название, не только время."), true));
    EXPECT_FALSE(problems["day-entry-reminder.png"].second);
    // The text entered for the pictures must not stay in the model after the run.
    EXPECT_EQ(u8(current->text()), "");
}

TEST_F(ScreenshotModeTest, EachLanguageHasItsEntryTextsAndDirection) {
    const struct {
        const char* language;
        bool rightToLeft;
        std::string reminder;
        std::string event;
    } cases[] = {
        {"ru", false, "Позвонить в банк 15:30", "Планёрка"},
        {"en", false, "Call the bank at 3:30 pm", "Planning"},
        {"he", true, "להתקשר לבנק ב-15:30", "ישיבת תכנון"},
    };
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Other tests of this program expect the Russian source texts and a left-to-right layout.
        const std::unique_ptr<QTranslator> installed(vorna::AppLanguage::install(app, QLatin1String(c.language)));
        std::map<std::string, std::string> entries;
        // Counted rather than expected inside the callback, so the test also fails if no view is
        // ever recognised as a panel.
        int panels = 0;
        int laidOut = 0;
        // Stays empty if the settings form never appears, and an empty optional equals neither
        // true nor false. A plain bool would let the left-to-right languages pass without any
        // form.
        std::optional<bool> settingsMirrored;
        render(folder(), c.language, [&](const std::string& file, QWidget& view) {
            if (auto* panelView = qobject_cast<DayPanelView*>(&view)) {
                ++panels;
                entries[file] = u8(panelView->quickEntry()->field()->text());
                // The month title stands where reading starts, the menu button where it ends.
                const QRect title = placed(panelView->monthTitle(), panelView);
                const QRect menu = placed(panelView->menuButton(), panelView);
                // Strictly beyond the right edge, so a title overlapping the button does not count
                // as standing to its right.
                const bool titleOnTheRight = title.left() > menu.right();
                // Needs both the widget's direction and the real positions to match. A panel that
                // is flagged right-to-left but still laid out left-to-right is not counted.
                if (panelView->isRightToLeft() == c.rightToLeft && titleOnTheRight == c.rightToLeft) ++laidOut;
            } else if (auto* form = view.findChild<DaySettingsView*>()) {
                // The form is looked up as a child, since it sits inside the view being drawn,
                // whereas a panel is that view itself.
                settingsMirrored = form->isRightToLeft();
            }
        });
        // Removing the translator does not restore the application's direction, so it is set back
        // by hand, ahead of the next language and of other tests.
        QApplication::setLayoutDirection(Qt::LeftToRight);

        // Ten of the thirteen pictures show the panel; the other three take the other branch or
        // neither.
        EXPECT_EQ(panels, 10);
        EXPECT_EQ(laidOut, 10);
        EXPECT_EQ(settingsMirrored, c.rightToLeft);
        EXPECT_EQ(entries["day-entry-reminder.png"], c.reminder);
        EXPECT_EQ(entries["day-entry-event.png"], c.event);
        EXPECT_EQ(entries["day-compact-entry-event.png"], c.event);
        EXPECT_EQ(entries["day-panel.png"], "");
    }
}

TEST_F(ScreenshotModeTest, EveryPanelPictureShowsEveryRowOfItsDay) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    for (const char* language : {"ru", "en", "he"}) {
        SCOPED_TRACE(language);
        // Lives until the end of this pass; destroying a QTranslator also takes it out of the
        // application, so languages do not pile up.
        const std::unique_ptr<QTranslator> installed(vorna::AppLanguage::install(app, QLatin1String(language)));
        int panels = 0;
        render(folder(), language, [&](const std::string& file, QWidget& view) {
            if (qobject_cast<DayPanelView*>(&view) == nullptr) return;
            ++panels;
            SCOPED_TRACE(file);
            const auto* list = view.findChild<DayList*>();
            // A fatal failure here leaves only this callback, and the renderer goes on to the next
            // picture.
            ASSERT_NE(list, nullptr);
            // The rows the day holds, each a row of the list.
            const vorna::DayPlan::Day plan = current->dayPlan();
            // The list is cut short from overdueCap on, that number included; below it every
            // overdue reminder has a row.
            const std::size_t overdue = plan.overdue.size() < DayList::overdueCap ? plan.overdue.size()
                                                                                  : DayList::overdueShown;
            // All-day and timed events share one kind of row, so their numbers are added.
            EXPECT_EQ(list->eventRows().size(), plan.allDay.size() + plan.timed.size());
            EXPECT_EQ(list->overdueRows().size(), overdue);
            EXPECT_EQ(list->reminderRows().size(), plan.reminders.size());
            // What the picture shows of the list: its scroll area's viewport, inside the window.
            const QWidget* viewport = list->parentWidget();
            const QWidget* window = view.window();
            // Both rectangles are in window coordinates and `&` intersects them, so a part of the
            // viewport that lies beyond the window's edge does not count as shown.
            const QRect shown = QRect(viewport->mapTo(window, QPoint(0, 0)), viewport->size()) & window->rect();
            // A list taller than the model's limit scrolls, as in the live panel; any other is shown whole.
            if (list->height() > viewport->height()) {
                // The viewport's parent is the scroll area, whose height must be the limit with
                // its fraction cut off, as with 300.7 becoming 300.
                EXPECT_EQ(viewport->parentWidget()->height(), static_cast<int>(current->listLimit()));
                // Some rows of a scrolling list are rightly out of view, so the check that each
                // item is inside does not apply.
                return;
            }
            int items = 0;
            for (const QWidget* item : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Asks whether the item is hidden within the list, which does not depend on the
                // window being on screen.
                if (!item->isVisibleTo(list)) continue;
                ++items;
                    const QRect placedItem(item->mapTo(window, QPoint(0, 0)), item->size());
                EXPECT_TRUE(shown.contains(placedItem))
                    << item->metaObject()->className() << " " << u8(item->accessibleName()) << " at ("
                    << placedItem.x() << ", " << placedItem.y() << ") " << placedItem.width() << " by "
                    << placedItem.height() << " outside (" << shown.x() << ", " << shown.y() << ") "
                    << shown.width() << " by " << shown.height();
            }
            EXPECT_GT(items, 1);  // the heading and at least one row or the empty day's text
        });
        QApplication::setLayoutDirection(Qt::LeftToRight);
        EXPECT_EQ(panels, 10);
    }
}

TEST_F(ScreenshotModeTest, FilesThatCannotBeWrittenAreNamedAndTheRestAreWritten) {
    // One name taken by a folder: the other twelve are still drawn.
    const fs::path pictures = folder();
    // A folder under the picture's name makes just that one write fail, with no need to change
    // permissions.
    fs::create_directory(pictures / "day-window.png");
    testing::internal::CaptureStderr();
    // The result says whether anything failed, not how often: it is 1 for one lost picture here
    // and again 1 below, where all thirteen are lost.
    EXPECT_EQ(render(pictures, "en"), 1);
    std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaints.find((pictures / "day-window.png").string()), std::string::npos) << complaints;
    EXPECT_EQ(complaints.find("day-panel.png"), std::string::npos) << complaints;
    // Twelve pictures and the folder that stands in place of the thirteenth.
    EXPECT_EQ(folderListing(pictures).size(), 13u);
    EXPECT_TRUE(fs::is_directory(pictures / "day-window.png"));

    // A folder beneath a regular file: every picture is named, and no folder is made.
    std::ofstream(temp / "file") << "x";
    testing::internal::CaptureStderr();
    EXPECT_EQ(render(temp / "file" / "pictures", "en"), 1);
    complaints = testing::internal::GetCapturedStderr();
    for (const std::string& file : allFiles()) {
        // The whole path is looked for, so the message has to say where the file should have gone
        // and not just its name.
        EXPECT_NE(complaints.find((temp / "file" / "pictures" / file).string()), std::string::npos) << file;
    }
    EXPECT_TRUE(fs::is_regular_file(temp / "file"));
}

}  // namespace
