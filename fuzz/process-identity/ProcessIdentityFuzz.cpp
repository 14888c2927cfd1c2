// Fuzz target: what another process controls and the engine reads about it: its command line, its environment,
// its Flatpak instance file and its control group, given the same bytes, read through a fixture /proc as the
// process table and the app identity read them.
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/process/ProcessReading.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

/// Process 1's files as hard links of one, and the desktop entries its facts may name.
struct ProcessTree {
    fs::path root = fuzz::scratch() / "identity";
    fs::path file =
        fuzz::sharedFile(root, "proc/1/cmdline", {"proc/1/environ", "proc/1/cgroup", "proc/1/root/.flatpak-info"});
    AppIdentity identity{roots(), [] { return Date::fromSince1970(4'000'000'000); }};

    AppIdentity::Roots roots() {
        const fs::path folder = root / "data/applications";
        fs::create_directories(folder);
        const auto entry = [&folder](const char* id, const char* exec) {
            fuzz::put(folder / id, std::string("[Desktop Entry]\nType=Application\nName=App\nExec=") + exec + "\n");
        };
        entry("org.mozilla.firefox.desktop", "/usr/bin/flatpak run org.mozilla.firefox @@u %u @@");
        entry("firefox_firefox.desktop", "/snap/bin/firefox %u");
        entry("appimagekit-LM_Studio.desktop", "\"/opt/LM Studio.AppImage\" %U");
        entry("org.gnome.Calculator.desktop", "gnome-calculator");
        return {{root / "data"}, root.string()};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ProcessTree tree;
    static std::uint64_t instance = 0;
    fuzz::put(tree.file, std::string_view(reinterpret_cast<const char*>(data), size));

    const ProcessFolder folder(1, tree.root.string());
    const ProcessFolder::Arguments arguments = folder.arguments();
    folder.cgroupPath();

    // Each input is a new process instance, so the identity reads its facts instead of keeping the last ones.
    ProcessReading reading;
    reading.pid = 1;
    reading.responsiblePid = 1;
    reading.path = arguments.path;
    reading.arguments = arguments.commandLine;
    reading.startTime = ++instance;
    if (const auto app = tree.identity.app(reading)) tree.identity.isMainProcess(reading, app->bundlePath);
    // A program inside an AppImage's mount, whose image only its environment names.
    reading.path = "/tmp/.mount_LMStud/lm-studio";
    reading.startTime = ++instance;
    tree.identity.app(reading, AppIdentity::Claims::own);
    return 0;
}
