// Fuzz target: what upsc prints about a UPS, read for the power reading, for the shutdown levels and for the
// output power the meter derives from its report fields.
#include "VornaCore/power/NutClient.h"
#include "VornaCore/power/UPSMeter.h"
#include "VornaCore/power/UPSShutdown.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto variables = vorna::NutClient::parseVariables(text);
    vorna::NutClient::describe({"ups", std::string(text)});
    vorna::UPSShutdown::parse(text);
    const auto fields = vorna::UPSMeter::fields(variables);
    for (const auto& field : fields) static_cast<void>(field.scaled());
    if (const auto reading = vorna::UPSMeter::reading(fields)) static_cast<void>(reading->toJson());
    return 0;
}
