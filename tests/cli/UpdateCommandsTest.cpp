// rureredo updates and testflight: a check against a loopback server with a sparkle app, an app without a
// channel and the host app, the key identifiers, the watches, and the bad arguments.
#include "VornaCore/appupdates/AppUpdateRecords.h"
#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/ShellChild.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using test::CommandLineHome;
using test::printedJson;
using test::runCommandLine;

// Writes the smallest Info.plist that can describe an app bundle. Keys and values go into the XML
// as they stand, so they must hold no `&` or `<`. The ASSERT returns from this helper alone: after
// a failed write the caller still goes on, with the test already marked as failed.
void writeUpdatesBundle(const fs::path& bundle, const std::map<std::string, std::string>& keys) {
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : keys) plist += "<key>" + key + "</key><string>" + value + "</string>";
    ASSERT_TRUE(Files::atomicWrite(bundle / "Contents/Info.plist", plist + "</dict></plist>\n"));
}

// The app roots hold a sparkle app whose feed the server serves, an app without a channel, and the host app
// whose manifest the server serves; the maker's host and the check's trust are the server's.
struct UpdatesServer {
    test::HttpsTestServer server;
    std::string host;

    // Everything is set up here, before a command runs: first the bundles, then the server's
    // answers, then the settings that lead a check to both. The EXPECT forms are needed because a
    // gtest ASSERT contains a return statement that a constructor cannot hold.
    explicit UpdatesServer(const CommandLineHome& user) {
        const std::string base = server.url("");
        host = base.substr(std::string("https://").size());
        const fs::path apps = user.home / "apps";
        writeUpdatesBundle(apps / "Feedy.app", {{"CFBundleIdentifier", "com.example.feedy"},
                                                {"CFBundleShortVersionString", "1.0"},
                                                {"CFBundleVersion", "100"},
                                                {"SUFeedURL", server.url("/feedy/appcast.xml")}});
        // With neither a feed URL nor the host app's identifier, this bundle is the one that the
        // report counts as not checked.
        writeUpdatesBundle(apps / "Plain.app",
                           {{"CFBundleIdentifier", "com.example.plain"}, {"CFBundleShortVersionString", "1.0"}});
        writeUpdatesBundle(apps / "Velmo Brisko.app", {{"CFBundleIdentifier", "com.okrat.VelmoVorna"},
                                                       {"CFBundleShortVersionString", "3.0"},
                                                       {"CFBundleVersion", "300"}});
        // The expected versions depend on this fixture: 3.0 is the newest it offers without
        // `--os`, and 2.0 for system 14.0.0. A change to the fixture must be matched in the first
        // test.
        server.respond("/feedy/appcast.xml", 200,
                       *Files::read(fs::path(VORNA_FIXTURES_DIR) / "appupdates/appcast/minimum-system.xml"));
        // Version 3.1 with build 310 lies above the installed 3.0 with build 300, so the host app
        // always has an update to report. The checksum is filler of the right length, 64
        // hexadecimal digits.
        server.respond("/apps/vorna/version.json", 200,
                       nlohmann::json{{"version", "3.1"}, {"build", "310"}, {"url", base + "/Velmo.zip"},
                                      {"sha256", std::string(64, 'a')}}
                           .dump());
        Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
        EXPECT_TRUE(suite.setStringList("appRoots", {apps.string()}));
        EXPECT_TRUE(suite.setString("makerHost", host));
        EXPECT_TRUE(suite.setString("updatesCAFile", server.caFile().string()));
    }
};

TEST(CommandLineUpdates, ChecksTheSparkleAppAndTheHostApp) {
    CommandLineHome user;
    UpdatesServer updates(user);
    // An empty first value means that `--os` is left out. The second round passes 14.0.0, for
    // which the feed's newest item is too new, so the expected version drops from 3.0 to 2.0.
    for (const auto& [os, available] : {std::pair<std::string, std::string>{"", "3.0"}, {"14.0.0", "2.0"}}) {
        std::vector<std::string> words{"updates", "--json"};
        if (!os.empty()) words.insert(words.end(), {"--os", os});
        const auto outcome = runCommandLine(user, words);
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        const auto report = AppUpdates::Report::fromJson(printedJson(outcome.standardOutput), Json::DateForm::iso8601);
        ASSERT_TRUE(report) << outcome.standardOutput;
        // The two counts add up to the three bundles under the app root: Feedy and the host app
        // are checked, Plain is not.
        EXPECT_EQ(report->checked, 2);
        EXPECT_EQ(report->notChecked, 1);
        EXPECT_TRUE(report->failed.empty()) << outcome.standardOutput;
        // This has to be an ASSERT, as the lines below index both entries. They also rely on the
        // order of the report, with Feedy before the host app.
        ASSERT_EQ(report->updates.size(), 2u) << outcome.standardOutput;
        const auto& feedy = report->updates[0];
        EXPECT_EQ(feedy.name, "Feedy");
        EXPECT_EQ(feedy.source, AppUpdates::Source::sparkle);
        EXPECT_EQ(feedy.available, available) << "--os " << os;
        const auto& own = report->updates[1];
        EXPECT_EQ(own.name, "Velmo Brisko");
        EXPECT_EQ(own.path, (user.home / "apps/Velmo Brisko.app").string());
        EXPECT_EQ(own.installed, "3.0");
        EXPECT_EQ(own.available, "3.1");
        EXPECT_EQ(own.source, AppUpdates::Source::velmo);
        // The link is the folder that holds the manifest on the maker's host, not the archive
        // address that the manifest gives in `url`.
        EXPECT_EQ(own.link, "https://" + updates.host + "/apps/vorna/");
    }
    const auto people = runCommandLine(user, {"updates"});
    ASSERT_EQ(people.exitStatus, 0) << people.standardError;
    EXPECT_NE(people.standardOutput.find("Feedy: 1.0 → 3.0 (appcast)"), std::string::npos) << people.standardOutput;
    EXPECT_NE(people.standardOutput.find("2 checked, 1 without an update channel."), std::string::npos)
        << people.standardOutput;
}

// A page that is no feed, served with status 200, fails the app with the reason instead of counting it current.
TEST(CommandLineUpdates, APageThatIsNoFeedFailsItsApp) {
    CommandLineHome user;
    UpdatesServer updates(user);
    // Must come after the `UpdatesServer` constructor, which has already set a valid feed for this
    // path; the later answer is the one that counts.
    updates.server.respond("/feedy/appcast.xml", 200, "<!DOCTYPE html>\n<html><body><p>Moved</body></html>\n");
    const auto json = runCommandLine(user, {"updates", "--json"});
    // An app that could not be checked does not fail the command: the status stays 0 and the
    // failure is told in the report.
    ASSERT_EQ(json.exitStatus, 0) << json.standardError;
    const auto report = AppUpdates::Report::fromJson(printedJson(json.standardOutput), Json::DateForm::iso8601);
    ASSERT_TRUE(report) << json.standardOutput;
    EXPECT_EQ(report->failed, std::vector<std::string>{"Feedy"});
    // Comparing the whole map also proves that no other app was given a reason.
    EXPECT_EQ(report->reasons, (std::map<std::string, std::string>{{"Feedy", "the feed is not a valid appcast"}}));
    const auto people = runCommandLine(user, {"updates"});
    ASSERT_EQ(people.exitStatus, 0) << people.standardError;
    EXPECT_NE(people.standardOutput.find("Could not be checked: Feedy\n  Feedy: the feed is not a valid appcast\n"),
              std::string::npos)
        << people.standardOutput;
}

// `rureredo updates --json` started in the user's home, its output and its errors kept in files there.
struct UpdatesChild {
    fs::path output;
    fs::path errors;
    // Declared after the two paths on purpose. Members are initialised in the order of their
    // declaration, and the command line for `child` is built from `output` and `errors`.
    test::ShellChild child;

    // The `exec` lets the command take the place of the shell, so the status that the tests read
    // is the command's own and not one passed on by a shell. The paths stand in single quotes and
    // therefore must not contain one.
    explicit UpdatesChild(const CommandLineHome& user)
        : output(user.home / "output"),
          errors(user.home / "errors"),
          child("cd '" + user.home.path().string() + "' && exec env HOME='" + user.home.path().string() +
                "' RAZEDIRE_ZUDEV_ODI='" + user.store().string() + "' XDG_CONFIG_HOME='" + user.config().string() +
                "' XDG_DATA_HOME='" + (user.home / "data").string() + "' '" + test::rureredoProgram().string() +
                "' updates --json > '" + output.string() + "' 2> '" + errors.string() + "'") {}

    /// Waits until the check has asked `server` for the feed: its signals are watched by then.
    static bool feedAsked(const test::HttpsTestServer& server) {
        return test::waitUntil([&server] {
            // One snapshot for each try supplies both iterators, so they belong to the same
            // sequence even while the server goes on adding requests.
            const auto requests = server.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const auto& request) { return request.path == "/feedy/appcast.xml"; });
        });
    }
};

// Ctrl-C during the wait after a failed fetch ends the wait at once; the report still comes, with the fetch's
// error, and the status says how the check ended.
TEST(CommandLineUpdates, AnInterruptEndsTheWaitsAndStillReports) {
    CommandLineHome user;
    UpdatesServer updates(user);
    updates.server.respond("/feedy/appcast.xml", 404, "gone");
    UpdatesChild check(user);
    // Signalling any earlier could hit the process while the signal still has its default action.
    // It would then be killed instead of exiting, and the WIFEXITED check below would fail.
    ASSERT_TRUE(UpdatesChild::feedAsked(updates.server));
    const auto ending = check.child.endedBy(SIGINT);
    // WEXITSTATUS has a meaning only for a process that exited by itself, so this is settled
    // first. For SIGINT, number 2, the expected status is 130.
    ASSERT_TRUE(WIFEXITED(ending.status));
    EXPECT_EQ(WEXITSTATUS(ending.status), 128 + SIGINT);
    // The whole text is compared, so the fetch's own error must not show up here; it belongs in
    // the report on standard output.
    EXPECT_EQ(Files::read(check.errors), "rureredo: the update check was stopped by SIGINT.\n");
    const auto printed = Files::read(check.output).value_or("");
    const auto report = AppUpdates::Report::fromJson(printedJson(printed), Json::DateForm::iso8601);
    ASSERT_TRUE(report) << printed;
    EXPECT_EQ(report->failed, std::vector<std::string>{"Feedy"});
    EXPECT_EQ(report->reasons.at("Feedy"), "GET " + updates.server.url("/feedy/appcast.xml") +
                                               " answered with HTTP status 404");
    int feedFetches = 0;
    // Each comparison adds 0 or 1. A total of 1 shows that the interrupt ended the wait without
    // starting another try.
    for (const auto& request : updates.server.requests()) feedFetches += request.path == "/feedy/appcast.xml";
    EXPECT_EQ(feedFetches, 1) << "no fetch after the interrupted wait";
}

// A feed that holds its fetch open: Ctrl-C or SIGTERM does not wait for it, and the command ends with 128 + the
// signal's number as soon as the grace for the work in flight has passed.
TEST(CommandLineUpdates, ASignalEndsTheCheckPromptlyWhateverAFeedHolds) {
    for (const int signal : {SIGINT, SIGTERM}) {
        // `sigabbrev_np` gives the name without its prefix, such as `INT` or `TERM`, which is why
        // the message expected below puts `SIG` in front.
        SCOPED_TRACE(sigabbrev_np(signal));
        CommandLineHome user;
        UpdatesServer updates(user);
        updates.server.stall("/feedy/appcast.xml", "<rss><channel>");
        UpdatesChild check(user);
        ASSERT_TRUE(UpdatesChild::feedAsked(updates.server));
        const auto ending = check.child.endedBy(signal);
        // Well before the fetch's own limit of 15 s without a byte.
        EXPECT_LT(ending.took, std::chrono::seconds(8));
        ASSERT_TRUE(WIFEXITED(ending.status)) << "ended by the signal itself";
        // That is 130 for SIGINT and 143 for SIGTERM, whose number is 15.
        EXPECT_EQ(WEXITSTATUS(ending.status), 128 + signal);
        EXPECT_EQ(Files::read(check.errors), std::string("rureredo: the update check was stopped by SIG") +
                                                 sigabbrev_np(signal) + ".\n");
    }
}

// The steps share one home and build on each other: nothing stored, identifiers without a key
// file, a key file that cannot be used, and everything cleared. Moving a step changes what the
// next ones see.
TEST(CommandLineUpdates, KeyIdentifiersAreShownButNeverTheKey) {
    CommandLineHome user;
    auto outcome = runCommandLine(user, {"testflight", "key"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_NE(outcome.standardOutput.find("No App Store Connect key is stored"), std::string::npos);
    outcome = runCommandLine(user, {"testflight", "key", "K1", "ISS"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    outcome = runCommandLine(user, {"testflight", "key"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_NE(outcome.standardOutput.find("Key ID: K1\n"), std::string::npos) << outcome.standardOutput;
    EXPECT_NE(outcome.standardOutput.find("Issuer ID: ISS\n"), std::string::npos) << outcome.standardOutput;
    EXPECT_NE(outcome.standardOutput.find("no private key"), std::string::npos) << outcome.standardOutput;
    // A key file that is no P-256 key: the client is unusable, and nothing of the file is printed.
    ASSERT_TRUE(Files::atomicWrite(user.home / ".appstoreconnect/private_keys/AuthKey_K1.p8", "SECRET-KEY-TEXT"));
    outcome = runCommandLine(user, {"testflight", "key"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_NE(outcome.standardOutput.find("Client: unusable"), std::string::npos) << outcome.standardOutput;
    // Looks for the first word only, so printing even a part of the file's text fails the test.
    EXPECT_EQ(outcome.standardOutput.find("SECRET"), std::string::npos);
    outcome = runCommandLine(user, {"testflight", "key", "--clear"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_FALSE(fs::exists(user.store() / "testflight.json"));
}

TEST(CommandLineUpdates, WatchListAndUnwatch) {
    CommandLineHome user;
    auto outcome = runCommandLine(user, {"testflight", "watch", "com.example.app", "--life", "1h", "--name", "App"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    outcome = runCommandLine(user, {"testflight", "watches", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto listed = printedJson(outcome.standardOutput);
    ASSERT_TRUE(listed.is_array() && listed.size() == 1) << outcome.standardOutput;
    const auto watch = TestFlightWatch::fromJson(listed[0]);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->bundleID, "com.example.app");
    EXPECT_EQ(watch->name, "App");
    EXPECT_EQ(watch->state, TestFlightWatch::State::waiting);
    // One hour is 3600 seconds. The exact match requires both ends to come from the same instant,
    // not from two readings of the clock.
    EXPECT_EQ(watch->until - watch->since, 3600);
    // The new watch is due, but without a key no client is made: the poll lists the watches and says why it
    // asked nobody.
    outcome = runCommandLine(user, {"testflight", "poll", "--json"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardError,
              "rureredo: no App Store Connect client: \"rureredo testflight key\" shows what is missing\n");
    // Equality with the earlier listing shows two things: the watches are printed although the
    // poll fails, and the failed poll has left them unchanged.
    EXPECT_EQ(printedJson(outcome.standardOutput), listed);
    outcome = runCommandLine(user, {"testflight", "unwatch", "com.example.app"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    outcome = runCommandLine(user, {"testflight", "watches", "--json"});
    EXPECT_EQ(outcome.standardOutput, "[]\n");
}

// A signed request that App Store Connect refuses: the poll lists the watches, says so and exits 1.
TEST(CommandLineUpdates, APollWhoseTokenIsRefusedSaysSo) {
    CommandLineHome user;
    test::HttpsTestServer server;
    server.respond("/v1/apps", 401, R"({"errors":[{"status":"401","code":"NOT_AUTHORIZED"}]})");
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    // The null cipher and passphrase arguments write the key unencrypted.
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* bytes = nullptr;
    // `bytes` points into the buffer owned by `pem` and has no terminating zero. The text must
    // therefore be copied by its length, while `pem` is alive.
    const long length = BIO_get_mem_data(pem.get(), &bytes);
    ASSERT_TRUE(Files::atomicWrite(user.home / ".appstoreconnect/private_keys/AuthKey_K1.p8",
                                   std::string(bytes, static_cast<std::size_t>(length))));
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    // Sends the poll to the loopback server instead of the real service. Together with the
    // certificate setting below, it has to be stored before the poll runs.
    ASSERT_TRUE(suite.setString("appStoreConnectURL", server.url("")));
    ASSERT_TRUE(suite.setString("updatesCAFile", server.caFile().string()));
    ASSERT_EQ(runCommandLine(user, {"testflight", "key", "K1", "ISS"}).exitStatus, 0);
    ASSERT_EQ(runCommandLine(user, {"testflight", "watch", "com.example.app"}).exitStatus, 0);

    const auto outcome = runCommandLine(user, {"testflight", "poll"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(outcome.standardError.starts_with("rureredo: the watches could not be polled: App Store Connect "
                                                  "answered https://127.0.0.1:"))
        << outcome.standardError;
    EXPECT_NE(outcome.standardError.find("with HTTP status 401"), std::string::npos) << outcome.standardError;
    // The watch was added without `--name`, so its bundle identifier stands in for the name and
    // appears twice.
    EXPECT_TRUE(outcome.standardOutput.starts_with("com.example.app (com.example.app): waiting, until "))
        << outcome.standardOutput;
    // Exactly one request means that the refused one was not tried again.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/apps");
}

TEST(CommandLineUpdates, BadArgumentsChangeNothing) {
    // Several rows sit just beside an accepted form: 14.0.0 is a valid system, while two parts,
    // four parts or a letter are not. The literal with the control character is split because a
    // hexadecimal escape takes in every hexadecimal digit after it: unsplit, `\x01a` would be read
    // as the single character 0x1A.
    const std::vector<std::vector<std::string>> refused = {
        {"updates", "--bogus"},
        {"updates", "--country", "usa"},
        {"updates", "--country", "1x"},
        {"updates", "--os", "14.0"},
        {"updates", "--os", "14.a.0"},
        {"updates", "--os", "14.0.0.1"},
        {"testflight"},
        {"testflight", "watch", ""},
        {"testflight", "watch", "com.example\x01" "app"},
        {"testflight", "watch", "com.example.app", "--life", "0"},
        {"testflight", "watch", "com.example.app", "--life", "-5"},
        {"testflight", "watch", "com.example.app", "--life", "5x"},
        {"testflight", "unwatch", ""},
        {"testflight", "key", "../x", "ISS"},
        {"testflight", "key", "K1"},
        {"testflight", "key", "K1", "ISS", "--clear"},
    };
    for (const auto& words : refused) {
        // A new home for each case keeps a change made by one from hiding in the `before` snapshot
        // of the next.
        CommandLineHome user;
        const auto before = test::homeFiles(user);
        const auto outcome = runCommandLine(user, words);
        std::string shown;
        for (const auto& word : words) shown += word + " ";
        // Status 2 marks arguments that were refused, as distinct from the 1 of a poll that could
        // not be carried out.
        EXPECT_EQ(outcome.exitStatus, 2) << shown << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "") << shown;
        // Counting line ends pins the complaint to a single line, so a usage text printed after it
        // would fail here.
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1)
            << shown << outcome.standardError;
        EXPECT_EQ(test::homeFiles(user), before) << shown;
    }
}

}  // namespace
