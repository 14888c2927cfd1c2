// Fuzz target: an app bundle's property list, read as the self-updater, the module runtime and the listing of
// installed apps read it, and its nested dictionary as the clean-up reads a simulator image's properties.
#include "VornaCore/base/AppUpdates.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/module/SelfUpdate.h"
#include "VornaCore/uninstall/InstalledApps.h"
#include "VornaCore/uninstall/LeftoverSearch.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

std::filesystem::path hostBundle() {
    const std::filesystem::path bundle = vorna::fuzz::scratch() / "Velmo Brisko.app";
    std::filesystem::create_directories(bundle / "Contents");
    return bundle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    if (const auto dictionary = vorna::InfoPlist::parse(xml)) {
        const auto version = vorna::InfoPlist::string(*dictionary, "CFBundleShortVersionString");
        const auto build = vorna::InfoPlist::string(*dictionary, "CFBundleVersion");
        vorna::AppUpdates::isNewer(version.value_or(""), build.value_or(""));
    }
    if (const auto properties = vorna::InfoPlist::parseNested(xml, "MobileAssetProperties")) {
        (void)vorna::InfoPlist::string(*properties, "Build");
    }
    static const std::filesystem::path bundle = hostBundle();
    vorna::fuzz::put(bundle / "Contents/Info.plist", xml);
    vorna::SelfUpdate::brisko(bundle);
    (void)vorna::Uninstall::readApp(bundle.string(), {});
    (void)vorna::Uninstall::bundleName(bundle.string());
    return 0;
}
