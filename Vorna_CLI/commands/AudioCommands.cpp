// The audio area: the sound server's devices with their defaults, recording apps and mute, choosing a default
// device, and muting an input.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/audio/AudioDevices.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

using nlohmann::json;
using AudioDevices::Direction;

// Answers the `audio` commands by asking the sound server through the program at `pactlPath()`,
// then printing what it reports as text or JSON. The listing takes devices, defaults, inputs in
// use, recording apps and mutes from a single `overview` result, and reads the camera state
// separately. Choosing a default and muting share one pattern: attempt the change, and only when
// it fails look the device up again to word the refusal. The registration at the end binds these
// functions to the command table together with the setting that holds the program's path.
std::string transportWord(std::uint32_t transport) {
    static const std::map<std::uint32_t, std::string> words = {
        {AudioDevice::bluetooth, "Bluetooth"}, {AudioDevice::bluetoothLowEnergy, "Bluetooth LE"},
        {AudioDevice::virtualDevice, "virtual"}, {AudioDevice::aggregate, "combined"},
        {AudioDevice::usb, "USB"},             {AudioDevice::builtIn, "built in"}};
    // A transport outside the table yields an empty word rather than an error, and the listing
    // then leaves that note out.
    const auto word = words.find(transport);
    return word == words.end() ? std::string() : word->second;
}

int overview(const Call& call) {
    // The path is read once and reused, so the failure message names the very program that was
    // asked.
    const std::string pactl = AudioDevices::pactlPath();
    const auto heard = AudioDevices::overview(pactl);
    if (!heard) {
        return Output::fail("the sound server could not be asked: " + pactl +
                            " is missing, failed or no PulseAudio or PipeWire server answers it");
    }
    // The bindings follow the order in which the result's members are declared, not their names,
    // so reordering those members would silently give values of the same type to the wrong name.
    const auto& [devices, output, input, inUse, users, mutes] = *heard;
    const bool camera = AudioDevices::cameraInUse();
    if (call.json) {
        json list = json::array();
        for (const auto& device : devices) {
            json entry = {{"id", device.id},
                          {"name", device.name},
                          {"hasOutput", device.hasOutput},
                          {"hasInput", device.hasInput},
                          {"transport", transportText(device.transport)}};
            // "muted" is written only for devices the server gave a mute state for, so a reader of
            // the JSON can tell an absent key (not known) from false (not muted).
            if (const auto mute = mutes.find(device.id); mute != mutes.end()) entry["muted"] = mute->second;
            list.push_back(std::move(entry));
        }
        json inUseIds = json::array();
        for (const auto& device : inUse) inUseIds.push_back(device.id);
        json answer = {{"devices", list}, {"inputsInUse", inUseIds}, {"microphoneUsers", users}, {"cameraInUse", camera}};
        // A default the server did not name is left out of the answer instead of being written as
        // null or 0.
        if (output) answer["output"] = *output;
        if (input) answer["input"] = *input;
        return Output::json(answer);
    }
    if (devices.empty()) Output::line("No audio devices: the sound server lists none.");
    // The devices are walked twice, once per direction, so a device with both an output and an
    // input appears under both headings. With no devices both headings are dropped, yet the
    // microphone, recording and camera lines below still print.
    for (const auto direction : {Direction::output, Direction::input}) {
        const bool outputs = direction == Direction::output;
        if (!devices.empty()) Output::line(outputs ? "Outputs:" : "Inputs:");
        for (const auto& device : devices) {
            if (outputs ? !device.hasOutput : !device.hasInput) continue;
            std::vector<std::string> notes;
            if (const auto word = transportWord(device.transport); !word.empty()) notes.push_back(word);
            // The defaults are optional, and an empty optional equals no id, so without a known
            // default no device gets this note. The pass decides which default counts: a headset
            // that is only the default input is marked under "Inputs:" and not under "Outputs:".
            if (device.id == (outputs ? output : input)) notes.push_back("default");
            // The text notes only a mute that is on; an unknown state and an unmuted device look
            // alike here, unlike in the JSON.
            if (const auto mute = mutes.find(device.id); mute != mutes.end() && mute->second) notes.push_back("muted");
            Output::line("  " + std::to_string(device.id) + "  " + device.name +
                         (notes.empty() ? "" : " (" + Output::joined(notes) + ")"));
        }
    }
    std::vector<std::string> inUseNames;
    for (const auto& device : inUse) inUseNames.push_back(device.name);
    Output::line("Microphone in use: " + (inUseNames.empty() ? std::string("no") : Output::joined(inUseNames)));
    Output::line("Recording: " + (users.empty() ? std::string("nobody") : Output::joined(users)));
    return Output::line(std::string("Camera in use: ") + (camera ? "yes" : "no"));
}

// Any word but "input" means output, so this relies on the `oneOf` check at registration having
// refused other words first.
Direction directionNamed(const std::string& name) { return name == "input" ? Direction::input : Direction::output; }

/// What `id` names, for a refusal: a device of the other direction, or none.
std::string refusalFor(std::uint32_t id, Direction wanted, const std::string& pactl) {
    // The list is fetched afresh after the failed change, so the reason reflects the devices as
    // they are now. If the device was unplugged meanwhile, the answer is that no device has the
    // id.
    const auto devices = AudioDevices::all(pactl);
    const auto device = std::find_if(devices.begin(), devices.end(), [id](const AudioDevice& d) { return d.id == id; });
    if (device == devices.end()) return "no audio device has the id " + std::to_string(id);
    // The checks run from the most specific cause to the least: unknown id, wrong direction, and
    // only then a refusal by the server for a device that does fit.
    const bool fits = wanted == Direction::output ? device->hasOutput : device->hasInput;
    if (!fits) return device->name + " is not an " + std::string(wanted == Direction::output ? "output" : "input");
    return "the sound server refused " + device->name;
}

int choose(std::uint32_t id, const std::string& directionName) {
    const std::string pactl = AudioDevices::pactlPath();
    const Direction direction = directionNamed(directionName);
    // The change is tried without checking the id first; an id that is wrong for the direction is
    // explained afterwards by `refusalFor`.
    if (!AudioDevices::choose(id, direction, pactl)) return Output::fail(refusalFor(id, direction, pactl));
    return Output::line("The default " + directionName + " is now " + std::to_string(id) + ".");
}

int mute(std::uint32_t id, const std::string& state) {
    const std::string pactl = AudioDevices::pactlPath();
    if (!AudioDevices::mute(id, state == "on", pactl)) {
        // When the input can be muted, the fault lies in the change itself, so the message says
        // the state did not turn. Otherwise `refusalFor` explains why the id is no usable input.
        return Output::fail(AudioDevices::canMute(id, pactl) ? "the input " + std::to_string(id) + " did not turn " + state
                                                             : refusalFor(id, Direction::input, pactl));
    }
    return Output::line("The input " + std::to_string(id) + " is " + (state == "on" ? "muted." : "not muted."));
}

}  // namespace

void Areas::registerAudio(CommandTable& table) {
    // "audio" is a command in its own right as well as the parent of "choose" and "mute", so it is
    // added with a handler and not as a plain group.
    table.add({.path = {"audio"},
               .kind = Kind::read,
               .summary = "The sound server's outputs and inputs with the defaults and mutes, the microphones in use, "
                          "the apps recording and whether a camera is in use.",
               .synopsis = "audio [--json]",
               .setup = [](CLI::App&) -> Handler { return overview; }});
    table.add({.path = {"audio", "choose"},
               .kind = Kind::action,
               .summary = "Makes a device the default output or input.",
               .synopsis = "audio choose ID DIRECTION",
               .setup = [](CLI::App& app) -> Handler {
                   // CLI11 keeps a reference to the bound variable and fills it while parsing,
                   // after this setup function has returned. The shared pointers, captured by the
                   // handler, keep the values alive until the command runs.
                   auto id = std::make_shared<std::uint32_t>(0);
                   auto direction = std::make_shared<std::string>();
                   app.add_option("ID", *id, "The device's id, as `audio` lists it.")->required();
                   app.add_option("DIRECTION", *direction, "output or input.")
                       ->required()
                       ->check(Checks::oneOf({"output", "input"}));
                   return [id, direction](const Call&) { return choose(*id, *direction); };
               }});
    table.add({.path = {"audio", "mute"},
               .kind = Kind::action,
               .summary = "Mutes or unmutes an input and reads it back.",
               .synopsis = "audio mute ID STATE",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::uint32_t>(0);
                   auto state = std::make_shared<std::string>();
                   app.add_option("ID", *id, "The input's id, as `audio` lists it.")->required();
                   // `mute` compares the state with "on" and takes anything else as off, so this
                   // check is what keeps a mistyped word from unmuting an input.
                   app.add_option("STATE", *state, "on or off.")->required()->check(Checks::oneOf({"on", "off"}));
                   return [id, state](const Call&) { return mute(*id, *state); };
               }});
    // The last argument reads the path in effect through the same `pactlPath` the commands call,
    // so the setting shown and the program run agree.
    table.addSetting(SettingKey::absolutePath(std::string(AudioDevices::pactlKey),
                                             "The pactl program that lists and sets the sound server's devices.",
                                             [](const Defaults& suite) { return AudioDevices::pactlPath(suite); }));
}

}  // namespace vorna::cli
