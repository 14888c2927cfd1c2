// Xdg: the Linux place of the other system's cache and data folders under each XDG_CACHE_HOME setting.
#include "VornaCore/base/Xdg.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <optional>
#include <string>
#include <vector>

namespace {

using XdgScopedVariable = vorna::test::ScopedVariable;

// Checks two parts of Xdg: linuxPlace, which turns a macOS folder into its Linux place, and
// userDirs, which reads the user's named folders from user-dirs.dirs. The first depends on
// environment variables, so each test sets or unsets both of them rather than relying on the
// machine's. The second gets a temporary config folder per case and falls back to the English
// names folder by folder.
TEST(Xdg, LinuxPlaceOfEveryFolderUnderEachCacheHome) {
    const XdgScopedVariable data("XDG_DATA_HOME", std::nullopt);
    const std::string home = "/home/someone";
    struct Setting {
        std::optional<std::string> cacheHome;
        std::string cachePlace;  ///< how the cache home comes out
    };
    // A cache home below the user's home is shortened to "~", one elsewhere stays absolute, and a
    // relative one is ignored in favour of the default.
    const std::vector<Setting> settings = {
        {std::nullopt, "~/.cache"},
        {"/home/someone/cache-here", "~/cache-here"},
        {"/var/cache/someone", "/var/cache/someone"},
        {"relative/cache", "~/.cache"},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.cacheHome.value_or("unset"));
        const XdgScopedVariable cache("XDG_CACHE_HOME", setting.cacheHome);
        const std::string& c = setting.cachePlace;
        // The mapping is more than a swapped prefix: "Yarn" becomes "yarn", and CocoaPods has no
        // place although it lies in Library/Caches. An absent value means the folder has no Linux
        // counterpart.
        const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
            {"~/Library/Caches", c},
            {"~/Library/Caches/Homebrew", c + "/Homebrew"},
            {"~/Library/Caches/pip", c + "/pip"},
            {"~/Library/Caches/Yarn", c + "/yarn"},
            {"~/Library/Caches/go-build", c + "/go-build"},
            {"~/Library/Caches/org.swift.swiftpm", c + "/org.swift.swiftpm"},
            {"~/.cache/huggingface", c + "/huggingface"},
            {"~/Library/pnpm/store", "~/.local/share/pnpm/store"},
            {"~/.Trash", "~/.local/share/Trash"},
            {"~/Library/Developer/Xcode/DerivedData", std::nullopt},
            {"~/Library/Caches/CocoaPods", std::nullopt},
            {"~/.npm/_cacache", std::nullopt},
        };
        for (const auto& [folder, place] : rows) {
            EXPECT_EQ(vorna::Xdg::linuxPlace(folder, home), place) << folder;
        }
    }
}

TEST(Xdg, DataPlacesFollowXdgDataHome) {
    const XdgScopedVariable cache("XDG_CACHE_HOME", std::nullopt);
    const XdgScopedVariable data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(vorna::Xdg::linuxPlace("~/.Trash", "/home/someone"), "/srv/data/Trash");
    // A home with a trailing "/" gives the same kind of result as one without.
    EXPECT_EQ(vorna::Xdg::linuxPlace("~/Library/pnpm/store", "/home/someone/"), "/srv/data/pnpm/store");
    EXPECT_EQ(vorna::Xdg::linuxPlace("~/Library/Caches/pip", "/home/someone/"), "~/.cache/pip");
}

struct UserDirsCase {
    std::string name;
    std::optional<std::string> file;  ///< absent: no file
    // The cases list the folders in the order desktop, documents, downloads, pictures.
    vorna::Xdg::UserDirs expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UserDirsCase; a failing case then shows its name instead of raw bytes.
void PrintTo(const UserDirsCase& userDirsCase, std::ostream* out) { *out << userDirsCase.name; }

class XdgUserDirs : public testing::TestWithParam<UserDirsCase> {};

TEST_P(XdgUserDirs, ReadsTheFileXdgUserDirsWrites) {
    const auto& [name, file, expected] = GetParam();
    vorna::test::TempFolder config;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // userDirs reads it. Binary mode keeps the "\r\n" and zero bytes as given.
    if (file) std::ofstream(config.path() / "user-dirs.dirs", std::ios::binary) << *file;
    EXPECT_EQ(vorna::Xdg::userDirs("/home/ann", config.path()), expected);
}

const std::string userDirsHome = "/home/ann";
// Must stay below userDirsHome: within a file such constants are initialized in the order of their
// definitions.
const vorna::Xdg::UserDirs userDirsEnglish = vorna::Xdg::UserDirs::english(userDirsHome);

INSTANTIATE_TEST_SUITE_P(
    Cases, XdgUserDirs,
    testing::Values(
        UserDirsCase{"missing file", std::nullopt, userDirsEnglish},
        UserDirsCase{"Russian desktop",
                     "# This file is written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438\"\n"
                     "XDG_TEMPLATES_DIR=\"$HOME/\u0428\u0430\u0431\u043b\u043e\u043d\u044b\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b\"\n",
                     {"/home/ann/\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b",
                      "/home/ann/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b",
                      "/home/ann/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438", "/home/ann/Pictures"}},
        UserDirsCase{"escapes and an absolute value",
                     "  XDG_DESKTOP_DIR=\"$HOME/a \\\"q\\\" \\\\ \\$x/\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\r\n",
                     {"/home/ann/a \"q\" \\ $x", "/srv/docs", "/home/ann/Downloads", "/home/ann/Pictures"}},
        UserDirsCase{"pictures", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
                     {"/home/ann/Desktop", "/home/ann/Documents", "/home/ann/Downloads", "/home/ann/Bilder"}},
        UserDirsCase{"the home folder means not set",
                     "XDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"/home/ann\"\n", userDirsEnglish},
        UserDirsCase{"bad values",
                     "XDG_DESKTOP_DIR=Desktop\nXDG_DOCUMENTS_DIR=\"relative\"\nXDG_DOWNLOAD_DIR=\"$HOME/$USER\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOMEWARD\"\nXDG_DESKTOP_DIR=\"$HOME/x\\n\"\n",
                     userDirsEnglish},
        UserDirsCase{"garbage and binary", std::string("\x01\x02=\0XDG_DESKTOP_DIR=\"$HOME/\0x\"\n\xff\xfe===\n\"\"\n", 40),
                     userDirsEnglish},
        UserDirsCase{"enormous", "XDG_DESKTOP_DIR=\"$HOME/Big\"\n" + std::string(200000, '#'), userDirsEnglish}));

}  // namespace
