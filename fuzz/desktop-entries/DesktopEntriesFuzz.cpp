// Fuzz target: desktop entries and mimeapps.list files, given the same bytes: an entry's name and program as the
// app identity and the login item read them, a Flatpak-style group value, an Exec= line split into the argument
// vector the calendar app is started with, and the default calendar app looked up through the XDG associations.
#include "Velmo_Day/DayPanel/CalendarApps.h"
#include "VornaCore/process/DesktopEntry.h"
#include "fuzz/support/Scratch.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

/// A config folder and a data folder whose mimeapps.list files and one desktop entry are hard links of one file,
/// and a program on the search path that the entry may name.
struct XdgTree {
    fs::path root = fuzz::scratch() / "xdg";
    fs::path file = fuzz::sharedFile(root, "config/mimeapps.list",
                                     {"config/gnome-mimeapps.list", "data/applications/mimeapps.list",
                                      "data/applications/org.example.Zcal.desktop",
                                      "data/applications/org/example-Agenda.desktop"});
    CalendarApps::Roots roots{{root / "config"}, {root / "data"}, {"gnome"}, {root / "bin"}};

    XdgTree() {
        fs::create_directories(root / "bin");
        fuzz::put(root / "bin/zcal", "#!/bin/sh\n");
        ::chmod((root / "bin/zcal").c_str(), 0755);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const XdgTree tree;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto entry = DesktopEntry::parse(text)) {
        DesktopEntry::program(entry->exec);
        CalendarApps::arguments(entry->exec);
    }
    DesktopEntry::value(text, "Desktop Entry", "Hidden");
    DesktopEntry::value(text, "Application", "name");
    DesktopEntry::program(text);
    CalendarApps::arguments(text);

    fuzz::put(tree.file, text);
    CalendarApps::defaultApp(CalendarApps::calendarType, tree.roots);
    return 0;
}
