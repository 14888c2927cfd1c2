// Fuzz target: one .ics item read by the calendar store, its series expanded over month-long ranges and its
// reminders' due dates placed.
#include "Velmo_Day/DayStore/IcsItem.h"
#include "Velmo_Day/DayStore/IcsRecurrence.h"
#include "Velmo_Day/DayStore/IcsTime.h"
#include "VornaCore/base/Calendar.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using vorna::Date;

/// The span of a month view with its leading and trailing days.
constexpr double viewSpan = 42 * 86400.0;

const vorna::Calendar& berlin() {
    static const vorna::Calendar calendar("Europe/Berlin", "de_DE");
    return calendar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const IcsItem item = IcsItem::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const vorna::Calendar& calendar = berlin();
    std::vector<IcsRecurrence::Occurrence> occurrences;
    for (const IcsSeries& series : item.series) {
        // The month where the series begins, the month of a clock change, and one far in the future.
        std::vector<Date> starts{Date::fromSince1970(1709251200), Date::fromSince1970(2524608000)};
        if (const auto first = IcsTime::instant(IcsTime::fromNaive(series.earliest, false), calendar)) {
            starts.push_back(*first - 86400.0);
        }
        for (const Date from : starts) IcsRecurrence::append(series, from, from + viewSpan, calendar, occurrences);
    }
    for (const IcsTodo& todo : item.todos) {
        if (todo.due) IcsTime::instant(*todo.due, calendar);
    }
    return 0;
}
