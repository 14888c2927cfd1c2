// ScreenshotMode: "--render FOLDER" draws the product's pictures from the sample data into PNG files.
#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class DayModel;
class DayPanel;
class DaySettings;
class ModuleRuntime;
class QTemporaryDir;
class QWidget;

/// The screenshots of the panel, the settings and the tray date in the interface language, drawn from the
/// built-in sample data without touching the user's calendars. They come out the same on every machine:
/// Qt's offscreen platform, the Fusion style with its light palette, and DejaVu Sans as the only font,
/// every picture at 2 device pixels per point.
namespace vorna::ScreenshotMode {

/// The pictures, in the order they are drawn.
inline constexpr std::array<const char*, 13> files = {
    "day-panel.png",
    "day-panel-weeks-undated.png",
    "day-entry-reminder.png",
    "day-entry-event.png",
    "day-entry-event-night.png",
    "day-entry-problem.png",
    "day-other-day-empty.png",
    "day-no-access.png",
    "day-compact.png",
    "day-compact-entry-event.png",
    "day-window.png",
    "day-menubar-light.png",
    "day-menubar-dark.png",
};

/// The fonts, where fonts-dejavu-core puts them.
inline constexpr const char* regularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* boldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

/// Call before the QApplication exists: selects the offscreen platform, drops the environment's platform
/// theme, scale and font density, and points fontconfig at a configuration that knows no font of the
/// machine. The returned folder holds that configuration and must outlive the application; absent (with
/// a message on standard error) when it cannot be written.
std::unique_ptr<QTemporaryDir> preparePlatform();

/// Call right after the QApplication exists: the Fusion style, its light palette and DejaVu Sans at 13 points
/// as the application font. False, with a message on standard error, when the fonts cannot be loaded.
bool fixLook();

/// What a run works on; tests pass their own.
struct Setup {
    /// Empty means the shared instances (`DayModel::shared()` and so on); only the model's sample data is
    /// drawn, and the settings' compact and week-number choices are left as they were found.
    std::function<DayModel&()> model;
    std::function<DaySettings&()> settings;
    std::function<DayPanel&()> panel;
    std::function<ModuleRuntime&()> runtime;
    /// How long the event loop runs before each picture is taken, so that every deferred refresh and
    /// layout has happened.
    std::chrono::milliseconds pause{400};
    /// Told about each view once it is laid out, just before it is drawn.
    std::function<void(const QString& file, QWidget& view)> drawn;
};

/// Draws all pictures of `language` ("ru", "he", anything else English) into the existing `folder`, in the
/// order of `files`, replacing files of those names. The folder is never created. Each file that cannot be
/// written is named on standard error and the rest are drawn all the same; returns 0 when every file was
/// written, else 1.
int renderScreens(const QString& folder, const QString& language, const Setup& setup = {});

}  // namespace vorna::ScreenshotMode
