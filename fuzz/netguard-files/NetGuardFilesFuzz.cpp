// Fuzz target: the network guard's files as their readers take them, and a captive portal's answer. The first
// byte chooses the reader (its value modulo 8: '0' configuration, '1' status, '2' history, '3' usage, '4'
// command, '5' portal answer, '6' configuration change, '7' VPN drop list), the rest is the file. What decodes
// is written back and must read back the same.
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "fuzz/support/Scratch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

using namespace vorna;

/// Read back from its own written form, a record must equal what was read.
template <class T>
void roundTrip(const T& record) {
    const auto text = Json::write(record.toJson());
    if (!text) std::abort();
    const auto again = Json::parse(*text);
    // When fromJson gives an optional, as it does for the status, a record that no longer decodes
    // comes back empty and unequal to the record, so that aborts too.
    if (!again || T::fromJson(*again) != record) std::abort();
}

// The folder is made on the first call and kept for the life of the process, so every input works
// in the same place. Each case therefore puts its own file before reading it.
const std::filesystem::path& guardFolder() {
    static const std::filesystem::path folder = [] {
        const auto made = NetGuardFiles::directory(fuzz::scratch());
        std::filesystem::create_directories(made);
        return made;
    }();
    return folder;
}

// A fixed time instead of the clock, so an input that aborts does so again when replayed.
const Date fuzzNow = Date::fromSince2001(795348000);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no reader to choose, and size - 1 would wrap to a huge length.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto& folder = guardFolder();
    // Any byte selects a reader, not just the digits: '0' is 48 and gives 0, '7' is 55 and gives
    // 7, and 'a' is 97 and gives 1, the status.
    switch (data[0] % 8) {
    case 0: {
        fuzz::put(folder / NetGuardFiles::configName, text);
        if (const auto config = NetGuardFiles::config(folder)) {
            roundTrip(*config);
            static_cast<void>(config->current(fuzzNow).merged({{"x", "Phone 5G", "usb0", true, false}}));
        }
        break;
    }
    case 1: {
        fuzz::put(folder / NetGuardFiles::statusName, text);
        const auto json = Json::parse(text);
        // The status is decoded straight from the text for the round trip. The file reader, which
        // also takes the time, is then run only to see that it survives.
        if (const auto status = json ? NetGuardStatus::fromJson(*json) : std::nullopt) roundTrip(*status);
        static_cast<void>(NetGuardFiles::status(folder, fuzzNow));
        break;
    }
    case 2:
        fuzz::put(folder / NetGuardFiles::historyName, text);
        for (const auto& entry : NetGuardFiles::history(folder)) roundTrip(entry);
        break;
    case 3:
        fuzz::put(folder / NetGuardFiles::usageName, text);
        for (const auto& [id, usage] : NetGuardFiles::usage(folder)) {
            // A usage read from the file must come back with last unset.
            if (usage.last) std::abort();
            roundTrip(usage);
        }
        break;
    case 4: {
        fuzz::put(folder / NetGuardFiles::commandName, text);
        if (const auto command = NetGuardFiles::take(folder, fuzzNow)) {
            roundTrip(*command);
            static_cast<void>(command->refusal(NetGuardStatus{}));
            static_cast<void>(command->applied(NetGuardConfig()).current(fuzzNow));
        }
        // Taking must remove the file even when its content does not decode, so this check stands
        // outside the if.
        if (std::filesystem::exists(folder / NetGuardFiles::commandName)) std::abort();
        break;
    }
    case 5:
        static_cast<void>(NetGuardProbe::judge(text));
        break;
    case 6: {
        fuzz::put(folder / NetGuardFiles::changeName, text);
        // An enabled configuration with one link gives the change something to act on. Only the
        // resulting configuration is round-tripped.
        NetGuardConfig current;
        current.enabled = true;
        current.links = {{"x", true, false}};
        if (const auto change = NetGuardFiles::takeChange(folder)) {
            if (const auto applied = NetGuardFiles::applied(*change, current)) roundTrip(applied->config);
        }
        if (std::filesystem::exists(folder / NetGuardFiles::changeName)) std::abort();
        break;
    }
    default: {
        // The drop list sits in the parent of the guard's folder, not inside it.
        const auto store = folder.parent_path();
        fuzz::put(store / VPNDrops::fileName, text);
        const auto drops = VPNDrops::read(store);
        for (const auto& drop : drops) {
            roundTrip(drop);
            static_cast<void>(drop.id());
        }
        // A new watch for each input, so nothing from earlier inputs affects the result.
        VPNWatch watch;
        static_cast<void>(watch.update({}, drops, fuzzNow));
        break;
    }
    }
    return 0;
}
