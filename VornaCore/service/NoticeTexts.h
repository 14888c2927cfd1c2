// NoticeTexts: the title and body of the desktop notification for a power event or an alert.
#pragma once

#include "VornaCore/assessment/AlertWatch.h"

#include <string>

namespace vorna {

struct PowerEvent;

namespace NoticeTexts {

/// One notification, in English.
struct Notice {
    std::string title;
    std::string body;
    bool operator==(const Notice&) const = default;
};

Notice of(const PowerEvent& event);
Notice of(const AlertWatch::Fired& alert);

}  // namespace NoticeTexts
}  // namespace vorna
