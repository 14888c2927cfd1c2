// Fuzz target: "user-dirs.dirs" as xdg-user-dirs writes it, read for the user's desktop, documents, download and
// pictures folders.
#include "VornaCore/base/Xdg.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

const std::filesystem::path& userDirsConfig() {
    static const std::filesystem::path folder = [] {
        auto path = vorna::fuzz::scratch() / "config";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorna::fuzz::put(userDirsConfig() / "user-dirs.dirs", std::string_view(reinterpret_cast<const char*>(data), size));
    vorna::Xdg::userDirs("/home/owner", userDirsConfig());
    vorna::Xdg::userDirs("/", userDirsConfig());
    return 0;
}
