// IcsRepeat: the component's RRULE as libical left it: read, dropped with an error in its place, or absent.
#include "Velmo_Day/DayStore/IcsRepeat.h"

#include <string_view>

namespace IcsRepeat {
namespace {

/// libical's parser words its errors "No value for RRULE property. Removing entire property: …" and "Can't
/// parse as RECUR value in RRULE property. Removing entire property: …"; only the words before the value
/// are its own, so only they are read.
bool dropsRule(icalproperty* error) {
    const char* text = icalproperty_get_xlicerror(error);
    if (text == nullptr) return false;
    std::string_view words(text);
    const std::size_t removing = words.find(". Removing entire property");
    if (removing == std::string_view::npos) return false;
    return words.substr(0, removing).ends_with(" RRULE property");
}

}  // namespace

Repeat of(icalcomponent* component) {
    if (icalproperty* property = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq == ICAL_NO_RECURRENCE) return Repeat{Kind::unreadable};
        return Repeat{Kind::rule, rule};
    }
    for (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); error;
         error = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        if (dropsRule(error)) return Repeat{Kind::unreadable};
    }
    return {};
}

}  // namespace IcsRepeat
