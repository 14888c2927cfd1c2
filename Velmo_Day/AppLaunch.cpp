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
    dayPanel.setPanel(PanelController::shared().hooks());
    dayPanel.setOpenSettings([] { DaySettingsWindow::shared().show(); });
    runtime.setShowSettings([&dayPanel] { dayPanel.show(); });

    // Lives as long as the application, which owns it.
    auto* clockWatch = new SystemClockWatch();
    clockWatch->setParent(qApp);
    runtime.setStart([clockWatch, &dayPanel] {
        // The status item reads the model, so the model starts first.
        DayModel::shared().start();
        DayModel::shared().attach(*clockWatch);
        dayPanel.start();
        dayPanel.attach(*clockWatch);
    });

    runtime.didFinishLaunching();
    return std::nullopt;
}
