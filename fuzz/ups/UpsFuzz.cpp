// Fuzz target: what upsc prints about a UPS, read for the power reading and for the shutdown levels.
#include "VornaCore/power/NutClient.h"
#include "VornaCore/power/UPSShutdown.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vorna::NutClient::parseVariables(text);
    vorna::NutClient::describe({"ups", std::string(text)});
    vorna::UPSShutdown::parse(text);
    return 0;
}
