// The fans area: the fans, their settings and the helper's state; setting, resetting and configuring them.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/fans/FanChoices.h"
#include "VornaCore/fans/FanPreset.h"
#include "VornaCore/fans/FanSettings.h"
#include "VornaCore/fans/HeatRule.h"
#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/helper/FanHelperIDs.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/SMC.h"
#include "VornaCore/sampling/Sensors.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

using nlohmann::json;

// Shows the fans and changes them through the privileged helper, with the settings and choices
// kept in the host suite. The show command reads the fans from the SMC, while setting and
// resetting go through FanHelperClient. Those two commands ask the helper first and touch the
// saved choices after it has agreed, so a refusal leaves the choices as they were. Configuring
// changes the saved settings alone and sends nothing to the helper. registerFans connects the
// handlers to their options, whose checks some handlers rely on.
Defaults hostSuite() { return Defaults(std::string(QueueGuardSettings::suite)); }

// The socket is looked up in the suite for each client, so a changed socket setting applies from
// the next command on.
FanHelperClient helperOf(const Defaults& suite) {
    return FanHelperClient({.socket = FanHelperClient::socket(&suite)});
}

// The cast drops the fraction and does not round: 1999.8 becomes "1999 rpm".
std::string rpmText(double rpm) { return std::to_string(static_cast<long long>(rpm)) + " rpm"; }

std::string onOff(bool value) { return value ? "on" : "off"; }

std::string choiceText(const FanChoices::Choice& choice) {
    if (const auto* preset = std::get_if<FanPreset>(&choice)) return std::string(fanPresetName(*preset));
    return rpmText(std::get<double>(choice));
}

std::string settingsText(const FanSettings& settings) {
    char text[160];
    // %g drops trailing zeros, so 50.0 prints as "50" and 72.5 as "72.5". The std::string
    // temporaries live until the call ends, which keeps their c_str pointers valid.
    std::snprintf(text, sizeof text, "boost %g%%, hot from %g °C with %s, restore at launch %s, auto after sleep %s",
                  settings.boostPercent, settings.hotCelsius, std::string(fanPresetName(settings.hotPreset)).c_str(),
                  onOff(settings.restoreAtLaunch).c_str(), onOff(settings.autoAfterSleep).c_str());
    return text;
}

// Gathers the readings first and prints afterwards, so the JSON and the text describe the same
// moment. A helper that does not answer does not stop the fans, settings and choices from being
// shown.
int showFans(const Call& call) {
    const Defaults suite = hostSuite();
    std::vector<FanInfo> fans;
    // If the SMC cannot be opened, the list stays empty: the text says "none readable" and the
    // JSON holds an empty array.
    if (auto smc = SMC::open()) fans = FanInfo::read(*smc);
    const auto settings = FanSettings::load(suite);
    const auto choices = FanChoices::load(suite);
    const auto status = helperOf(suite).status();
    const std::optional<json> helperStatus = status ? Json::parse(*status) : std::nullopt;

    if (call.json) {
        json list = json::array();
        for (const auto& fan : fans) list.push_back(fan.toJson());
        json helper = {{"available", helperStatus.has_value()},
                       {"current", status && FanHelperIDs::isCurrent(*status)}};
        if (helperStatus) {
            helper["status"] = *helperStatus;
        } else {
            helper["error"] = status.error().message;
        }
        return Output::json({{"fans", list}, {"settings", settings.toJson()}, {"choices", FanChoices::toJson(choices)},
                             {"helper", helper}});
    }
    Output::line("Fans:");
    if (fans.empty()) Output::line("  none readable");
    for (const auto& fan : fans) {
        std::string text = "  fan " + std::to_string(fan.id) + ": " + rpmText(fan.rpm);
        // The range is shown when a maximum is known. A manual fan at 1999.8 rpm with limits 1200
        // and 5900 and a target of 2500 reads "fan 0: 1999 rpm (1200 rpm to 5900 rpm), target 2500
        // rpm, manual".
        if (fan.maxRPM > 0) text += " (" + rpmText(fan.minRPM) + " to " + rpmText(fan.maxRPM) + ")";
        if (fan.targetRPM) text += ", target " + rpmText(*fan.targetRPM);
        Output::line(text + (fan.manual ? ", manual" : ", automatic"));
    }
    Output::line("Settings: " + settingsText(settings));
    std::string chosen;
    for (const auto& [fan, choice] : choices) {
        // The separator goes before every entry but the first, giving for example "fan 0 2500 rpm,
        // fan 1 3000 rpm".
        chosen += (chosen.empty() ? "" : ", ") + ("fan " + std::to_string(fan) + " " + choiceText(choice));
    }
    Output::line("Choices: " + (chosen.empty() ? std::string("none") : chosen));
    if (!helperStatus) return Output::line("Helper: " + status.error().message);
    const auto version = Json::get<std::string>(*helperStatus, "version").value_or("?");
    const auto transport = Json::get<std::string>(*helperStatus, "transport");
    std::string held;
    for (const int fan : Json::get<std::vector<int>>(*helperStatus, "held").value_or(std::vector<int>{})) {
        held += (held.empty() ? "" : ", ") + std::to_string(fan);
    }
    return Output::line("Helper: version " + version + (FanHelperIDs::isCurrent(*status) ? " (current)" : " (not the one expected)") +
                        ", " + transport.value_or("no fan controller") +
                        (held.empty() ? ", holding no fan" : ", holding fans " + held));
}

/// The machine's processor temperature now, for the heat rule.
std::optional<double> processorCelsius() {
    // The power reading is replaced by one that yields nothing, since cpuCelsius is the one value
    // taken from the result.
    Sensors::Context context({.powerReading = [] { return std::optional<PowerReading>(); }});
    return Sensors::read(std::nullopt, SensorCounters::now(context), context).cpuCelsius;
}

/// A preset's name, or a speed: a finite number of rpm above 0.
FanChoices::Choice parseChoice(const std::string& text) {
    // Preset names are tried first, so strtod sees only text that names no preset.
    if (const auto preset = fanPresetNamed(text)) return *preset;
    char* end = nullptr;
    const double rpm = std::strtod(text.c_str(), &end);
    // The number must use up the whole text: "2500rpm" stops at the "r" and is refused. Empty text
    // needs its own test, because strtod then stops at the terminator as if all had been read.
    // "inf" and "nan" do parse, so isfinite turns them away. 100000 itself is still accepted,
    // 100001 is not.
    if (text.empty() || *end != '\0' || !std::isfinite(rpm) || !(rpm > 0) || rpm > 100000) {
        throw Output::UsageError("WHAT: auto, boost, max, hot or a speed in rpm, not \"" + text + "\"");
    }
    return rpm;
}

// Parses WHAT before contacting the helper, so a mistyped choice throws with nothing changed. Then
// it finds the fan in the helper's status, works out a target, sends it, and saves the choice
// last.
int setFan(int fan, const std::string& what) {
    const auto choice = parseChoice(what);
    Defaults suite = hostSuite();
    const auto client = helperOf(suite);
    const auto status = client.status();
    if (!status) return Output::fail(status.error().message);
    const auto fans = Json::get<std::vector<FanInfo>>(*Json::parse(*status), "fans").value_or(std::vector<FanInfo>{});
    const FanInfo* info = nullptr;
    // info points into the fans vector, so that vector must stay alive and unchanged until the
    // target is worked out. Should an id appear twice, the later entry wins.
    for (const auto& each : fans) {
        if (each.id == fan) info = &each;
    }
    if (!info) return Output::fail("no fan " + std::to_string(fan));

    // An empty target stands for automatic control and a number for a manual speed. The request to
    // the helper and the closing message both depend on this.
    std::optional<double> target;
    if (const auto* preset = std::get_if<FanPreset>(&choice)) {
        const auto settings = FanSettings::load(suite);
        FanPreset applied = *preset;
        // hot has no speed of its own: the processor temperature and the saved threshold decide
        // which preset is applied now. The temperature is read for this preset alone, so the
        // others skip the sensor reading.
        if (applied == FanPreset::hot) {
            applied = settings.effective(applied, HeatRule::active(false, processorCelsius(), settings.hotCelsius));
        }
        target = FanTarget::of(applied, info->minRPM, info->maxRPM, settings.boostPercent);
    } else {
        // A speed goes on as typed; the fan's minimum and maximum are used for presets.
        target = std::get<double>(choice);
    }
    // A choice of 2500 sends "manual" with 2500. Without a target, "auto" is sent, and the 0
    // merely fills the speed argument.
    const auto reply = target ? client.setFan(fan, "manual", *target) : client.setFan(fan, "auto", 0);
    if (!reply.ok) return Output::fail(reply.message);

    // The whole map is loaded and one entry replaced, so the choices for other fans survive the
    // save.
    auto choices = FanChoices::load(suite);
    // Stores what was asked for, not the speed worked out from it: hot is saved as hot, so it can
    // be resolved again at another temperature.
    choices[fan] = choice;
    // By now the helper has accepted the change, so an error here concerns the saved choice and
    // not the fan's present state.
    if (const auto stored = FanChoices::save(suite, choices); !stored) return Output::fail(stored.error().message);
    // Automatic control needs no heartbeats, so the note about falling back is left to manual
    // speeds.
    if (!target) return Output::line(reply.message);
    return Output::line(reply.message + " (held while the engine service sends heartbeats and applies the choices; "
                                        "otherwise back to automatic after " +
                        std::to_string(static_cast<int>(FanHelperIDs::heartbeatLapse)) + " s)");
}

// The choices are cleared last, after the helper reports that all fans went back. A failed call
// and a partial reset both return earlier and keep the saved choices.
int resetFans() {
    Defaults suite = hostSuite();
    const auto reset = helperOf(suite).resetAll();
    if (!reset) return Output::fail(reset.error().message);
    if (!*reset) return Output::fail("not every fan went back to automatic control");
    if (const auto cleared = FanChoices::save(suite, {}); !cleared) return Output::fail(cleared.error().message);
    return Output::line("Every fan is back under automatic control.");
}

// What the command line asked to change. An empty field means that the option was not given and
// the saved value stays. The preset and the two flags remain text until configure converts them.
struct Changes {
    std::optional<double> boost;
    std::optional<double> hot;
    std::optional<std::string> hotPreset;
    std::optional<std::string> restoreAtLaunch;
    std::optional<std::string> autoAfterSleep;
};

// Refuses bad input before loading anything, then lays the given values over the saved settings
// and writes them back as a whole. With --boost 60 alone, boostPercent becomes 60 and the other
// four settings keep their loaded values.
int configure(const Changes& changes) {
    if (!changes.boost && !changes.hot && !changes.hotPreset && !changes.restoreAtLaunch && !changes.autoAfterSleep) {
        throw Output::UsageError("name at least one setting to change");
    }
    // The ranges let "nan" through, since it compares with nothing.
    if ((changes.boost && !std::isfinite(*changes.boost)) || (changes.hot && !std::isfinite(*changes.hot))) {
        throw Output::UsageError("--boost and --hot take numbers");
    }
    Defaults suite = hostSuite();
    auto settings = FanSettings::load(suite);
    if (changes.boost) settings.boostPercent = *changes.boost;
    if (changes.hot) settings.hotCelsius = *changes.hot;
    // The dereference relies on the option's check, which admits just "boost" and "max". A word
    // added there must also be known to fanPresetNamed.
    if (changes.hotPreset) settings.hotPreset = *fanPresetNamed(*changes.hotPreset);
    // Anything other than "on" would count as off here; the option's check keeps other words out.
    if (changes.restoreAtLaunch) settings.restoreAtLaunch = *changes.restoreAtLaunch == "on";
    if (changes.autoAfterSleep) settings.autoAfterSleep = *changes.autoAfterSleep == "on";
    if (const auto saved = settings.save(suite); !saved) return Output::fail(saved.error().message);
    return Output::line("Fan settings: " + settingsText(settings));
}

}  // namespace

void Areas::registerFans(CommandTable& table) {
    table.add({.path = {"fans"},
               .kind = Kind::read,
               .summary = "The fans as read now, the saved fan settings and choices, and the privileged helper's state.",
               .synopsis = "fans [--json]",
               .setup = [](CLI::App&) -> Handler { return showFans; }});
    table.add({.path = {"fans", "set"},
               .kind = Kind::action,
               .summary = "Sets a fan through the privileged helper to a preset or a speed, and keeps the choice.",
               .synopsis = "fans set FAN WHAT",
               .setup = [](CLI::App& app) -> Handler {
                   // CLI11 keeps a reference to these values and fills them in when it parses,
                   // after setup has returned. They are therefore on the heap, and the handler's
                   // captured pointers keep them alive, so the handler must exist until parsing is
                   // done.
                   auto fan = std::make_shared<int>(0);
                   auto what = std::make_shared<std::string>();
                   // The range bounds the number alone; setFan finds out from the helper's list
                   // whether such a fan exists.
                   app.add_option("FAN", *fan, "The fan's number, from 0.")->required()->check(CLI::Range(0, 255).description(""));
                   app.add_option("WHAT", *what, "auto, boost, max, hot, or a speed in rpm.")->required();
                   return [fan, what](const Call&) { return setFan(*fan, *what); };
               }});
    table.add({.path = {"fans", "reset"},
               .kind = Kind::action,
               .summary = "Gives every fan back to automatic control and forgets the choices.",
               .synopsis = "fans reset",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return resetFans(); }; }});
    table.add({.path = {"fans", "configure"},
               .kind = Kind::action,
               .summary = "Changes the saved fan settings: the boost level, the heat threshold and its preset, and "
                          "the two flags the engine service reads.",
               .synopsis = "fans configure [--boost P] [--hot C] [--hot-preset PRESET] [--restore-at-launch on|off] "
                           "[--auto-after-sleep on|off]",
               .setup = [](CLI::App& app) -> Handler {
                   // Shared for the same reason as the values of "fans set": the options write
                   // into it after setup returns, and the handler owns it from then on.
                   auto changes = std::make_shared<Changes>();
                   // The help text writes the limits out by hand while the check takes them from
                   // FanSettings::boostRange, so a change to the range needs the text changed as
                   // well. The same holds for --hot and hotRange.
                   app.add_option("--boost", changes->boost, "where boost lies between a fan's slowest and fastest, "
                                                             "in percent (30 to 90)")
                       ->type_name("P")
                       ->check(CLI::Range(FanSettings::boostRange.lowest, FanSettings::boostRange.highest).description(""));
                   app.add_option("--hot", changes->hot, "the processor temperature from which the machine is hot, "
                                                         "in °C (60 to 95)")
                       ->type_name("C")
                       ->check(CLI::Range(FanSettings::hotRange.lowest, FanSettings::hotRange.highest).description(""));
                   app.add_option("--hot-preset", changes->hotPreset, "the preset while hot: boost or max")
                       ->type_name("PRESET")
                       ->check(Checks::oneOf({"boost", "max"}));
                   app.add_option("--restore-at-launch", changes->restoreAtLaunch,
                                  "whether the engine service applies the choices again when it starts")
                       ->type_name("on|off")
                       ->check(Checks::oneOf({"on", "off"}));
                   app.add_option("--auto-after-sleep", changes->autoAfterSleep,
                                  "whether the fans go back to automatic control after the machine wakes")
                       ->type_name("on|off")
                       ->check(Checks::oneOf({"on", "off"}));
                   return [changes](const Call&) { return configure(*changes); };
               }});
    // The getter is the same FanHelperClient::socket that helperOf uses, so the value shown for
    // this setting is the path that the fan commands connect to.
    table.addSetting(SettingKey::absolutePath(std::string(FanHelperClient::socketKey),
                                              "The privileged helper's socket (fans, SMART data for other users).",
                                              [](const Defaults& suite) { return FanHelperClient::socket(&suite); }));
}

}  // namespace vorna::cli
