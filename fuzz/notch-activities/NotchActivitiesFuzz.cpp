// Fuzz target: "notch-activities.json" as every process of the family reads it, and a start over it, which
// must replace whatever the file held with a list that decodes.
#include "VornaCore/notch/NotchActivities.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const auto file = NotchActivities::url(fuzz::scratch());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::put(file, text);
    const Date now = Date::fromSince1970(1'700'000'000);
    (void)NotchActivities::current(now, file);
    const std::string owned(text);
    (void)NotchActivities::update("a1", owned, owned, 50, NotchActivities::life(text), now, file);
    (void)NotchActivities::start(owned, "Fuzz", {}, {}, {}, now, file);
    if (NotchActivities::current(now, file).empty()) std::abort();
    return 0;
}
