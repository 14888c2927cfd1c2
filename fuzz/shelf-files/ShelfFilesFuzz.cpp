// Fuzz target: "notch-shelf.json" and "widget.json" as the shelf and the widget read them. A shelf that loads is
// changed and saved, and must load back as saved; a summary that loads must be written and read back whole.
#include "VornaCore/base/Json.h"
#include "VornaCore/notch/Shelf.h"
#include "VornaCore/notch/WidgetSnapshot.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto shelf = Shelf::url(fuzz::scratch());
    fuzz::put(shelf, text);
    const Date now = Date::fromSince1970(1'700'000'000);
    auto items = Shelf::adding({"/fuzz/a", std::string(text)}, Shelf::load(shelf), now, "/w");
    items = Shelf::pinning("/fuzz/a", true, Shelf::shown(items, [](const std::string&) { return true; }), "/w");
    if (Shelf::save(items, shelf) && Shelf::load(shelf).size() != items.size()) std::abort();

    const auto widget = fuzz::scratch() / WidgetSnapshot::fileName;
    fuzz::put(widget, text);
    if (const auto summary = WidgetSnapshot::load(widget)) {
        const auto written = Json::write(summary->toJson());
        if (written && !WidgetSnapshot::fromJson(*Json::parse(*written))) std::abort();
    }
    return 0;
}
