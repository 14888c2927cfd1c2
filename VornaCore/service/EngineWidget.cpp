// EngineService's widget step: "widget.json" saved when what the widget shows at a glance changes (its level,
// jobs, memory pressure and health band), else once a minute.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/notch/WidgetSnapshot.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace vorna {

namespace {

// Nothing on Linux reads the file between its changes, and its figures move at every sample: a save at every
// tick was two synced writes every 2 s for nobody. The figures a minute old are as good for a glance.
constexpr double widgetEvery = 60;

// The widget colours the health score by band: good from 80, fair from 50, poor below.
constexpr std::int64_t widgetGoodHealth = 80;
constexpr std::int64_t widgetFairHealth = 50;
// How far inside another band a score must lie before the band counts as changed. Under load the score moves
// by a point or two at most samples, and one that wavers on an edge would otherwise be saved at every tick.
constexpr std::int64_t widgetHealthMargin = 3;

int widgetHealthBand(std::int64_t score) {
    return score >= widgetGoodHealth ? 2 : score >= widgetFairHealth ? 1 : 0;
}

/// Whether the health the widget shows has changed since `saved`: it came or went, or the score lies in another
/// band and clear of that band's edges.
bool healthMoved(const std::optional<std::int64_t>& saved, const std::optional<std::int64_t>& now) {
    if (saved.has_value() != now.has_value()) return true;
    if (!now) return false;
    const int band = widgetHealthBand(*now);
    return band != widgetHealthBand(*saved) && widgetHealthBand(*now - widgetHealthMargin) == band &&
           widgetHealthBand(*now + widgetHealthMargin) == band;
}

/// What the widget shows at a glance; a change of any of these is saved at once. The figures beside them
/// (processor, memory, disks, apps) wait for the minute.
bool sameHeadline(const WidgetSnapshot& saved, const WidgetSnapshot& now) {
    return saved.level == now.level && !healthMoved(saved.health, now.health) && saved.pressure == now.pressure &&
           saved.jobs == now.jobs;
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
