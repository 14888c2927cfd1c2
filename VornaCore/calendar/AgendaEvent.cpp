// AgendaEvent: the meeting link of an event.
#include "VornaCore/calendar/AgendaEvent.h"

#include "VornaCore/calendar/MeetingLinks.h"

namespace vorna {

std::optional<std::string> AgendaEvent::link() const { return MeetingLinks::first(texts); }

}  // namespace vorna
