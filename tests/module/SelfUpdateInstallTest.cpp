// SelfUpdateInstall: a release served over loopback HTTPS is found, prepared, verified and swapped in, every way
// a release can be wrong ends with its own failure and leaves nothing behind, and the swap refuses a folder it
// cannot trust before anything moves.
#include "VornaCore/module/SelfUpdateInstall.h"

#include "VornaCore/appupdates/AppUpdatesLive.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/module/BundleSignature.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/module/ReleaseArchive.h"
#include "tests/module/ModuleFixtures.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace SelfUpdate = vorna::SelfUpdate;
using SelfUpdate::Step;
using testing::HasSubstr;
using testing::Not;

// Runs an update end to end against a local HTTPS server: publish puts a signed archive and its
// manifest on the server, prepare downloads, verifies and stages the bundle, and swap puts the
// staged bundle in place of the installed one. The fixture holds what these steps share: the temp
// folder, the server, one key pair, the settings and the list of reported steps. Tests change one
// of these, or the release itself, to bring about one failure and then check its message and what
// is left on disk. The relaunch runs in a detached process, so it shows only through a file that
// appears in the app root.
extern char** environ;

namespace {

using Entries = std::vector<vorna::test::ArchiveEntry>;

// The short version of the bundle's Info.plist, or empty.
std::string versionOf(const std::filesystem::path& plistFile) {
    // An unreadable plist and a missing version both give the empty string, so a caller's
    // comparison fails with a message instead of the test crashing.
    const auto plist = vorna::InfoPlist::read(plistFile);
    return plist ? vorna::InfoPlist::string(*plist, "CFBundleShortVersionString").value_or("") : "";
}

// The names in `folder` that start with a dot: what a swap left beside the installed bundle.
std::vector<std::string> hiddenEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename().string());
    }
    return names;
}

// Detached programs report only through files: wait a while for one to appear.
bool appears(const std::filesystem::path& file) {
    // 200 attempts 50 ms apart make about ten seconds at most. A file that is already there is
    // seen without any sleep.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
    // The shell prints its own id through $$, and that shell is gone by the time its output is
    // handed back. stoi stops at the newline after the digits.
    const auto outcome = vorna::ChildProcess::run({"/bin/sh", {"-c", "echo $$"}});
    return static_cast<pid_t>(std::stoi(outcome.standardOutput));
}

// Stands in for the app that is quitting: it lives for a while, leaves a file as it ends, and is reaped at once,
// since a zombie would still count as running.
class QuittingApp {
public:
    QuittingApp(const std::filesystem::path& endedFile, const char* seconds) {
        // The shell is the process whose id counts, not its sleep. It touches the file as its last
        // act, so the file can exist a moment before the process is gone. The quotes keep a path
        // with spaces in one piece.
        const std::string command = std::string("sleep ") + seconds + "; touch '" + endedFile.string() + "'";
        // argv points into command, which lives until the constructor returns; by then posix_spawn
        // has handed the arguments to the child. The cast is needed because posix_spawn takes
        // pointers to non-const characters, though it does not change them.
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("cannot start the quitting app");
        }
        // The id is captured by value, so the thread does not depend on this object. If the spawn
        // failed, the throw above comes before any thread exists and nothing has to be joined.
        reaper_ = std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); });
    }
    // Blocks until the process has ended and been reaped, so leaving the scope of a QuittingApp
    // means the app is gone. Destroying a thread that was not joined would end the whole test
    // program.
    ~QuittingApp() { reaper_.join(); }
    QuittingApp(const QuittingApp&) = delete;
    QuittingApp& operator=(const QuittingApp&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    std::thread reaper_;
};

// Gives each test an installed version 1.0, an empty server and settings that point into the temp
// folder. Tests change the public state directly before calling prepare or swap, since prepare
// reads settings and product at the time of the call.
class SelfUpdateInstallTest : public testing::Test {
protected:
    SelfUpdateInstallTest() {
        // Replaces the maker's host with the one the test server answers under; its own authority
        // file makes the server's certificate acceptable.
        settings.makerHost = "localhost";
        settings.caFile = server.caFile();
        // The test key as the user's, and no key built in, whatever key the build was given.
        settings.builtInMakerKey.clear();
        settings.makerPublicKey = keys.publicPem;
        settings.appRoots = {temp / "Applications"};
        settings.cacheFolder = temp / "cache/VelmoVorna";
        // The baseline: a test that expects a refusal later checks that this 1.0 is still in
        // place.
        vorna::test::makeBundle(installed, product.bundleID, "1.0");
    }

    // The server's address under the maker's host name, which its certificate also holds.
    std::string makerURL(const std::string& path) const {
        // The 9 is the length of 127.0.0.1. Should the server's address ever stop containing that
        // text, find gives npos and replace throws, so the mistake shows at once.
        std::string url = server.url(path);
        return url.replace(url.find("127.0.0.1"), 9, "localhost");
    }

    // A bundle of `version` and `build` whose Info.plist names `bundleID`, signed with the test key for
    // `signedFor`, as archive entries under `appFile`.
    Entries signedBundle(const std::string& version, const std::string& appFile = "Velmo Day.app",
                         const std::string& bundleID = "com.okrat.VelmoDay", const std::string& build = "20",
                         const std::string& signedFor = "com.okrat.VelmoDay") {
        // The folder name follows from version and appFile, as in "build-2.0-Velmo Day.app", and
        // one test opens it by that name. It is emptied first because a test may build the same
        // version several times.
        const auto folder = temp / ("build-" + version + "-" + appFile);
        std::filesystem::remove_all(folder);
        vorna::test::makeBundle(folder, bundleID, version, build);
        // Signing comes last because the signature covers the files as they are now. With
        // signedFor unlike bundleID the signature is sound in itself but belongs to another app,
        // which lets a test tell the two checks apart.
        const auto signedNow = vorna::BundleSignature::sign(folder, signedFor, keys.privatePem);
        EXPECT_TRUE(signedNow) << signedNow.error().message;
        return vorna::test::entriesOf(folder, appFile);
    }

    // Serves the archive and a manifest naming it; the release as the manifest describes it.
    SelfUpdate::Release publish(const std::string& version, const Entries& entries) {
        // The archive must be complete before its digest is taken, and the same bytes are then
        // served. Publishing the same version again replaces the file, the served archive and the
        // manifest, so an earlier Release of that version no longer matches.
        const auto archive = temp / ("release-" + version + ".tar.gz");
        vorna::test::writeArchive(archive, entries);
        const std::string path = "/apps/day/VelmoDay-" + version + ".tar.gz";
        server.respond(path, 200, vorna::test::readFile(archive));
        // The build is fixed at 20, the default of signedBundle. A bundle made with another build
        // therefore disagrees with its manifest, which one refusal case uses.
        const SelfUpdate::Release release{version, "20", makerURL(path), *vorna::Sha256::ofFile(archive)};
        server.respond("/apps/day/version.json", 200, release.toJson().dump());
        return release;
    }

    vorna::Result<std::filesystem::path> prepare(const SelfUpdate::Release& release) {
        // Steps are appended and not cleared between calls, so a test that checks them after a
        // second prepare must empty the list first.
        return SelfUpdate::prepare(release, product, [this](Step step) { steps.push_back(step); }, settings);
    }

    std::filesystem::path staging() const { return SelfUpdate::stagingFolder(product, settings.cacheFolder); }

    // What a failed prepare left in the staging folder.
    std::vector<std::string> leftInStaging() const {
        std::vector<std::string> names;
        std::error_code absent;
        // With an error_code the iterator of a missing folder equals the end instead of throwing,
        // so a staging folder that was never made and an empty one both count as nothing left.
        for (const auto& entry : std::filesystem::directory_iterator(staging(), absent)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Members are built in this order and some need earlier ones: product calls makerURL, which
    // uses server, and the paths below use temp. Moving temp or server further down would use them
    // before they exist.
    vorna::test::TempFolder temp;
    vorna::test::HttpsTestServer server;
    vorna::test::KeyPair keys = vorna::test::makeKeyPair();
    vorna::ModuleSettings settings;
    SelfUpdate::Product product{"Velmo Day", "com.okrat.VelmoDay", makerURL("/apps/day/version.json"), std::nullopt};
    std::filesystem::path installed = temp / "Applications/Velmo Day.app";
    std::filesystem::path executable = installed / "Contents/MacOS/velmo-day";
    // Appears when the relaunched bundle runs. Its version tells which bundle was started, the old
    // or the new one.
    std::filesystem::path relaunched = temp / "Applications/relaunched.plist";
    std::vector<Step> steps;
};

}  // namespace

TEST_F(SelfUpdateInstallTest, NewerReleaseIsFoundPreparedAndSwappedIntoTheInstallation) {
    publish("2.0", signedBundle("2.0"));

    // The host is given here because the default host would refuse an address on localhost. The
    // live fetch also needs the test authority to accept the server.
    const auto found = SelfUpdate::check(product, "1.0", "1", vorna::AppUpdates::live(settings.caFile), "localhost");
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "2.0");

    const auto staged = prepare(**found);
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    // The bundle sits in a subfolder named new, one level below the staging folder; the case with
    // an entry leaving the folder depends on that depth.
    EXPECT_EQ(*staged, staging() / "new/Velmo Day.app");
    EXPECT_EQ(steps, (std::vector<Step>{Step::downloading, Step::verifying, Step::ready}));
    // The download and the mount folder are working material and are gone after a success as well,
    // leaving the staged bundle alone.
    EXPECT_FALSE(std::filesystem::exists(staging() / "update.archive"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "mount"));
    // Preparing must not touch the installation; that is left to swap.
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");

    // The swap is done when swap returns, before the app quits; only the relaunch waits for the app to end.
    const auto swapped = SelfUpdate::swap(installed, *staged, endedProcess(), true, executable);
    ASSERT_TRUE(swapped.ok()) << swapped.error().message;
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "2.0");
    // The staged bundle is moved and not copied, so a second swap needs a newly staged one.
    EXPECT_FALSE(std::filesystem::exists(*staged));
    EXPECT_EQ(hiddenEntries(installed.parent_path()), std::vector<std::string>{});
    ASSERT_TRUE(appears(relaunched));
    EXPECT_EQ(versionOf(relaunched), "2.0");
    // The signature still holds at the new place, so the swap neither changed nor added a file
    // that it covers.
    EXPECT_TRUE(vorna::BundleSignature::verify(installed, product.bundleID, keys.publicPem));
}

TEST_F(SelfUpdateInstallTest, FailedStepsLeaveNothingInTheStagingFolder) {
    SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
    // Changes the last digit to another hex digit, so the digest stays well formed and fails by
    // comparison, not by shape.
    release.sha256.back() = release.sha256.back() == '0' ? '1' : '0';

    const auto staged = prepare(release);
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.error().message, "SHA-256 does not match version.json");
    // Verifying is reported before the digest is compared, and ready is missing because it stands
    // for a finished bundle.
    EXPECT_EQ(steps, (std::vector<Step>{Step::downloading, Step::verifying}));
    EXPECT_EQ(leftInStaging(), std::vector<std::string>{});
}

TEST_F(SelfUpdateInstallTest, DownloadFailuresKeepTheirOwnMessages) {
    const SelfUpdate::Release missing{"2.0", "20", makerURL("/apps/day/missing.tar.gz"), std::string(64, '0')};
    const auto notFound = prepare(missing);
    ASSERT_FALSE(notFound.ok());
    EXPECT_EQ(notFound.error().message, "download: HTTP error");
    EXPECT_EQ(leftInStaging(), std::vector<std::string>{});
    EXPECT_EQ(steps, std::vector<Step>{Step::downloading});

    steps.clear();
    // The step is reported before the address is looked at, so even an address that cannot be used
    // leaves downloading in the list.
    const auto badURL = prepare(SelfUpdate::Release{"2.0", "20", "", std::string(64, '0')});
    ASSERT_FALSE(badURL.ok());
    EXPECT_EQ(badURL.error().message, "bad url");
    EXPECT_EQ(steps, std::vector<Step>{Step::downloading});

    // An untrusted certificate is a transport failure, passed on as it is.
    settings.caFile.reset();
    const auto untrusted = prepare(missing);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_THAT(untrusted.error().message, Not(HasSubstr("HTTP error")));
}

TEST_F(SelfUpdateInstallTest, TheArchiveIsFetchedOverHttpsOnlyAlsoAfterARedirect) {
    const SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
    const std::string body = vorna::test::readFile(temp / "release-2.0.tar.gz");
    // This server would hand out the genuine archive, so a refusal cannot be put down to wrong
    // bytes. Zero connections then show that the client stopped before contacting it. The handler
    // refers to body, which is declared first and so outlives the server.
    const vorna::test::LoopbackServer plain([&body](int fd) {
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body;
        static_cast<void>(vorna::Files::writeAll(fd, answer));
    }, vorna::test::LoopbackServer::Unanswered::closed);
    server.redirect("/apps/day/moved.tar.gz", "http://127.0.0.1:" + std::to_string(plain.port()) + "/a.tar.gz");
    server.redirect("/apps/day/same.tar.gz", makerURL("/apps/day/VelmoDay-2.0.tar.gz"));

    SelfUpdate::Release moved = release;
    moved.url = makerURL("/apps/day/moved.tar.gz");
    const auto refused = prepare(moved);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_EQ(leftInStaging(), std::vector<std::string>{});

    // The counterpart: a redirect that stays on HTTPS is followed, so the refusal above is not one
    // of redirects as such.
    SelfUpdate::Release same = release;
    same.url = makerURL("/apps/day/same.tar.gz");
    const auto followed = prepare(same);
    EXPECT_TRUE(followed.ok()) << followed.error().message;
}

TEST_F(SelfUpdateInstallTest, DownloadAndUnpackedFilesAreBounded) {
    // Called for the folder it leaves behind; the returned entries are dropped because the padding
    // changes the bundle.
    signedBundle("2.0");
    const auto folder = temp / "build-2.0-Velmo Day.app";
    vorna::test::writeFile(folder / "Contents/Resources/padding", std::string(40'000, 'p'));
    // The padding was added after the first signature, so the bundle is signed again. Otherwise
    // the last prepare, which must succeed, would fail on the signature.
    ASSERT_TRUE(vorna::BundleSignature::sign(folder, product.bundleID, keys.privatePem));
    const SelfUpdate::Release release = publish("2.0", vorna::test::entriesOf(folder, "Velmo Day.app"));
    const auto archiveSize = std::filesystem::file_size(temp / "release-2.0.tar.gz");

    struct Case {
        const char* what;
        std::uint64_t download;
        vorna::ReleaseArchive::Limits unpacked;
        const char* failure;
    };
    // Each case breaks one bound and leaves the others wide. The padding has 40,000 bytes: an
    // entry bound of 30,000 stops it while the total of 1,048,576 is ample, and a total of 30,000
    // stops it while the entry bound is ample. The download bound is missed by a single byte.
    const Case cases[] = {
        {"a download over its bound", archiveSize - 1, {}, "larger than"},
        {"a file over its bound", archiveSize, {.total = 1 << 20, .entry = 30'000}, "the archive did not open"},
        {"files over their total", archiveSize, {.total = 30'000, .entry = 1 << 20}, "the archive did not open"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        settings.largestDownload = item.download;
        settings.largestRelease = item.unpacked;
        const auto staged = prepare(release);
        ASSERT_FALSE(staged.ok());
        EXPECT_THAT(staged.error().message, HasSubstr(item.failure));
        EXPECT_EQ(leftInStaging(), std::vector<std::string>{});
    }
    // The bounds are inclusive: a download of exactly archiveSize bytes and a file of exactly
    // 40,000 bytes pass.
    settings.largestDownload = archiveSize;
    settings.largestRelease = {.total = 1 << 20, .entry = 40'000};
    const auto staged = prepare(release);
    EXPECT_TRUE(staged.ok()) << staged.error().message;
}

TEST_F(SelfUpdateInstallTest, ReleaseUnderTheFormerNameIsStagedUnderTheCurrentOne) {
    // The identifier inside is still the product's own; just the folder name in the archive is the
    // former one. Staging under the current name spares later steps from knowing two names.
    product.formerName = "Velmo Calendar";
    const auto staged = prepare(publish("2.0", signedBundle("2.0", "Velmo Calendar.app")));
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    EXPECT_EQ(staged->filename(), "Velmo Day.app");
    EXPECT_EQ(versionOf(*staged / "Contents/Info.plist"), "2.0");
}

TEST_F(SelfUpdateInstallTest, ReleasesThatAreNotTheMakersAreRefused) {
    struct Case {
        const char* what;
        // A function and not a finished Release, because the cases publish to the same path. Built
        // all at once, only the last archive would still be served and the others would fail on
        // their digests.
        std::function<SelfUpdate::Release()> release;
        const char* failure;
    };
    // The cases are set up so that one check alone can object. The first bundle is signed for the
    // right product but its Info.plist names another, so the identifier check catches it; the
    // second has it the other way round and fails on the signature.
    const std::vector<Case> cases{
        {"another app", [&] { return publish("2.0", signedBundle("2.0", "Velmo Day.app", "com.example.Day")); },
         "not Velmo Day"},
        {"signed for another app",
         [&] {
             return publish("2.0",
                            signedBundle("2.0", "Velmo Day.app", "com.okrat.VelmoDay", "20", "com.example.Day"));
         },
         "the signature is not Velmo Day's"},
        {"another version",
         [&] {
             SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
             // Changed after publishing, so the bundle says 2.0 while the release asked for says
             // 2.1.
             release.version = "2.1";
             return release;
         },
         "version is not 2.1"},
        {"another build",
         [&] { return publish("2.0", signedBundle("2.0", "Velmo Day.app", "com.okrat.VelmoDay", "99")); },
         "build is not 20"},
        {"an extra file",
         [&] {
             Entries entries = signedBundle("2.0");
             // Added after signing, so every signed file is still intact; the signature must also
             // account for files it does not know.
             entries.push_back({"Velmo Day.app/Contents/MacOS/payload", "#!/bin/sh\n", 0755});
             return publish("2.0", entries);
         },
         "the signature is not Velmo Day's"},
        {"one byte changed",
         [&] {
             Entries entries = signedBundle("2.0");
             for (auto& entry : entries) {
                 // Flips one bit of the first byte, which keeps the file's name and size, so only
                 // a check of the content can notice.
                 if (entry.name.ends_with("notes.txt")) entry.data[0] ^= 1;
             }
             return publish("2.0", entries);
         },
         "the signature is not Velmo Day's"},
        {"no bundle of the product", [&] { return publish("2.0", signedBundle("2.0", "Velmo Dock.app")); },
         "no Velmo Day.app in the archive"},
        {"an entry leaving the folder",
         [&] {
             Entries entries = signedBundle("2.0");
             // Unpacking happens in the folder new, so this entry would land as x directly in the
             // staging folder, where the loop below looks for it.
             entries.push_back({"../x", "escaped"});
             return publish("2.0", entries);
         },
         "the archive did not open"},
        {"an absolute link",
         [&] {
             Entries entries = signedBundle("2.0");
             // The fourth field is the target of a link. Followed later, an absolute target would
             // lead out of the bundle.
             entries.push_back({"Velmo Day.app/Contents/passwd", "", 0777, "/etc/passwd"});
             return publish("2.0", entries);
         },
         "the archive did not open"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const auto staged = prepare(item.release());
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error().message, item.failure);
        EXPECT_EQ(leftInStaging(), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(staging() / "x"));
        EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");
    }
}

TEST_F(SelfUpdateInstallTest, AnUnsignedBundleIsRefusedForItsSignatureBeforeItsInfoPlistIsRead) {
    const SelfUpdate::Release release{"2.0", "20", "", ""};
    const auto bundle = temp / "unsigned/Velmo Day.app";
    // Each function leaves a plist that would show if it were read first: a wrong identifier would
    // give "not Velmo Day", a file of 64 MiB would be loaded, and a link would lead to a plist
    // that matches the release.
    const std::function<void()> plists[] = {
        [&] {
            vorna::test::writeFile(bundle / "Contents/Info.plist", vorna::test::infoPlist("com.example.Day", "2.0"));
        },
        // A file with a hole costs no disk, but a reader that takes it whole holds all of it in memory.
        [&] { std::filesystem::resize_file(bundle / "Contents/Info.plist", 64 << 20); },
        [&] {
            vorna::test::writeFile(temp / "outside.plist", vorna::test::infoPlist("com.okrat.VelmoDay", "2.0", "20"));
            std::filesystem::remove(bundle / "Contents/Info.plist");
            // The link is resolved from Contents: three steps up pass the bundle and the folder
            // unsigned and reach the temp folder, where outside.plist lies. The old plist has to
            // go first, as a link cannot be made over an existing file.
            std::filesystem::create_symlink("../../../outside.plist", bundle / "Contents/Info.plist");
        },
    };
    for (const auto& plist : plists) {
        // Starts afresh each time, since the previous round may have left a changed plist.
        std::filesystem::remove_all(bundle);
        vorna::test::makeBundle(bundle, product.bundleID, "2.0", "20");
        plist();
        const auto verified = SelfUpdate::verify(bundle, release, product, {keys.publicPem});
        ASSERT_FALSE(verified.ok());
        EXPECT_EQ(verified.error().message, "the signature is not Velmo Day's");
    }
}

TEST_F(SelfUpdateInstallTest, TheBuiltInKeyAndTheUsersKeyAreEachAcceptedAndNoKeyIsSaidSo) {
    const SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
    // A well-formed key that did not sign the release, so a refusal comes from the comparison and
    // not from an unreadable key.
    const std::string otherKey = vorna::test::makeKeyPair().publicPem;
    struct Case {
        std::string builtIn;
        std::string user;
        const char* failure;  // none: accepted
    };
    const Case cases[] = {
        {"", "", "no key is set"},
        {otherKey, "", "the signature is not Velmo Day's"},
        {"", otherKey, "the signature is not Velmo Day's"},
        {keys.publicPem, "", nullptr},
        {otherKey, keys.publicPem, nullptr},  // the user's key adds to the built-in one
        {keys.publicPem, otherKey, nullptr},  // and never takes its place
    };
    // The same release is prepared again and again, so a later prepare also has to cope with the
    // bundle that an accepted one left in staging.
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.builtIn.empty() ? "no" : "a") + " built-in key, " +
                     (item.user.empty() ? "no" : "a") + " user's key");
        settings.builtInMakerKey = item.builtIn;
        settings.makerPublicKey = item.user;
        const auto staged = prepare(release);
        if (item.failure == nullptr) {
            EXPECT_TRUE(staged.ok()) << staged.error().message;
        } else {
            ASSERT_FALSE(staged.ok());
            EXPECT_EQ(staged.error().message, item.failure);
        }
    }
}

TEST_F(SelfUpdateInstallTest, SwapRefusesAFolderItCannotOrOthersCanWriteBeforeAnythingMoves) {
    const auto staged = staging() / "new/Velmo Day.app";
    vorna::test::makeBundle(staged, product.bundleID, "2.0");
    const auto root = installed.parent_path();

    // The writability test is passed in, which gives the same answer whatever rights the user
    // running the tests has.
    const auto notWritable =
        SelfUpdate::swap(installed, staged, endedProcess(), true, executable, [](const auto&) { return false; });
    ASSERT_FALSE(notWritable.ok());
    EXPECT_EQ(notWritable.error().message, root.string() + " is not writable");

    // A folder everyone may write (the sticky bit keeps no one from adding entries): another user could have
    // put a folder of their own where the incoming bundle goes.
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
    const auto shared = SelfUpdate::swap(installed, staged, endedProcess(), true, executable);
    // The mode is put back before any check of the result, so a failed assertion cannot leave the
    // folder open for the rest of the test.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error().message, root.string() + " can be written by other users");

    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");
    // A refused swap keeps the staged bundle, so the update can be tried again without another
    // download.
    EXPECT_TRUE(std::filesystem::exists(staged));
    EXPECT_EQ(hiddenEntries(root), std::vector<std::string>{});
    // Leaves time for a relaunch that should not happen to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(relaunched));
}

TEST_F(SelfUpdateInstallTest, SwapRelaunchesOnlyWhenAskedAndOnlyOnceTheAppHasEnded) {
    // setsid gives the relaunch its own session, so it does not go down with the session of the
    // app that is quitting.
    EXPECT_THAT(SelfUpdate::relaunchScript(), HasSubstr("setsid"));

    const auto staged = temp / "new/Velmo Day.app";
    vorna::test::makeBundle(staged, product.bundleID, "2.0");
    // A relaunch started here by mistake would leave the relaunched file, and the check inside the
    // block below would find it.
    ASSERT_TRUE(SelfUpdate::swap(installed, staged, endedProcess(), false, executable).ok());
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "2.0");

    // The first swap moved the staged bundle away, so a new one is made, with a third version that
    // tells the two swaps apart.
    vorna::test::makeBundle(staged, product.bundleID, "3.0");
    const auto ended = temp / "app-ended";
    {
        // The app lives for 1.5 seconds and the check comes 300 ms after the swap, so it falls
        // while the app is still running. The end of the block joins the app.
        const QuittingApp app(ended, "1.5");
        const auto swapped = SelfUpdate::swap(installed, staged, app.pid(), true, executable);
        ASSERT_TRUE(swapped.ok()) << swapped.error().message;
        EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "3.0");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(std::filesystem::exists(relaunched));
    }
    // The app leaves its file just before it ends: the relaunch waited when it is there.
    ASSERT_TRUE(appears(relaunched));
    EXPECT_TRUE(std::filesystem::exists(ended));
    EXPECT_EQ(versionOf(relaunched), "3.0");
}

TEST(SelfUpdateStaging, HostUpdatesInUpdateAndModulesUnderTheirIdentifier) {
    // The host has a folder of its own and a module's folder carries its identifier, so updates of
    // different products do not clear or overwrite each other's staging.
    EXPECT_EQ(SelfUpdate::stagingFolder(SelfUpdate::Product::vorna(), "/c/VelmoVorna"), "/c/VelmoVorna/update");
    const SelfUpdate::Product day{"Velmo Day", "com.okrat.VelmoDay", "", std::nullopt};
    EXPECT_EQ(SelfUpdate::stagingFolder(day, "/c/VelmoVorna"), "/c/VelmoVorna/update-com.okrat.VelmoDay");
}
