// AgendaEvent: one occurrence of a calendar event, as a plain value the calendar model reads.
#pragma once

#include "VornaCore/base/Date.h"

#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct AgendaEvent {
    std::string id;      ///< unique per occurrence: the store's event id, ":" and the start in whole seconds
    std::string title;   ///< empty when the store has none
    Date start;
    Date end;
    bool allDay = false;
    double red = 0.5;    ///< the calendar's colour as sRGB fractions; 0.5 each when it has none
    double green = 0.5;
    double blue = 0.5;
    std::vector<std::string> texts;  ///< where a link may stand: the event's address, location, notes
    bool declined = false;           ///< the user declined it
    bool tentative = false;          ///< the user answered pending or tentative

    /// The first video-meeting link in `texts` (MeetingLinks::first with the default hosts); computed
    /// on every call, so it follows changes of `texts`.
    std::optional<std::string> link() const;

    bool operator==(const AgendaEvent&) const = default;
};

}  // namespace vorna
