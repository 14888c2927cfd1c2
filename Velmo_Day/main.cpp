// The entry of Velmo Day: the screenshot mode, or the ordinary start and the event loop.
#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/AppLaunch.h"
#include "Velmo_Day/ScreenshotMode.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstring>

namespace {

/// The folder after "--render", when the arguments ask for the screenshot mode; "--render" as the last
/// argument is no request.
const char* renderFolder(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--render") == 0) return index + 1 < argc ? argv[index + 1] : nullptr;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, and before a QApplication picks its platform: the screenshots need none.
    if (const char* folder = renderFolder(argc, argv)) {
        // Offscreen and with fonts of its own; the font setup must outlive the application.
        const auto platform = vorna::ScreenshotMode::preparePlatform();
        if (!platform) return 1;
        QApplication app(argc, argv);
        if (!vorna::ScreenshotMode::fixLook()) return 1;
        const QString language = vorna::AppLanguage::choose(QLocale::system().uiLanguages());
        vorna::AppLanguage::install(app, language);
        return vorna::ScreenshotMode::renderScreens(QFile::decodeName(folder), language);
    }

    QApplication app(argc, argv);
    if (const auto status = AppLaunch::start()) return *status;
    return QApplication::exec();
}
