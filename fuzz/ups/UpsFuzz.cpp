// Fuzz target: what upsd sends back on NUT's network protocol, read line by line as the client reads it into the
// replies to "LIST UPS" and "LIST VAR", then into the power reading, the shutdown levels and the meter's output
// power; and the same bytes as upsmon.conf, for the server it names.
#include "VornaCore/power/NutClient.h"
#include "VornaCore/power/NutProtocol.h"
#include "VornaCore/power/NutServer.h"
#include "VornaCore/power/UPSMeter.h"
#include "VornaCore/power/UPSShutdown.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static_cast<void>(vorna::NutServer::fromMonitor(text));
    auto list = vorna::NutProtocol::ListReply::ups();
    auto variables = vorna::NutProtocol::ListReply::variables("ups");
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        list.feed(line);
        variables.feed(line);
    }
    static_cast<void>(list.upsNames());
    const vorna::NutClient::Ups ups{"ups", variables.variableMap()};
    static_cast<void>(vorna::PowerReading::from(vorna::NutClient::describe(ups)));
    static_cast<void>(vorna::UPSShutdown::parse(ups.variables));
    const auto fields = vorna::UPSMeter::fields(ups.variables);
    for (const auto& field : fields) static_cast<void>(field.scaled());
    if (const auto reading = vorna::UPSMeter::reading(fields)) static_cast<void>(reading->toJson());
    return 0;
}
