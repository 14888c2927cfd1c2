// Fuzz target: the record of an interrupted bundle swap, read back as the settling at every start reads it
// beside an installed bundle with a folder at the incoming name, and decoded and written again on its own.
#include "VornaCore/base/Json.h"
#include "VornaCore/module/BundleSwap.h"
#include "VornaCore/module/BundleSwapRecord.h"
#include "fuzz/support/Scratch.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const fs::path installed = [] {
        const fs::path root = vorna::fuzz::scratch() / "swap-root";
        fs::create_directories(root);
        ::chmod(root.c_str(), 0700);
        return root / "Fuzzed.app";
    }();
    const fs::path root = installed.parent_path();
    std::error_code ignored;
    fs::create_directories(installed / "Contents", ignored);
    fs::create_directories(vorna::BundleSwap::incomingPath(installed) / "Contents", ignored);
    vorna::fuzz::put(vorna::BundleSwap::recordPath(installed), bytes);

    static_cast<void>(vorna::BundleSwap::settle(root, installed.filename().string()));
    // Whatever the record says, the installed bundle stays.
    if (!fs::is_directory(installed / "Contents")) std::abort();
    fs::remove(vorna::BundleSwap::recordPath(installed), ignored);

    if (const auto json = vorna::Json::parse(bytes)) {
        if (const auto record = vorna::BundleSwapRecord::Record::fromJson(*json)) {
            if (vorna::BundleSwapRecord::Record::fromJson(record->toJson()) != record) std::abort();
        }
    }
    return 0;
}
