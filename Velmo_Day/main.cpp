// The entry of Velmo Day: the screenshot mode, or the ordinary start and the event loop.
#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/AppLaunch.h"
#include "Velmo_Day/DesktopSession.h"
#include "Velmo_Day/ScreenshotMode.h"
#include "VornaCore/module/BundleSwap.h"
#include "VornaCore/module/ModuleApp.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

/// The folder after "--render", when the arguments ask for the screenshot mode; empty when no folder follows.
std::optional<const char*> renderFolder(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--render") == 0) return index + 1 < argc ? argv[index + 1] : "";
    }
    return std::nullopt;
}

/// The answer to "--help" or "--version": both are given before a QApplication looks for a display, so they
/// work in a terminal without one.
std::optional<int> answeredWithoutDisplay(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) {
            std::fputs("usage: velmo-day [--render FOLDER]\n"
                       "\n"
                       "Velmo Day shows today's date in the tray and, on a click or Control-Alt-D, a month panel\n"
                       "with the day's events and reminders from the calendars in $XDG_DATA_HOME/calendars.\n"
                       "Started again, it opens the panel of the copy that runs.\n"
                       "\n"
                       "Options:\n"
                       "  --render FOLDER   draws the app's pictures into FOLDER without a display and exits\n"
                       "  -h, --help        shows this help\n"
                       "  --version         prints the version\n",
                       stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[index], "--version") == 0) {
            std::printf("velmo-day %s (build %s)\n", VELMO_DAY_VERSION, VELMO_DAY_BUILD);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = answeredWithoutDisplay(argc, argv)) return *status;
    // Before anything else, and before a QApplication picks its platform: the screenshots need none.
    if (const auto folder = renderFolder(argc, argv)) {
        if (**folder == '\0') {
            std::fputs("velmo-day: --render takes the folder to draw into: velmo-day --render FOLDER\n", stderr);
            return 2;
        }
        // Offscreen and with fonts of its own; the font setup must outlive the application.
        const auto platform = vorna::ScreenshotMode::preparePlatform();
        if (!platform) return 1;
        QApplication app(argc, argv);
        if (!vorna::ScreenshotMode::fixLook()) return 1;
        const QString language = vorna::AppLanguage::choose(QLocale::system().uiLanguages());
        vorna::AppLanguage::install(app, language);
        return vorna::ScreenshotMode::renderScreens(QFile::decodeName(*folder), language);
    }

    // An update cut short (a logout, the out-of-memory killer) may have left its leftovers beside the bundle.
    vorna::BundleSwap::settleAtStart(vorna::ModuleApp::day().name() + ".app");

    if (const auto missing = vorna::DesktopSession::unreachable(argc, argv)) {
        std::fputs(missing->c_str(), stderr);
        return 2;
    }
    QApplication app(argc, argv);
    if (const auto status = AppLaunch::start()) return *status;
    return QApplication::exec();
}
