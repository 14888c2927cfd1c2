// The power area: the machine's main power source and the output power its UPS reports.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/UPSCache.h"
#include "VornaCore/power/UPSMeter.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string levels(const std::optional<UPSShutdown>& shutdown) {
    std::vector<std::string> parts;
    if (shutdown && shutdown->percent) parts.push_back("at " + std::to_string(*shutdown->percent) + "%");
    if (shutdown && shutdown->minutesLeft) {
        parts.push_back("at " + std::to_string(*shutdown->minutesLeft) + " minutes left");
    }
    if (shutdown && shutdown->afterMinutes) {
        parts.push_back("after " + std::to_string(*shutdown->afterMinutes) + " minutes on battery");
    }
    if (parts.empty()) return "none";
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

int power(const Call& call) {
    // A cache of this run's own: the one read of upsd is waited for, where a long-lived process would not.
    UPSCache cache;
    PowerOptions options;
    options.upsCache = &cache;
    PowerReading::current(options);
    cache.wait();
    const auto reading = PowerReading::current(options);
    if (call.json) return Output::json(reading ? reading->toJson() : nlohmann::json());
    if (!reading) return Output::line("This machine has neither a battery nor a UPS.");
    const bool ups = reading->kind == PowerReading::Kind::ups;
    Output::line(std::string("Kind:          ") + (ups ? "UPS" : "internal battery"));
    if (!reading->name.empty()) Output::line("Name:          " + reading->name);
    Output::line("Charge:        " + std::to_string(reading->percent) + "%");
    Output::line("On battery:    " + yesNo(reading->onBattery));
    Output::line("Charging:      " + yesNo(reading->charging));
    if (reading->minutesLeft) Output::line("Minutes left:  " + std::to_string(*reading->minutesLeft));
    if (ups) Output::line("Shuts down:    " + levels(reading->shutdown));
    return 0;
}

int meter(const Call& call) {
    const auto reading = UPSMeter::read();
    if (call.json) return Output::json(reading ? reading->toJson() : nlohmann::json());
    if (!reading) return Output::line("No UPS reports its output power.");
    Output::line("Output:  " + oneDecimal(reading->watts) + " W, " +
                 (reading->measured ? "measured" : "estimated from load and rating"));
    if (reading->percentLoad) Output::line("Load:    " + std::to_string(*reading->percentLoad) + "%");
    if (reading->ratedWatts) Output::line("Rating:  " + std::to_string(*reading->ratedWatts) + " W");
    return 0;
}

}  // namespace

void Areas::registerPower(CommandTable& table) {
    table.add({.path = {"power"},
               .kind = Kind::read,
               .summary = "The machine's main power source, a UPS that NUT serves or else the internal battery: "
                          "charge, mains or battery, charging, minutes left and the UPS's shut-down levels.",
               .synopsis = "power [--json]",
               .setup = [](CLI::App&) -> Handler { return power; }});
    table.add({.path = {"power", "meter"},
               .kind = Kind::read,
               .summary = "The output power of the first UPS that reports it: watts, measured or estimated from "
                          "its load and rating.",
               .synopsis = "power meter [--json]",
               .setup = [](CLI::App&) -> Handler { return meter; }});
}

}  // namespace vorna::cli
