// The entry of Velmo Day: the screenshot mode, or the language, the module runtime and the event loop.
#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayModel/SystemClockWatch.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DaySettingsWindow.h"
#include "Velmo_Day/DayPanel/PanelController.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "Velmo_Day/ScreenshotMode.h"
#include "VornaCore/module/ModuleApp.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>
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
    QApplication::setApplicationName(QStringLiteral("Velmo Day"));
    QApplication::setOrganizationName(QStringLiteral("okrat"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Right to left for Hebrew must be in place before the first window exists.
    vorna::AppLanguage::install(app, vorna::AppLanguage::choose(QLocale::system().uiLanguages()));

    ModuleRuntime& runtime = ModuleRuntime::shared();
    runtime.setModule(vorna::ModuleApp::day(runtime.updater().makerHost()));
    runtime.setSymbol("calendar");
    runtime.setHasOtherIcon([] { return true; });

    const auto claimed = runtime.claimInstance();
    if (claimed == SingleInstance::Outcome::reopened) return 0;
    if (claimed == SingleInstance::Outcome::unanswered) {
        std::fprintf(stderr, "velmo-day: a running copy does not answer\n");
        return 1;
    }

    DayPanel& dayPanel = DayPanel::shared();
    dayPanel.setPanel(PanelController::shared().hooks());
    dayPanel.setOpenSettings([] { DaySettingsWindow::shared().show(); });
    runtime.setShowSettings([&dayPanel] { dayPanel.show(); });

    SystemClockWatch clockWatch;
    runtime.setStart([&clockWatch, &dayPanel] {
        // The status item reads the model, so the model starts first.
        DayModel::shared().start();
        DayModel::shared().attach(clockWatch);
        dayPanel.start();
        dayPanel.attach(clockWatch);
    });

    runtime.didFinishLaunching();
    return QApplication::exec();
}
