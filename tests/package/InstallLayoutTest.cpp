// `cmake --install` into a prefix with a space and Cyrillic letters: the bundle, the links, the desktop files,
// their validators, and nothing written outside the prefix.
#include "tests/package/PackageTools.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/process/DesktopEntry.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace vorna::test::package;

/// Every path `cmake --install` reports writing ("-- Installing: …", "-- Up-to-date: …").
std::vector<fs::path> installedPaths(const std::string& output) {
    std::vector<fs::path> paths;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string_view mark : {"-- Installing: ", "-- Up-to-date: "}) {
            if (line.starts_with(mark)) paths.emplace_back(line.substr(mark.size()));
        }
    }
    return paths;
}

TEST(InstallLayout, EverythingLandsBeneathThePrefix) {
    const auto cmake = tool("cmake");
    ASSERT_TRUE(cmake) << "cmake is not on PATH";
    vorna::test::TempFolder temp;
    const fs::path prefix = temp / "inst dir/Велмо";
    const bool applicationsBefore = fs::exists("/Applications");

    const auto installed = runTool(*cmake, {"--install", buildFolder().string(), "--prefix", prefix.string()});
    ASSERT_TRUE(installed.succeeded()) << told(installed);

    const std::vector<fs::path> written = installedPaths(installed.standardOutput);
    EXPECT_GE(written.size(), 7u) << installed.standardOutput;
    for (const fs::path& path : written) {
        EXPECT_TRUE(path.string().starts_with(prefix.string() + "/")) << path << " lies outside the prefix";
    }
    EXPECT_EQ(fs::exists("/Applications"), applicationsBefore);

    const fs::path bundle = prefix / "lib/okrat/Velmo Day.app/Contents";
    const auto plist = vorna::Files::read(bundle / "Info.plist");
    ASSERT_TRUE(plist);
    EXPECT_NE(plist->find("<string>com.okrat.VelmoDay</string>"), std::string::npos);
    EXPECT_EQ(::access((bundle / "MacOS/velmo-day").c_str(), X_OK), 0);
    EXPECT_EQ(::access((prefix / "bin/rureredo").c_str(), X_OK), 0);
    // The program finds the command table's library where the install put it, beneath the same prefix.
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/okrat/rureredo/librureredo-table.so"));
    const auto help = runTool(prefix / "bin/rureredo", {"--help"});
    EXPECT_TRUE(help.succeeded()) << told(help);
    EXPECT_NE(help.standardOutput.find("remote-refusal"), std::string::npos) << help.standardOutput;

    // A relative link, so the bundle and its link move together (a DESTDIR, a package).
    ASSERT_TRUE(fs::is_symlink(prefix / "bin/velmo-day"));
    EXPECT_EQ(fs::read_symlink(prefix / "bin/velmo-day"), "../lib/okrat/Velmo Day.app/Contents/MacOS/velmo-day");
    EXPECT_EQ(fs::canonical(prefix / "bin/velmo-day"), fs::canonical(bundle / "MacOS/velmo-day"));

    // The privileged helper, and its units naming it where it was installed (quoted for the space).
    const fs::path helper = prefix / "libexec/okrat/velmo-brisko-helper";
    EXPECT_EQ(fs::status(helper).permissions(), fs::perms(0755));
    const auto service = vorna::Files::read(prefix / "lib/systemd/system/com.okrat.VelmoVorna.FanHelper.service");
    ASSERT_TRUE(service);
    EXPECT_NE(service->find("\nExecStart=\"" + helper.string() + "\"\n"), std::string::npos) << *service;
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/systemd/system/com.okrat.VelmoVorna.FanHelper.socket"));

    const fs::path desktop = prefix / "share/applications/com.okrat.VelmoDay.desktop";
    const auto entryText = vorna::Files::read(desktop);
    ASSERT_TRUE(entryText);
    const auto entry = vorna::DesktopEntry::parse(*entryText);
    ASSERT_TRUE(entry);
    // The space in the prefix puts the program in quotes; a desktop's reader gets it back whole.
    EXPECT_NE(entryText->find("\nExec=\"" + prefix.string() + "/bin/velmo-day\"\n"), std::string::npos) << *entryText;
    EXPECT_EQ(vorna::DesktopEntry::program(entry->exec), (prefix / "bin/velmo-day").string());
    for (const char* line : {"\nIcon=com.okrat.VelmoDay\n", "\nCategories=Office;Calendar;\n",
                             "\nStartupNotify=false\n", "\nName[ru]=", "\nName[he]=", "\nComment[ru]=",
                             "\nComment[he]="}) {
        EXPECT_NE(entryText->find(line), std::string::npos) << line;
    }

    const fs::path icon = prefix / "share/icons/hicolor/scalable/apps/com.okrat.VelmoDay.svg";
    const auto svg = vorna::Files::read(icon);
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find("<svg"), std::string::npos);
    const fs::path metainfo = prefix / "share/metainfo/com.okrat.VelmoDay.metainfo.xml";
    ASSERT_TRUE(fs::is_regular_file(metainfo));

    if (const auto validate = tool("desktop-file-validate")) {
        const auto checked = runTool(*validate, {desktop.string()});
        EXPECT_TRUE(checked.succeeded() && checked.standardOutput.empty()) << told(checked);
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing: scripts/install-deps installs desktop-file-utils";
    }
    if (const auto appstream = tool("appstreamcli")) {
        const auto checked = runTool(*appstream, {"validate", "--no-net", metainfo.string()});
        EXPECT_TRUE(checked.succeeded()) << told(checked);
    } else {
        std::cout << "appstreamcli is not installed: the metainfo file was not validated\n";
    }
}

}  // namespace
