// ModuleUpdater: the once-a-day rule, the states a check leaves over a fake fetch, and the install's refusals,
// failures and success.
#include "tests/app/ModuleRuntimeFixture.h"

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class ModuleUpdaterTest : public vorna::test::ModuleRuntimeFixture {
protected:
    std::unique_ptr<ModuleUpdater> makeUpdater() {
        return std::make_unique<ModuleUpdater>(updaterEnvironment(), [] { return vorna::ModuleApp::day().product; });
    }

    /// Runs a check and waits for its end.
    void checkAndWait(ModuleUpdater& updater, bool quiet) {
        updater.check(quiet);
        ASSERT_TRUE(vorna::test::eventually([&] { return !updater.checking(); }));
    }

    /// Puts a release in `available` by a successful check.
    void findRelease(ModuleUpdater& updater) {
        manifest = vorna::test::newerManifest;
        checkAndWait(updater, false);
        ASSERT_TRUE(updater.available());
    }
};

TEST_F(ModuleUpdaterTest, AutomaticCheckOnlyAfterMoreThanADay) {
    struct Case {
        const char* name;
        std::optional<double> checkedAgo;  // seconds before now; none: never checked
        bool automatic;
        bool checks;
    };
    const Case cases[] = {
        {"never checked", std::nullopt, true, true},
        {"exactly one day ago", 86400, true, false},
        {"one day and a second ago", 86401, true, true},
        {"an hour ago", 3600, true, false},
        // A clock set back below the stored date would otherwise hold the checks off until it catches up.
        {"dated after now", -3600, true, true},
        {"automatic checks off", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(defaults->remove(ModuleUpdater::checkedAtKey));
        if (c.checkedAgo) {
            ASSERT_TRUE(defaults->setDate(ModuleUpdater::checkedAtKey, now - *c.checkedAgo));
        }
        ASSERT_TRUE(defaults->setBoolean(ModuleUpdater::autoCheckKey, c.automatic));
        fetches = 0;

        auto updater = makeUpdater();
        EXPECT_EQ(updater->automatic(), c.automatic);
        updater->autoCheck();
        ASSERT_TRUE(vorna::test::eventually([&] { return !updater->checking(); }));
        EXPECT_EQ(fetches, c.checks ? 1 : 0);
        // A check counts as the day's from its start.
        EXPECT_EQ(defaults->date(ModuleUpdater::checkedAtKey) == now, c.checks);
    }
}

TEST_F(ModuleUpdaterTest, ChecksLeaveReleaseUpToDateOrErrorText) {
    auto updater = makeUpdater();
    QSignalSpy changes(updater.get(), &ModuleUpdater::changed);

    manifest = vorna::test::sameManifest;
    checkAndWait(*updater, false);
    EXPECT_FALSE(updater->available());
    EXPECT_TRUE(updater->upToDate());
    EXPECT_FALSE(updater->error());

    manifest = vorna::test::newerManifest;
    checkAndWait(*updater, false);
    ASSERT_TRUE(updater->available());
    EXPECT_EQ(updater->available()->version, "2.0");
    EXPECT_FALSE(updater->upToDate());

    // A failing check keeps what the last one found; only the button's check says why.
    fetchFailure = "https://velmo.app/apps/day/version.json answered with HTTP status 503";
    checkAndWait(*updater, true);
    EXPECT_FALSE(updater->error());
    ASSERT_TRUE(updater->available());
    EXPECT_EQ(updater->available()->version, "2.0");
    checkAndWait(*updater, false);
    ASSERT_TRUE(updater->error());
    EXPECT_EQ(*updater->error(), QString::fromUtf8("Не удалось проверить обновления: ") +
                                     QString::fromStdString(*fetchFailure));
    EXPECT_TRUE(updater->available());
    EXPECT_FALSE(updater->upToDate());

    // The next check clears the error as it starts.
    fetchFailure.reset();
    updater->check(false);
    EXPECT_FALSE(updater->error());
    ASSERT_TRUE(vorna::test::eventually([&] { return !updater->checking(); }));
    EXPECT_GT(changes.count(), 0);
}

TEST_F(ModuleUpdaterTest, ASecondCheckWhileOneRunsIsIgnored) {
    vorna::test::Gate gate;
    fetchGate = &gate;
    auto updater = makeUpdater();
    updater->check(false);
    EXPECT_TRUE(updater->checking());
    updater->check(false);
    gate.open();
    ASSERT_TRUE(vorna::test::eventually([&] { return !updater->checking(); }));
    EXPECT_EQ(fetches, 1);
}

TEST_F(ModuleUpdaterTest, SettingAutomaticStoresIt) {
    auto updater = makeUpdater();
    EXPECT_TRUE(updater->automatic());
    updater->setAutomatic(false);
    EXPECT_FALSE(updater->automatic());
    EXPECT_EQ(defaults->boolean(ModuleUpdater::autoCheckKey), false);
    // A manual check still works and still counts as the day's.
    checkAndWait(*updater, false);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(defaults->date(ModuleUpdater::checkedAtKey), now);
}

TEST_F(ModuleUpdaterTest, InstallsOnlyACopyBeneathAnAppRoot) {
    const QString refusal =
        QString::fromUtf8("Эта копия запущена не из папки «Программы»: обновить можно только установленную.");
    const std::optional<fs::path> outside[] = {
        temp / "Downloads" / "Velmo Day.app",
        temp / "ApplicationsOld" / "Velmo Day.app",  // a name that only begins like a root
        applications() / ".." / "Downloads" / "Velmo Day.app",
        std::nullopt,  // not running from a bundle at all
    };
    for (const auto& place : outside) {
        SCOPED_TRACE(place ? place->string() : "no bundle");
        bundle = place;
        auto updater = makeUpdater();
        findRelease(*updater);
        updater->install();
        ASSERT_TRUE(updater->error());
        EXPECT_EQ(*updater->error(), refusal);
        EXPECT_FALSE(updater->busy());
    }
    EXPECT_EQ(prepares, 0);
}

TEST_F(ModuleUpdaterTest, ACopyInAFolderTheUserCannotWriteIsLeftToThePackageManager) {
    const fs::path root = applications() / "system";
    const fs::path program = root / "Velmo Day.app/Contents/MacOS/velmo-day";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "1.0";
    bundle = root / "Velmo Day.app";
    auto environment = updaterEnvironment();
    // Root passes every permission check, so there the folder's own write bits stand for the user's right.
    environment.isWritable = [](const fs::path& folder) {
        if (::geteuid() != 0) return vorna::ModuleScript::isWritable(folder);
        struct stat status {};
        return ::stat(folder.c_str(), &status) == 0 && (status.st_mode & 0222) != 0;
    };
    ModuleUpdater updater(std::move(environment), [] { return vorna::ModuleApp::day().product; });

    findRelease(updater);
    EXPECT_EQ(updater.available()->version, "2.0");
    ::chmod(root.c_str(), 0555);
    updater.install();
    ::chmod(root.c_str(), 0755);
    ASSERT_TRUE(updater.error());
    EXPECT_EQ(*updater.error(), QString::fromUtf8("Эта копия установлена в папку, куда нельзя записывать: её "
                                                  "обновляет менеджер пакетов системы."));
    EXPECT_FALSE(updater.busy());
    EXPECT_EQ(prepares, 0);
    EXPECT_FALSE(swappedOver);
    EXPECT_EQ(fs::directory_iterator(root)->path(), *bundle);
    std::ifstream kept(program);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "1.0");
}

TEST_F(ModuleUpdaterTest, ACopyInAFolderOtherUsersMayWriteIsRefusedBeforeAnythingIsFetchedOrTheAppQuits) {
    // Anyone could put a folder of their own where the incoming bundle goes: the swap would fail only after the
    // app had quit as if updated.
    const fs::path root = applications() / "shared";
    fs::create_directories(root / "Velmo Day.app");
    bundle = root / "Velmo Day.app";
    auto updater = makeUpdater();
    findRelease(*updater);
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
    updater->install();
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_TRUE(updater->error());
    EXPECT_EQ(*updater->error(), QString::fromUtf8("Обновление не установлено: ") +
                                     QString::fromStdString(root.string() + " can be written by other users"));
    EXPECT_FALSE(updater->busy());
    EXPECT_EQ(prepares, 0);
    EXPECT_EQ(updaterQuits, 0);
}

TEST_F(ModuleUpdaterTest, InstallFailureIsShownAndCanBeRetried) {
    struct Case {
        const char* name;
        std::optional<std::string> prepareFailure;
        std::optional<std::string> swapFailure;
        std::string reason;
    };
    const Case cases[] = {
        {"digest", "SHA-256 does not match version.json", std::nullopt, "SHA-256 does not match version.json"},
        {"swap", std::nullopt, "/Applications is not writable", "/Applications is not writable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepareFailure = c.prepareFailure;
        swapFailure = c.swapFailure;
        auto updater = makeUpdater();
        findRelease(*updater);
        updater->install();
        EXPECT_TRUE(updater->busy());
        ASSERT_TRUE(vorna::test::eventually([&] { return !updater->busy(); }));
        ASSERT_TRUE(updater->error());
        EXPECT_EQ(*updater->error(),
                  QString::fromUtf8("Обновление не установлено: ") + QString::fromStdString(c.reason));
        EXPECT_EQ(updaterQuits, 0);
    }
}

TEST_F(ModuleUpdaterTest, SuccessfulInstallEndsTheApplicationOnce) {
    vorna::test::Gate gate;
    prepareGate = &gate;
    auto updater = makeUpdater();
    findRelease(*updater);
    updater->install();
    EXPECT_TRUE(updater->busy());
    updater->install();  // while busy: ignored
    gate.open();
    ASSERT_TRUE(vorna::test::eventually([&] { return updaterQuits > 0; }));
    EXPECT_EQ(prepares, 1);
    EXPECT_EQ(swappedOver, bundle);
    EXPECT_FALSE(updater->error());
    // The process is ending: the install stays busy, and an automatic check is not started.
    EXPECT_TRUE(updater->busy());
    ASSERT_TRUE(defaults->remove(ModuleUpdater::checkedAtKey));
    const int before = fetches;
    updater->autoCheck();
    EXPECT_FALSE(updater->checking());
    EXPECT_EQ(fetches, before);
}

TEST_F(ModuleUpdaterTest, InstallWithoutAReleaseDoesNothing) {
    auto updater = makeUpdater();
    updater->install();
    EXPECT_FALSE(updater->busy());
    EXPECT_FALSE(updater->error());
    EXPECT_EQ(prepares, 0);
}

}  // namespace
