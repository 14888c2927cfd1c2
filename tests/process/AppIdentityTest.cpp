// AppIdentity: Flatpak, Snap, AppImage and systemd-unit processes mapped to entries; caching; main processes.
#include "VornaCore/process/AppIdentity.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

const fs::path identityFixtureFolder = fs::path(VORNA_FIXTURES_DIR) / "process/identity";
constexpr double identityNow = 1'000'000;

ProcessReading reading(std::int32_t pid, std::string path, std::int32_t responsible = 0,
                       std::uint64_t startTime = 1000) {
    ProcessReading result;
    result.pid = pid;
    result.ppid = 1;
    result.uid = 1000;
    result.path = std::move(path);
    result.name = result.path.substr(result.path.rfind('/') + 1);
    result.startTime = startTime;
    result.responsiblePid = responsible == 0 ? pid : responsible;
    return result;
}

AppIdentity fixtureIdentity() {
    AppIdentity::Roots roots;
    roots.dataFolders = {identityFixtureFolder / "home", identityFixtureFolder / "flatpak", identityFixtureFolder / "snapd",
                         identityFixtureFolder / "system"};
    roots.procRoot = identityFixtureFolder.string();
    return AppIdentity(roots, [] { return Date{identityNow}; });
}

TEST(AppIdentity, MapsSandboxedImagedAndUnitProcessesToTheirEntries) {
    struct Row {
        std::int32_t pid;
        std::string path;
        std::string bundleID;  ///< empty: no app
        std::string name;
        std::string entry;  ///< below the fixture
    };
    const Row rows[] = {
        // Flatpak: the instance file, with the app's scope as well, and alone.
        {100, "/app/lib/firefox/firefox", "org.mozilla.firefox", "Firefox",
         "flatpak/applications/org.mozilla.firefox.desktop"},
        {101, "/app/bin/zed", "dev.zed.Zed", "Zed", "flatpak/applications/dev.zed.Zed.desktop"},
        // Snap: its scope names the snap and the app.
        {200, "/snap/code/172/usr/share/code/code", "code_code", "Visual Studio Code",
         "snapd/applications/code_code.desktop"},
        // AppImage: a program of the mounted image, and the image's runtime itself.
        {300, "/tmp/.mount_LM_StuAbCdEf/lm-studio", "appimagekit_5f1c-LM_Studio", "LM Studio",
         "home/applications/appimagekit_5f1c-LM_Studio.desktop"},
        {301, "/home/owner/Apps/LM Studio.AppImage", "appimagekit_5f1c-LM_Studio", "LM Studio",
         "home/applications/appimagekit_5f1c-LM_Studio.desktop"},
        {302, "/tmp/.mount_Gone/app", "", "", ""},
        // systemd units: launcher and random part, the user's entry before the system's, an escaped dash, a
        // slice around a terminal's shell, an entry in a subfolder, an entry without a name.
        {400, "/usr/bin/gnome-calculator", "org.gnome.Calculator", "My Calculator",
         "home/applications/org.gnome.Calculator.desktop"},
        {401, "/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox ESR",
         "system/applications/firefox-esr.desktop"},
        {402, "/usr/bin/bash", "org.gnome.Terminal", "Terminal", "system/applications/org.gnome.Terminal.desktop"},
        {403, "/usr/bin/okular", "kde-okular", "Okular", "system/applications/kde/okular.desktop"},
        {404, "/usr/bin/nameless", "org.example.Nameless", "Nameless",
         "system/applications/org.example.Nameless.desktop"},
        // A plain process of the login session, an app whose entry is not installed, a process without a folder.
        {500, "/usr/bin/bash", "", "", ""},
        {501, "/usr/bin/unknown", "", "", ""},
        {999, "/usr/bin/gone", "", "", ""},
    };
    const AppIdentity identity = fixtureIdentity();
    for (const auto& row : rows) {
        const auto app = identity.app(reading(row.pid, row.path));
        if (row.bundleID.empty()) {
            EXPECT_FALSE(app) << row.pid << " " << app->bundleID;
            continue;
        }
        ASSERT_TRUE(app) << row.pid;
        EXPECT_EQ(app->bundleID, row.bundleID) << row.pid;
        EXPECT_EQ(app->name, row.name) << row.pid;
        EXPECT_EQ(app->bundlePath, (identityFixtureFolder / row.entry).string()) << row.pid;
        EXPECT_EQ(identity.appAt(app->bundlePath), app) << row.pid;
    }
    EXPECT_FALSE(identity.appAt((identityFixtureFolder / "system/applications/broken.desktop").string()));
    EXPECT_FALSE(identity.appAt("/usr/share/applications/none.desktop"));
}

TEST(AppIdentity, TellsTheMainProcessByUnitLeaderOrExecProgram) {
    const AppIdentity identity = fixtureIdentity();
    const std::string calculator = (identityFixtureFolder / "home/applications/org.gnome.Calculator.desktop").string();
    const std::string image = (identityFixtureFolder / "home/applications/appimagekit_5f1c-LM_Studio.desktop").string();
    const std::string firefox = (identityFixtureFolder / "flatpak/applications/org.mozilla.firefox.desktop").string();

    // The table makes the unit's leader responsible for every member, itself included.
    EXPECT_TRUE(identity.isMainProcess(reading(400, "/usr/bin/gnome-calculator"), calculator));
    EXPECT_TRUE(identity.isMainProcess(reading(100, "/app/lib/firefox/firefox"), firefox));
    EXPECT_FALSE(identity.isMainProcess(reading(100, "/app/lib/firefox/firefox", 7), firefox));
    // Without leading the unit: the process running the entry's Exec program, by name or by full path.
    EXPECT_TRUE(identity.isMainProcess(reading(400, "/usr/bin/gnome-calculator", 7), calculator));
    EXPECT_FALSE(identity.isMainProcess(reading(400, "/usr/bin/gnome-calculator-helper", 7), calculator));
    EXPECT_TRUE(identity.isMainProcess(reading(301, "/home/owner/Apps/LM Studio.AppImage"), image));
    EXPECT_FALSE(identity.isMainProcess(reading(300, "/tmp/.mount_LM_StuAbCdEf/lm-studio"), image));
    // Leading another app's unit, or an unknown bundle.
    EXPECT_FALSE(identity.isMainProcess(reading(402, "/usr/bin/bash"), calculator));
    EXPECT_FALSE(identity.isMainProcess(reading(400, "/usr/bin/gnome-calculator"), "/nowhere.desktop"));
}

class LiveTree : public ::testing::Test {
protected:
    void SetUp() override {
        roots_.dataFolders = {folder_ / "share"};
        roots_.procRoot = folder_.path().string();
        ASSERT_TRUE(Files::createDirectories(folder_ / "share/applications"));
    }

    void setUnit(std::int32_t pid, std::string_view unit) {
        const std::string cgroup =
            "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + std::string(unit) + "\n";
        ASSERT_TRUE(Files::atomicWrite(folder_ / "proc" / std::to_string(pid) / "cgroup", cgroup));
    }

    void install(std::string_view id, std::string_view name) {
        const std::string text = "[Desktop Entry]\nName=" + std::string(name) + "\nExec=" + std::string(id) + "\n";
        ASSERT_TRUE(Files::atomicWrite(folder_ / "share/applications" / (std::string(id) + ".desktop"), text));
    }

    test::TempFolder folder_;
    AppIdentity::Roots roots_;
};

TEST_F(LiveTree, AFreshProcessIsLookedAtAgainUntilItsLauncherHasMovedIt) {
    install("org.example.Editor", "Editor");
    const AppIdentity identity(roots_, [] { return Date{identityNow}; });
    setUnit(10, "session-2.scope");
    setUnit(11, "session-2.scope");
    const auto young = reading(10, "/usr/bin/editor", 0, static_cast<std::uint64_t>(identityNow) - 1);
    const auto old = reading(11, "/usr/bin/editor", 0, static_cast<std::uint64_t>(identityNow) - 60);
    EXPECT_FALSE(identity.app(young));
    EXPECT_FALSE(identity.app(old));

    setUnit(10, "app-gnome-org.example.Editor-10.scope");
    setUnit(11, "app-gnome-org.example.Editor-11.scope");
    ASSERT_TRUE(identity.app(young));
    EXPECT_EQ(identity.app(young)->name, "Editor");
    // What an older process runs in is read once per process instance.
    EXPECT_FALSE(identity.app(old));
    EXPECT_TRUE(identity.app(reading(11, "/usr/bin/editor", 0, static_cast<std::uint64_t>(identityNow) - 30)));
}

TEST_F(LiveTree, ANewAppProcessSeesEntriesInstalledMeanwhile) {
    const AppIdentity identity(roots_, [] { return Date{identityNow}; });
    setUnit(20, "app-org.example.Later-1.scope");
    EXPECT_FALSE(identity.app(reading(20, "/opt/later/later")));

    install("org.example.Later", "Later");
    setUnit(21, "app-org.example.Later-2.scope");
    const auto app = identity.app(reading(21, "/opt/later/later"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleID, "org.example.Later");
    // The earlier process of the same app finds the entry now as well.
    EXPECT_EQ(identity.app(reading(20, "/opt/later/later")), app);
}

TEST_F(LiveTree, AnInstanceFileThatIsNoRegularFileIsNotRead) {
    install("org.example.Sandboxed", "Sandboxed");
    const fs::path root = folder_ / "proc/30/root";
    ASSERT_TRUE(Files::createDirectories(root));
    // A FIFO would block a plain read for good; a process can put one there in its own mount namespace.
    ASSERT_EQ(::mkfifo((root / ".flatpak-info").c_str(), 0600), 0);
    const AppIdentity identity(roots_, [] { return Date{identityNow}; });
    EXPECT_FALSE(identity.app(reading(30, "/app/bin/sandboxed")));
}

}  // namespace
