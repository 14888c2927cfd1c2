// Fuzz target: a menu-bar profile and a menu-bar trigger read from JSON text, as the family's apps read the
// records they keep: reading never throws, a refusal always says why, and what reads is written back whole.
#include "VornaCore/base/Json.h"
#include "VornaCore/menubar/MenuBarProfile.h"
#include "VornaCore/menubar/MenuBarTrigger.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
void roundTrip(std::string_view text) {
    const auto read = Record::decode(text);
    if (!read) {
        if (read.error().message.empty()) std::abort();
        return;
    }
    const auto written = vorna::Json::write(read->toJson());
    if (!written) std::abort();
    const auto again = Record::decode(*written);
    if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<vorna::MenuBarProfile>(text);
    roundTrip<vorna::MenuBarTrigger>(text);
    if (const auto json = vorna::Json::parse(text)) {
        if (const auto condition = vorna::MenuBarTrigger::readCondition(*json)) {
            const auto back = vorna::MenuBarTrigger::readCondition(vorna::MenuBarTrigger::encodeCondition(*condition));
            if (!back || *back != *condition) std::abort();
        }
    }
    return 0;
}
