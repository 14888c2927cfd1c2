// EngineService's widget step: "widget.json" saved when what the widget leads with changes, else once a minute.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/notch/WidgetSnapshot.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace vorna {

namespace {

// Nothing on Linux reads the file between its changes, and its figures move at every sample: a save at every
// tick was two synced writes every 2 s for nobody. The figures a minute old are as good for a glance.
constexpr double widgetEvery = 60;

/// What the widget leads with; a change of any of these is saved at once.
bool sameHeadline(const WidgetSnapshot& a, const WidgetSnapshot& b) {
    return a.level == b.level && a.health == b.health && a.pressure == b.pressure && a.jobs == b.jobs;
}

}  // namespace

struct EngineService::LastWidget {
    std::filesystem::path file;
    WidgetSnapshot summary;
    Date saved;
};

void EngineService::widget(const VornaSnapshot& snapshot, const Defaults& suite, Date now) {
    const auto file = WidgetSnapshot::url(WidgetSnapshot::appGroup(suite), options_.dataHome);
    if (!file) return;
    WidgetSnapshot summary(snapshot);
    if (lastWidget_ && lastWidget_->file == *file && sameHeadline(lastWidget_->summary, summary) &&
        now - lastWidget_->saved < widgetEvery && lastWidget_->saved <= now) {
        return;
    }
    if (const auto saved = summary.save(*file); !saved) {
        lastWidget_.reset();
        sayOnce("widget", "widget.json not written: " + saved.error().message);
        return;
    }
    clear("widget");
    lastWidget_ = std::make_shared<LastWidget>(LastWidget{*file, std::move(summary), now});
}

}  // namespace vorna
