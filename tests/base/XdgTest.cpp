// Xdg: the Linux place of the other system's cache and data folders under each XDG_CACHE_HOME setting.
#include "VornaCore/base/Xdg.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using XdgScopedVariable = vorna::test::ScopedVariable;

TEST(Xdg, LinuxPlaceOfEveryFolderUnderEachCacheHome) {
    const XdgScopedVariable data("XDG_DATA_HOME", std::nullopt);
    const std::string home = "/home/someone";
    struct Setting {
        std::optional<std::string> cacheHome;
        std::string cachePlace;  ///< how the cache home comes out
    };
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
    EXPECT_EQ(vorna::Xdg::linuxPlace("~/Library/pnpm/store", "/home/someone/"), "/srv/data/pnpm/store");
    EXPECT_EQ(vorna::Xdg::linuxPlace("~/Library/Caches/pip", "/home/someone/"), "~/.cache/pip");
}

}  // namespace
