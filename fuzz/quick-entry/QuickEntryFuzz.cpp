// Fuzz target: a typed quick entry, read for its time and made into reminder and event drafts.
#include "VornaCore/base/Calendar.h"
#include "VornaCore/calendar/QuickEntry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

using namespace vorna;

bool validClock(const std::optional<QuickEntry::Clock>& clock) {
    return !clock || (clock->hour >= 0 && clock->hour < 24 && clock->minute >= 0 && clock->minute < 60);
}

/// Zones whose clocks jump at awkward hours, on the days they do: Havana skips midnight, New York repeats 1 am.
struct Setting {
    Calendar calendar;
    Date day;
};

const std::vector<Setting>& settings() {
    static const std::vector<Setting> all{
        {Calendar("America/Havana", "en_US"), Date::fromSince1970(1710043200)},    // 2024-03-10 04:00 UTC
        {Calendar("America/New_York", "en_US"), Date::fromSince1970(1730613600)},  // 2024-11-03 06:00 UTC
        {Calendar("Asia/Jerusalem", "he_IL"), Date::fromSince1970(1711663200)},    // 2024-03-28 22:00 UTC
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QuickEntry::Parsed parsed = QuickEntry::parse(text);
    if ((parsed.end && !parsed.start) || !validClock(parsed.start) || !validClock(parsed.end)) std::abort();

    for (const Setting& setting : settings()) {
        for (const QuickEntry::Kind kind : QuickEntry::allKinds) {
            const auto result = QuickEntry::draft(text, kind, setting.day, true, setting.calendar);
            if (const auto* draft = std::get_if<QuickEntry::Draft>(&result)) {
                const auto* event = std::get_if<QuickEntry::EventDraft>(draft);
                if (event && event->end < event->start) std::abort();
            }
        }
    }
    QuickEntry::draft(text, QuickEntry::Kind::event, std::nullopt, true, settings().front().calendar);
    return 0;
}
