// Tests of the older app copies: bundles with an Info.plist in fixture app roots, and their move to the trash.
#include "VornaCore/cleanup/CleanupAppCopies.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "tests/cleanup/CleanupFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna {
namespace {

namespace fs = std::filesystem;

/// Makes "<relative>" (below home) a bundle naming `id` and, when not empty, `version`.
std::string appBundle(const test::CleanupHome& fixture, const std::string& relative, const std::string& id,
                      const std::string& version) {
    // The id and version go into the XML as they are, so they must not contain characters such as
    // "<" or "&".
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>" + id + "</string>";
    // Without a version the key is missing altogether, rather than present with an empty text.
    if (!version.empty()) plist += "<key>CFBundleShortVersionString</key><string>" + version + "</string>";
    plist += "</dict></plist>\n";
    fixture.file(relative + "/Contents/Info.plist", plist);
    return fixture.at(relative);
}

TEST(CleanupAppCopies, OldCopies) {
    test::CleanupHome fixture;
    // The second root is written with "~", and the copy expected from "Applications" shows that it
    // is resolved against the fixture's home.
    fixture.context.appRoots = {fixture.folder("Apps"), "~/Applications"};
    // Two copies of the same version: neither is older, so neither is offered.
    appBundle(fixture, "Apps/Same.app", "org.same", "1.0");
    appBundle(fixture, "Downloads/Same.app", "org.same", "1.0");
    appBundle(fixture, "Apps/Tool.app", "org.tool", "2.0");
    // A copy without a version counts as older than one that has a version, here 2.0.
    const std::string unversioned = appBundle(fixture, "Applications/Tool.app", "org.tool", "");
    appBundle(fixture, "Apps/Lone.app", "org.lone", "1.0");
    // The newest of four copies, followed by 3.0, 2.9 and 2.8. Each older one meets a different
    // rule: consent, a path passed in as running, and a process found in the table.
    appBundle(fixture, "Apps/Edit.app", "org.edit", "3.1");
    const std::string olderDownload = appBundle(fixture, "Downloads/Edit.app", "org.edit", "3.0");
    const std::string busy = appBundle(fixture, "Applications/Edit.app", "org.edit", "2.9");
    const std::string runningCopy = appBundle(fixture, "Desktop/Edit.app", "org.edit", "2.8");

    const std::vector<std::string> userPaths = {busy + "/Contents/MacOS/edit"};
    // Without consent the copies in "Downloads" and "Desktop" don't appear, and 2.9 is held back
    // by the running path inside it.
    EXPECT_EQ(Cleanup::oldAppCopies(false, userPaths, fixture.context), std::vector<std::string>{unversioned});

    fs::create_directories(runningCopy + "/Contents/MacOS");
    // This path is not in userPaths, so the finder has to learn from the process table that the
    // copy is running.
    const std::string executable = runningCopy + "/Contents/MacOS/sleep";
    fs::copy_file("/bin/sleep", executable);
    // The machine's own table: the child runs from this test's folder, so no other process counts.
    fixture.context.processes = nullptr;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(executable.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(200'000);
    // The call has to happen while the child is alive, or the 2.8 copy would be offered as well.
    const auto withConsent = Cleanup::oldAppCopies(true, userPaths, fixture.context);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Consent adds only the 3.0 copy from "Downloads"; 2.9 and 2.8 are both in use.
    EXPECT_EQ(withConsent, (std::vector<std::string>{unversioned, olderDownload}));
}

TEST(CleanupAppCopies, Removal) {
    test::CleanupHome fixture;
    // This root lies outside the home folder, so "Far.app" is accepted only because appRoots names
    // its parent.
    const std::string outsideRoot = (fixture.temp / "opt-apps").string();
    fs::create_directories(outsideRoot + "/Far.app/Contents");
    fixture.context.appRoots = {outsideRoot};
    const std::string inHome = fixture.folder("Applications/Old.app");
    const std::string notBundle = fixture.folder("Applications/Old");
    // Two of the six succeed, "Old.app" and "Far.app". "Old" fails for lack of the .app ending,
    // and the path with ".." is refused although it leads to an accepted place.
    const std::vector<std::string> paths = {"/Volumes/Other/App.app", inHome, notBundle, outsideRoot + "/Far.app",
                                            outsideRoot + "/../opt-apps/Far.app", outsideRoot + "/Gone.app"};
    const auto errors = Cleanup::removeOldAppCopies(paths, fixture.context);
    // An assertion, because the lines below index the list. Errors keep the order of the input.
    ASSERT_EQ(errors.size(), 4U);
    EXPECT_EQ(errors[0], "/Volumes/Other/App.app: refused");
    EXPECT_EQ(errors[1], notBundle + ": refused");
    EXPECT_EQ(errors[2], outsideRoot + "/../opt-apps/Far.app: refused");
    // "Gone.app" passes the path rules and fails only when it is to be moved, so the text is the
    // reason for that failure and not "refused".
    EXPECT_TRUE(errors[3].starts_with(outsideRoot + "/Gone.app: ")) << errors[3];
    EXPECT_FALSE(fs::exists(inHome));
    EXPECT_FALSE(fs::exists(outsideRoot + "/Far.app"));
    // The copy is moved to the trash under dataHome, not deleted.
    EXPECT_TRUE(fs::exists(fixture.context.dataHome + "/Trash/files/Old.app"));
}

}  // namespace
}  // namespace vorna
