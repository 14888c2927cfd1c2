// The Debian package cpack makes from this build: its name, its files under /usr, its dependencies, and the
// desktop entry it carries.
#include "tests/package/PackageTools.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/process/DesktopEntry.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace vorna::test::package;

/// The paths of `dpkg-deb -c`'s listing ("drwxr-xr-x root/root 0 date time ./usr/bin/"), links as
/// "path -> target", folders without their final "/".
std::set<std::string> listedPaths(const std::string& listing) {
    std::set<std::string> paths;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The match starts at the space, so adding 2 passes the space and the dot: " ./usr/bin/"
        // leaves "/usr/bin/". The rest of the line is taken whole, which keeps names with spaces
        // such as "Velmo Day.app" intact.
        const std::size_t start = line.find(" ./");
        if (start == std::string::npos) continue;
        std::string path = line.substr(start + 2);
        // The root folder is listed as "./" and has become "/" here; the size check keeps it from
        // being cut down to an empty string.
        if (path.size() > 1 && path.ends_with('/')) path.pop_back();
        paths.insert(path);
    }
    return paths;
}

/// The version the build was configured with (VELMO_DAY_VERSION in its cache).
std::string cachedVersion() {
    const auto cache = vorna::Files::read(buildFolder() / "CMakeCache.txt");
    // The leading newline ties the match to the start of a line, so a longer variable name with
    // the same ending does not match.
    const std::string key = "\nVELMO_DAY_VERSION:STRING=";
    // An unreadable cache and a cache without the key both end as npos, and so as "?", which makes
    // the file name comparison in the test fail visibly.
    const std::size_t start = cache ? cache->find(key) : std::string::npos;
    if (start == std::string::npos) return "?";
    const std::size_t value = start + key.size();
    // If no newline follows, find returns npos and the count becomes huge; substr then stops at
    // the end of the text.
    return cache->substr(value, cache->find('\n', value) - value);
}

TEST(DebianPackage, InstallsTheLayoutUnderUsrWithItsDependencies) {
    const auto cpack = tool("cpack");
    const auto dpkgDeb = tool("dpkg-deb");
    const auto dpkg = tool("dpkg");
    // Nothing in this test runs dpkg-shlibdeps directly; it is checked because the package cannot
    // be made without it. A missing tool skips the test instead of failing it.
    if (!cpack || !dpkgDeb || !dpkg || !tool("dpkg-shlibdeps")) {
        GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps is missing: no Debian package can be made here";
    }
    vorna::test::TempFolder temp;
    // -B sends the result to a fresh folder, so a .deb left by an earlier run cannot be mistaken
    // for this one.
    const auto made = runTool(*cpack, {"-G", "DEB", "--config", (buildFolder() / "CPackConfig.cmake").string(),
                                       "-B", temp.path().string()});
    ASSERT_TRUE(made.succeeded()) << told(made);

    const auto architecture = runTool(*dpkg, {"--print-architecture"});
    ASSERT_TRUE(architecture.succeeded()) << told(architecture);
    std::vector<fs::path> packages;
    for (const auto& item : fs::directory_iterator(temp.path())) {
        if (item.path().extension() == ".deb") packages.push_back(item.path());
    }
    // This has to stop the test, since front() on an empty vector is undefined.
    ASSERT_EQ(packages.size(), 1u) << made.standardOutput;
    const fs::path deb = packages.front();
    // dpkg ends its answer with a newline, so "amd64\n" is cut to "amd64" before it goes into the
    // expected file name.
    const std::string arch = architecture.standardOutput.substr(0, architecture.standardOutput.find('\n'));
    EXPECT_EQ(deb.filename(), "velmo-day_" + cachedVersion() + "_" + arch + ".deb");

    const auto listing = runTool(*dpkgDeb, {"-c", deb.string()});
    ASSERT_TRUE(listing.succeeded()) << told(listing);
    const std::set<std::string> paths = listedPaths(listing.standardOutput);
    for (const std::string& path : paths) {
        // "/" and "/usr" are listed as parent folders in their own right. The final slash in
        // "/usr/" refuses a sibling such as "/usrlocal".
        EXPECT_TRUE(path == "/" || path == "/usr" || path.starts_with("/usr/")) << path;
    }
    for (const char* path : {"/usr/lib/okrat/Velmo Day.app/Contents/Info.plist",
                             "/usr/lib/okrat/Velmo Day.app/Contents/MacOS/velmo-day",
                             "/usr/bin/velmo-day -> ../lib/okrat/Velmo Day.app/Contents/MacOS/velmo-day",
                             "/usr/bin/rureredo", "/usr/lib/okrat/rureredo/librureredo-table.so",
                             "/usr/share/applications/com.okrat.VelmoDay.desktop",
                             "/usr/share/icons/hicolor/scalable/apps/com.okrat.VelmoDay.svg",
                             "/usr/share/metainfo/com.okrat.VelmoDay.metainfo.xml",
                             "/usr/libexec/okrat/velmo-brisko-helper",
                             "/usr/lib/systemd/system/com.okrat.VelmoVorna.FanHelper.socket",
                             "/usr/lib/systemd/system/com.okrat.VelmoVorna.FanHelper.service",
                             "/usr/share/man/man1/rureredo.1.gz", "/usr/share/doc/velmo-day/copyright",
                             "/usr/share/okrat/NetTrail/asn-table.bin", "/usr/share/okrat/NetTrail/asn-table.copyright"}) {
        // Entries are compared whole, so the link is found only with its exact relative target
        // after the arrow.
        EXPECT_TRUE(paths.contains(path)) << path << " is not in the package:\n" << listing.standardOutput;
    }

    const auto depends = runTool(*dpkgDeb, {"-f", deb.string(), "Depends"});
    ASSERT_TRUE(depends.succeeded()) << told(depends);
    for (const char* library : {"libc6", "libqt6widgets6", "libical3", "libicu72", "libcurl4", "qt6-image-formats-plugins"}) {
        // A substring is enough here, because a dependency may carry a version condition, as in
        // "libc6 (>= 2.34)".
        EXPECT_NE(depends.standardOutput.find(library), std::string::npos) << depends.standardOutput;
    }

    EXPECT_FALSE(paths.contains("/usr/share/man/man1/rureredo.1")) << "a manual page is kept gzipped";
    const auto suggests = runTool(*dpkgDeb, {"-f", deb.string(), "Suggests"});
    ASSERT_TRUE(suggests.succeeded()) << told(suggests);
    // The whole field is compared, order and closing newline included, so adding or reordering a
    // suggestion means changing this line too.
    EXPECT_EQ(suggests.standardOutput, "nut-server, smartmontools, pulseaudio-utils\n");

    // The entry starts the program where the package puts it, not in cpack's staging folder.
    const auto unpacked = runTool(*dpkgDeb, {"-x", deb.string(), (temp / "root").string()});
    // -x extracts the files without installing the package or running its maintainer scripts, so
    // the test needs no root rights and leaves the system alone.
    ASSERT_TRUE(unpacked.succeeded()) << told(unpacked);
    const auto entry =
        vorna::DesktopEntry::read(temp / "root/usr/share/applications/com.okrat.VelmoDay.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->exec, "/usr/bin/velmo-day");

    // The owner table's data is credited where Debian looks for it, as its licence asks.
    const auto copyright = vorna::Files::read(temp / "root/usr/share/doc/velmo-day/copyright");
    ASSERT_TRUE(copyright);
    EXPECT_NE(copyright->find("Files: */NetTrail/asn-table.bin"), std::string::npos) << *copyright;
}

}  // namespace
