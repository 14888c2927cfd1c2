// AppLaunch: the steps of an ordinary start of Velmo Day, from the application object to the running tray date.
#include "Velmo_Day/AppLaunch.h"

#include "Velmo_Day/AppLanguage.h"
#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/SystemClockWatch.h"
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/DaySettingsWindow.h"
#include "Velmo_Day/DayPanel/PanelController.h"
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"
#include "VornaCore/module/ModuleApp.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>

std::optional<int> AppLaunch::start() {
    QApplication::setApplicationName(QStringLiteral("Velmo Day"));
    QApplication::setOrganizationName(QStringLiteral("okrat"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Right to left for Hebrew must be in place before the first window exists.
    vorna::AppLanguage::install(*qApp, vorna::AppLanguage::choose(QLocale::system().uiLanguages()));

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
    // The panel and the settings show the model: asked for before its warm start is over, it starts at once.
    DayPanel::PanelHooks panel = PanelController::shared().hooks();
    panel.show = [show = std::move(panel.show)] {
        DayModel::shared().start();
        show();
    };
    dayPanel.setPanel(std::move(panel));
    dayPanel.setOpenSettings([] {
        DayModel::shared().start();
        DaySettingsWindow::shared().show();
    });
    runtime.setShowSettings([&dayPanel] { dayPanel.show(); });

    // Lives as long as the application, which owns it.
    auto* clockWatch = new SystemClockWatch();
    clockWatch->setParent(qApp);
    runtime.setStart([clockWatch, &dayPanel] {
        // The tray date needs only the clock and the settings, so it shows first. The model's first read parses
        // every calendar item; the store does that on its own thread and the model starts on what it kept.
        dayPanel.start();
        dayPanel.attach(*clockWatch);
        DayModel::shared().attach(*clockWatch);
        DayModel::shared().startWarm();
    });

    runtime.didFinishLaunching();
    return std::nullopt;
}
