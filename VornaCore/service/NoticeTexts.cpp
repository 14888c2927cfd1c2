// NoticeTexts: the English texts of power events and alerts for the desktop's notifications.
#include "VornaCore/service/NoticeTexts.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/drives/DiskVerdict.h"
#include "VornaCore/power/PowerEvent.h"

#include <nlohmann/json.hpp>

namespace vorna::NoticeTexts {

namespace {

// Whole percent with a space before the sign: 15 gives "15 %".
std::string percentText(std::int64_t percent) { return std::to_string(percent) + " %"; }

// Carries its own leading comma and space so that it joins straight on to the percentage: 12
// minutes gives ", about 12 min left". Without an estimate it is empty and the sentence simply
// closes.
std::string minutesLeft(const PowerEvent& event) {
    return event.minutesLeft ? ", about " + std::to_string(*event.minutesLeft) + " min left" : "";
}

}  // namespace

Notice of(const PowerEvent& event) {
    switch (event.kind) {
        case PowerEvent::Kind::lost:
            return {"Power lost", "The UPS runs on its battery: " + percentText(event.percent) + minutesLeft(event) + "."};
        case PowerEvent::Kind::low:
            return {"UPS battery low", "The UPS battery is at " + percentText(event.percent) + minutesLeft(event) +
                                           ". Save your work."};
        case PowerEvent::Kind::shutdown: {
            std::string body = "The UPS battery is at " + percentText(event.percent);
            // Optional clause: without a configured percentage the text goes from the charge
            // straight to the advice to save.
            if (event.shutdownPercent) body += "; the machine shuts down at " + percentText(*event.shutdownPercent);
            return {"The machine shuts down soon", body + ". Save your work now."};
        }
        case PowerEvent::Kind::back:
            // Uses the lowest charge of the outage, not the current one in `percent`.
            return {"Power is back", "Mains power returned; the UPS battery went down to " + percentText(event.lowest) + "."};
        case PowerEvent::Kind::wasOut: {
            std::string body = "The power was out from " + Json::isoText(event.since);
            // Without an end the sentence names only when the outage began.
            if (event.until) body += " to " + Json::isoText(*event.until);
            return {"The power was out", body + "; the UPS battery went down to " + percentText(event.lowest) + "."};
        }
        case PowerEvent::Kind::batteryLow:
            return {"Battery low", "The machine's battery is at " + percentText(event.percent) + ". Connect the charger."};
    }
    // Reached only when `kind` holds a value that no case above names, so every path returns a
    // notice.
    return {"Power", "A power event."};
}

Notice of(const AlertWatch::Fired& alert) {
    switch (alert.rule) {
        case AlertRule::cpuBusy: return {"Processor busy", "Processor use is at " + alert.detail + "."};
        case AlertRule::memoryPressure: return {"Memory pressure", "Memory pressure is " + alert.detail + "."};
        case AlertRule::hot: return {"Processor hot", "The processor is at " + alert.detail + "."};
        case AlertRule::batteryLow: return {"Battery low", "The machine's battery is at " + alert.detail + "."};
        // The detail is the whole body here, so it must read as a complete text by itself; most of
        // the others set it into a sentence.
        case AlertRule::deviceBattery: return {"Device battery low", alert.detail};
        case AlertRule::offline: return {"Offline", "No answer from " + alert.detail + "."};
        case AlertRule::drive: {
            std::string body = alert.detail;
            // The level follows the detail after a colon; without a level the detail stands alone.
            if (alert.diskLevel) body += ": " + std::string(diskLevelName(*alert.diskLevel));
            return {"Drive health", body};
        }
    }
    // As above for an unnamed rule: the detail is still shown, under a general title.
    return {"Alert", alert.detail};
}

}  // namespace vorna::NoticeTexts
