// SelfUpdateInstall: a release served over loopback HTTPS is found, prepared, verified and swapped in, and every
// way a release can be wrong ends with its own failure.
#include "VornaCore/module/SelfUpdateInstall.h"

#include "VornaCore/appupdates/AppUpdatesLive.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/module/BundleSignature.h"
#include "VornaCore/module/ModuleSettings.h"
#include "tests/module/ModuleFixtures.h"
#include "tests/support/HttpsTestServer.h"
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

extern char** environ;

namespace {

using Entries = std::vector<vorna::test::ArchiveEntry>;

// The short version of the bundle's Info.plist, or empty.
std::string versionOf(const std::filesystem::path& plistFile) {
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
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
    const auto outcome = vorna::ChildProcess::run({"/bin/sh", {"-c", "echo $$"}});
    return static_cast<pid_t>(std::stoi(outcome.standardOutput));
}

// Stands in for the app that is quitting: it lives for a while, leaves a file as it ends, and is reaped at once,
// since a zombie would still count as running.
class QuittingApp {
public:
    QuittingApp(const std::filesystem::path& endedFile, const char* seconds) {
        const std::string command = std::string("sleep ") + seconds + "; touch '" + endedFile.string() + "'";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("cannot start the quitting app");
        }
        reaper_ = std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); });
    }
    ~QuittingApp() { reaper_.join(); }
    QuittingApp(const QuittingApp&) = delete;
    QuittingApp& operator=(const QuittingApp&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    std::thread reaper_;
};

class SelfUpdateInstallTest : public testing::Test {
protected:
    SelfUpdateInstallTest() {
        settings.makerHost = "localhost";
        settings.caFile = server.caFile();
        settings.makerPublicKey = keys.publicPem;
        settings.appRoots = {temp / "Applications"};
        settings.cacheFolder = temp / "cache/VelmoVorna";
        vorna::test::makeBundle(installed, product.bundleID, "1.0");
    }

    // The server's address under the maker's host name, which its certificate also holds.
    std::string makerURL(const std::string& path) const {
        std::string url = server.url(path);
        return url.replace(url.find("127.0.0.1"), 9, "localhost");
    }

    // A bundle of `version` signed with the test key, as archive entries under `appFile`.
    Entries signedBundle(const std::string& version, const std::string& appFile = "Velmo Day.app",
                         const std::string& bundleID = "com.okrat.VelmoDay") {
        const auto folder = temp / ("build-" + version + "-" + appFile);
        std::filesystem::remove_all(folder);
        vorna::test::makeBundle(folder, bundleID, version);
        const auto signedNow = vorna::BundleSignature::sign(folder, bundleID, keys.privatePem);
        EXPECT_TRUE(signedNow) << signedNow.error().message;
        return vorna::test::entriesOf(folder, appFile);
    }

    // Serves the archive and a manifest naming it; the release as the manifest describes it.
    SelfUpdate::Release publish(const std::string& version, const Entries& entries) {
        const auto archive = temp / ("release-" + version + ".tar.gz");
        vorna::test::writeArchive(archive, entries);
        const std::string path = "/apps/day/VelmoDay-" + version + ".tar.gz";
        server.respond(path, 200, vorna::test::readFile(archive));
        const SelfUpdate::Release release{version, "20", makerURL(path), *vorna::Sha256::ofFile(archive)};
        server.respond("/apps/day/version.json", 200, release.toJson().dump());
        return release;
    }

    vorna::Result<std::filesystem::path> prepare(const SelfUpdate::Release& release) {
        return SelfUpdate::prepare(release, product, [this](Step step) { steps.push_back(step); }, settings);
    }

    std::filesystem::path staging() const { return SelfUpdate::stagingFolder(product, settings.cacheFolder); }

    vorna::test::TempFolder temp;
    vorna::test::HttpsTestServer server;
    vorna::test::KeyPair keys = vorna::test::makeKeyPair();
    vorna::ModuleSettings settings;
    SelfUpdate::Product product{"Velmo Day", "com.okrat.VelmoDay", makerURL("/apps/day/version.json"), std::nullopt};
    std::filesystem::path installed = temp / "Applications/Velmo Day.app";
    std::filesystem::path executable = installed / "Contents/MacOS/velmo-day";
    std::filesystem::path relaunched = temp / "Applications/relaunched.plist";
    std::vector<Step> steps;
};

}  // namespace

TEST_F(SelfUpdateInstallTest, NewerReleaseIsFoundPreparedAndSwappedIntoTheInstallation) {
    publish("2.0", signedBundle("2.0"));

    const auto found = SelfUpdate::check(product, "1.0", "1", vorna::AppUpdates::live(settings.caFile), "localhost");
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "2.0");

    const auto staged = prepare(**found);
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    EXPECT_EQ(*staged, staging() / "new/Velmo Day.app");
    EXPECT_EQ(steps, (std::vector<Step>{Step::downloading, Step::verifying, Step::ready}));
    EXPECT_FALSE(std::filesystem::exists(staging() / "update.archive"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "mount"));
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");

    const auto outcome = vorna::ChildProcess::run(
        SelfUpdate::swapCommand(installed, *staged, endedProcess(), true, executable), {.timeout = 60});
    ASSERT_TRUE(outcome.succeeded()) << outcome.standardError;
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "2.0");
    EXPECT_FALSE(std::filesystem::exists(*staged));
    EXPECT_EQ(hiddenEntries(installed.parent_path()), std::vector<std::string>{});
    ASSERT_TRUE(appears(relaunched));
    EXPECT_EQ(versionOf(relaunched), "2.0");
    EXPECT_TRUE(vorna::BundleSignature::verify(installed, product.bundleID, keys.publicPem));
}

TEST_F(SelfUpdateInstallTest, DigestOffByOneDigitIsRefusedBeforeAnythingIsExtracted) {
    SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
    release.sha256.back() = release.sha256.back() == '0' ? '1' : '0';

    const auto staged = prepare(release);
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.error().message, "SHA-256 does not match version.json");
    EXPECT_EQ(steps, (std::vector<Step>{Step::downloading, Step::verifying}));
    EXPECT_FALSE(std::filesystem::exists(staging() / "mount"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "new"));
}

TEST_F(SelfUpdateInstallTest, DownloadFailuresKeepTheirOwnMessages) {
    const SelfUpdate::Release missing{"2.0", "20", makerURL("/apps/day/missing.tar.gz"), std::string(64, '0')};
    const auto notFound = prepare(missing);
    ASSERT_FALSE(notFound.ok());
    EXPECT_EQ(notFound.error().message, "download: HTTP error");
    EXPECT_FALSE(std::filesystem::exists(staging() / "update.archive"));
    EXPECT_EQ(steps, std::vector<Step>{Step::downloading});

    steps.clear();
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

TEST_F(SelfUpdateInstallTest, ReleaseUnderTheFormerNameIsStagedUnderTheCurrentOne) {
    product.formerName = "Velmo Calendar";
    const auto staged = prepare(publish("2.0", signedBundle("2.0", "Velmo Calendar.app")));
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    EXPECT_EQ(staged->filename(), "Velmo Day.app");
    EXPECT_EQ(versionOf(*staged / "Contents/Info.plist"), "2.0");
}

TEST_F(SelfUpdateInstallTest, ReleasesThatAreNotTheMakersAreRefused) {
    struct Case {
        const char* what;
        std::function<SelfUpdate::Release()> release;
        const char* failure;
    };
    const std::vector<Case> cases{
        {"another app", [&] { return publish("2.0", signedBundle("2.0", "Velmo Day.app", "com.example.Day")); },
         "not Velmo Day"},
        {"another version",
         [&] {
             SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
             release.version = "2.1";
             return release;
         },
         "version is not 2.1"},
        {"an extra file",
         [&] {
             Entries entries = signedBundle("2.0");
             entries.push_back({"Velmo Day.app/Contents/MacOS/payload", "#!/bin/sh\n", 0755});
             return publish("2.0", entries);
         },
         "the signature is not Velmo Day's"},
        {"one byte changed",
         [&] {
             Entries entries = signedBundle("2.0");
             for (auto& entry : entries) {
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
             entries.push_back({"../x", "escaped"});
             return publish("2.0", entries);
         },
         "the archive did not open"},
        {"an absolute link",
         [&] {
             Entries entries = signedBundle("2.0");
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
        EXPECT_FALSE(std::filesystem::exists(staging() / "mount"));
        EXPECT_FALSE(std::filesystem::exists(staging() / "x"));
        EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");
    }
}

TEST_F(SelfUpdateInstallTest, WithoutTheMakersKeyNothingIsAccepted) {
    const SelfUpdate::Release release = publish("2.0", signedBundle("2.0"));
    for (const std::string& key : {std::string(), vorna::test::makeKeyPair().publicPem}) {
        settings.makerPublicKey = key;
        const auto staged = prepare(release);
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error().message, "the signature is not Velmo Day's");
    }
}

TEST_F(SelfUpdateInstallTest, SwapKeepsTheInstalledAppWhenTheStagedBundleCannotTakeItsPlace) {
    std::filesystem::create_directories(staging());
    const auto outcome = vorna::ChildProcess::run(
        SelfUpdate::swapCommand(installed, staging() / "new/Velmo Day.app", endedProcess(), true, executable),
        {.timeout = 60});
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");
    ASSERT_TRUE(appears(relaunched));
    EXPECT_EQ(versionOf(relaunched), "1.0");
    EXPECT_EQ(hiddenEntries(installed.parent_path()), std::vector<std::string>{});
}

TEST_F(SelfUpdateInstallTest, AStagedBundleOnAnotherFileSystemThatCannotBeCopiedWholeLeavesTheAppAsItWas) {
    // The staging folder in memory, the installation on disk: bringing the bundle over is a copy, and a file size
    // limit stops it half-way, as a full disk would.
    const vorna::test::TempFolder memory("/dev/shm");
    struct stat disk {}, shm {};
    if (::stat(temp.path().c_str(), &disk) != 0 || ::stat(memory.path().c_str(), &shm) != 0 || disk.st_dev == shm.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    const auto staged = memory / "new/Velmo Day.app";
    vorna::test::makeBundle(staged, product.bundleID, "2.0");
    vorna::test::writeFile(staged / "Contents/MacOS/library.so", std::string(64 * 1024, 'x'));

    auto command = SelfUpdate::swapCommand(installed, staged, endedProcess(), true, executable);
    command.arguments.insert(command.arguments.begin(), {"-c", "ulimit -f 8; exec \"$0\" \"$@\"", command.program});
    command.program = "/bin/sh";
    const auto outcome = vorna::ChildProcess::run(command, {.timeout = 60});
    ASSERT_TRUE(outcome.started);

    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");
    ASSERT_TRUE(appears(relaunched));
    EXPECT_EQ(versionOf(relaunched), "1.0");
    EXPECT_EQ(hiddenEntries(installed.parent_path()), std::vector<std::string>{});
}

TEST_F(SelfUpdateInstallTest, SwapWaitsForTheAppToEndAndRelaunchesOnlyWhenAsked) {
    EXPECT_THAT(SelfUpdate::swapScript(true), HasSubstr("setsid"));
    EXPECT_THAT(SelfUpdate::swapScript(false), Not(HasSubstr("setsid")));

    const auto staged = temp / "new/Velmo Day.app";
    vorna::test::makeBundle(staged, product.bundleID, "2.0");
    const auto ended = temp / "app-ended";
    vorna::ChildProcess::Outcome outcome;
    bool appHadEnded = false;
    {
        const QuittingApp app(ended, "0.5");
        outcome = vorna::ChildProcess::run(
            SelfUpdate::swapCommand(installed, staged, app.pid(), false, executable),
            {.timeout = 60});
        // The app leaves its file just before it ends: the file is there only if the script waited.
        appHadEnded = std::filesystem::exists(ended);
    }
    ASSERT_TRUE(outcome.succeeded()) << outcome.standardError;
    EXPECT_TRUE(appHadEnded);
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "2.0");
    EXPECT_FALSE(std::filesystem::exists(relaunched));
}

TEST_F(SelfUpdateInstallTest, SwapStartsTheScriptDetachedUnlessTheFolderIsNotWritable) {
    const auto staged = staging() / "new/Velmo Day.app";
    vorna::test::makeBundle(staged, product.bundleID, "2.0");

    const auto refused =
        SelfUpdate::swap(installed, staged, endedProcess(), true, executable, [](const auto&) { return false; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, (temp / "Applications").string() + " is not writable");
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");

    // Started detached, the script is not waited for: swap returns while the app still runs.
    const auto ended = temp / "app-ended";
    {
        const QuittingApp app(ended, "1.5");
        const auto started =
            SelfUpdate::swap(installed, staged, app.pid(), true, executable);
        ASSERT_TRUE(started.ok()) << started.error().message;
        EXPECT_FALSE(std::filesystem::exists(ended));
        EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "1.0");
    }
    ASSERT_TRUE(appears(relaunched));
    EXPECT_EQ(versionOf(relaunched), "2.0");
    EXPECT_EQ(versionOf(installed / "Contents/Info.plist"), "2.0");
}

TEST(SelfUpdateStaging, HostUpdatesInUpdateAndModulesUnderTheirIdentifier) {
    EXPECT_EQ(SelfUpdate::stagingFolder(SelfUpdate::Product::vorna(), "/c/VelmoVorna"), "/c/VelmoVorna/update");
    const SelfUpdate::Product day{"Velmo Day", "com.okrat.VelmoDay", "", std::nullopt};
    EXPECT_EQ(SelfUpdate::stagingFolder(day, "/c/VelmoVorna"), "/c/VelmoVorna/update-com.okrat.VelmoDay");
}
