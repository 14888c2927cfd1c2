// The updates area: checking the installed apps for updates, the App Store Connect key, and the TestFlight
// build watches; the check's endpoint settings.
#include "Vorna_CLI/HostApps.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/StopSignals.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/appupdates/AppUpdatesLive.h"
#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/appupdates/UpdateCheck.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/uninstall/InstalledApps.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// Turns command lines into calls on the update checker and on the TestFlight key and watch stores,
// and prints what comes back. Areas::registerUpdates adds the commands with setups that bind
// options to shared argument objects; a handler returned by such a setup later passes its object
// to a function here, which tests the input, does the work and returns the exit status. Bad input
// is thrown as Output::UsageError before anything is stored or fetched, while a failed operation
// goes through Output::fail. Endpoints are read from the settings suite when a command runs, not
// at registration.
AppUpdates::UpdateEndpoints updateEndpoints() {
    const Defaults suite(std::string(QueueGuardSettings::suite));
    return AppUpdates::UpdateEndpoints::read(suite);
}

/// The territory of the user's locale in lower case, else "us".
std::string updateCountry() {
    std::string country = icu::Locale::getDefault().getCountry();
    // A locale can lack a territory or carry a three-digit region, as es_419 does, and neither is
    // a two-letter code. Such locales fall back to "us", while de_DE gives "DE" and then "de".
    if (country.size() != 2) return "us";
    return Text::lowercased(country);
}

// Compares with the ASCII ranges directly, so the result does not depend on the C locale and bytes
// of accented letters are refused. Both cases pass because checkUpdates lowers the text
// afterwards.
bool updateIsCountry(const std::string& text) {
    return text.size() == 2 && std::all_of(text.begin(), text.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    });
}

/// "X.Y.Z" with three whole numbers.
std::optional<AppUpdates::SystemVersion> updateSystemVersion(const std::string& text) {
    int parts[3] = {};
    std::size_t at = 0;
    // Each round reads one run of digits from at to end. For "14.5.0" the runs start at 0, 3 and 5
    // and give 14, 5 and 0.
    for (int index = 0; index < 3; ++index) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // An empty run refuses "14..0" and "14.5.", and a sign or space at the start of a part.
        // The limit of six digits keeps std::stoi within the range of int, so it cannot throw
        // here.
        if (end == at || end - at > 6) return std::nullopt;
        parts[index] = std::stoi(text.substr(at, end - at));
        // The first two numbers must be followed by a dot, which refuses "14.5". It also
        // guarantees that end + 1 is at most the text's size, so the next round starts inside the
        // text or exactly at its end.
        if (index < 2 && (end == text.size() || text[end] != '.')) return std::nullopt;
        at = end + 1;
        if (index == 2 && end != text.size()) return std::nullopt;
    }
    return AppUpdates::SystemVersion{parts[0], parts[1], parts[2]};
}

std::string updateSourceText(AppUpdates::Source source) {
    switch (source) {
        case AppUpdates::Source::appStore: return "App Store";
        case AppUpdates::Source::sparkle: return "appcast";
        case AppUpdates::Source::velmo: return "Velmo";
        case AppUpdates::Source::testFlight: return "TestFlight";
    }
    // Reached only by a value outside the cases above. The switch has no default label, so a
    // compiler that checks enum switches can point out a source added without a text.
    return "";
}

// An empty field means that the option was not given: country then comes from the locale, and os
// stays empty, which sets no limit.
struct UpdatesArguments {
    std::optional<std::string> country;
    std::optional<std::string> os;
};

// Prints either the whole report as JSON or the text form, never both, and returns the status of
// the last output call. In the text form, groups with nothing to tell are left out, while the
// closing count is printed every time.
int printUpdateReport(const AppUpdates::Report& report, const Call& call) {
    if (call.json) return Output::json(report.toJson(Json::DateForm::iso8601));
    for (const auto& update : report.updates) {
        std::string text = update.name + ": " + update.installed + " → " + update.available + " (" +
                           updateSourceText(update.source) + ")";
        if (update.link) text += "  " + *update.link;
        Output::line(text);
    }
    // Depends on the updates alone, so it can be followed by the names of apps that could not be
    // checked.
    if (report.updates.empty()) Output::line("No updates found.");
    if (!report.failed.empty()) Output::line("Could not be checked: " + Output::joined(report.failed));
    for (const auto& [name, reason] : report.reasons) Output::line("  " + name + ": " + reason);
    if (!report.tooNew.empty()) Output::line("Need a newer system: " + Output::joined(report.tooNew));
    // The list is optional: a missing list and an empty one both print nothing.
    if (report.testFlight && !report.testFlight->empty()) {
        Output::line("TestFlight apps not checked: " + Output::joined(*report.testFlight));
    }
    return Output::line(std::to_string(report.checked) + " checked, " + std::to_string(report.notChecked) +
                        " without an update channel.");
}

int checkUpdates(const UpdatesArguments& arguments, const Call& call) {
    std::optional<AppUpdates::SystemVersion> os;
    // The version is parsed before the apps are listed or a request is made, so a mistyped --os
    // ends the command at once.
    if (arguments.os) {
        os = updateSystemVersion(*arguments.os);
        if (!os) throw Output::UsageError("--os takes three whole numbers such as 14.5.0, not '" + *arguments.os + "'");
    }
    const std::string country = arguments.country ? Text::lowercased(*arguments.country) : updateCountry();
    const Defaults suite(std::string(QueueGuardSettings::suite));
    const auto endpoints = AppUpdates::UpdateEndpoints::read(suite);
    const auto module = ModuleSettings::read(suite);

    AppUpdates::CheckOptions options;
    options.endpoints = endpoints;
    // Stays empty when no installed copy is found. The version and options.ownPath are set
    // together, so the check gets both or neither.
    std::optional<AppUpdates::OwnVersion> own;
    if (const auto installed = SelfUpdate::installed(SelfUpdate::Product::vorna(module.makerHost), module.appRoots)) {
        own = AppUpdates::OwnVersion{installed->version, installed->build};
        options.ownPath = installed->path;
    }
    const auto testFlight = endpoints.testFlightClient();
    const auto apps = HostApps::installed(false);

    // SIGINT or SIGTERM ends the waits and the fetches not yet begun, and the report still comes; a fetch in
    // flight that holds on is not waited for.
    std::stop_source stop;
    options.stop = stop.get_token();
    // The callback holds a copy of the stop source. Copies share one stop state, so a request made
    // through it reaches the token in options. The lambda is mutable because request_stop is
    // called on that captured copy.
    StopSignals signals("vorna.cli.updates", [stop]() mutable { stop.request_stop(); });
    // The check runs on its own thread so that this one can wait for signals. The task borrows the
    // locals above by reference; running is declared after them, and the destructor of a future
    // from std::async blocks until the task ends, so they outlive the task even when an exception
    // leaves this function.
    auto running = std::async(std::launch::async, [&] {
        return AppUpdates::check(apps, own, country, os, testFlight, AppUpdates::live(endpoints.caFile), options);
    });
    signals.wait(running, "the update check");
    // Also rethrows here whatever the check threw on its thread, in which case no report is
    // printed.
    const auto report = running.get();
    signals.end();
    const int status = printUpdateReport(report, call);
    // An interrupted check has already printed its report, and the signal then replaces the
    // report's own status: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    if (const int signal = signals.caught(); signal != 0) {
        Output::warn(signals.stopped("the update check") + ".");
        return 128 + signal;
    }
    return status;
}

struct KeyArguments {
    std::optional<std::string> keyID;
    std::optional<std::string> issuerID;
    bool clear = false;
};

// Chooses among three modes: --clear removes the identifiers, two identifiers store a key, and no
// arguments show the stored state. One identifier alone is a usage error.
int testFlightKey(const KeyArguments& arguments) {
    if (arguments.clear) {
        // Testing keyID is enough to catch both identifiers, because positional arguments are
        // filled in order and an issuer cannot arrive without a key identifier before it.
        if (arguments.keyID) throw Output::UsageError("--clear takes no key identifiers");
        if (auto removed = TestFlight::saveKey(std::nullopt); !removed) return Output::fail(removed.error().message);
        return Output::line("The App Store Connect key identifiers are removed.");
    }
    if (arguments.keyID && arguments.issuerID) {
        const TestFlight::Key key{*arguments.keyID, *arguments.issuerID};
        // The identifier becomes part of the private key's file name, so a slash in it would
        // change the directory that is looked in.
        if (!key.usable()) throw Output::UsageError("KEYID must not be empty, \".\", \"..\" or hold \"/\"");
        if (key.issuerID.empty()) throw Output::UsageError("ISSUERID must not be empty");
        if (auto saved = TestFlight::saveKey(key); !saved) return Output::fail(saved.error().message);
        return Output::line("Stored key " + key.keyID + " of issuer " + key.issuerID + ".");
    }
    if (arguments.keyID) throw Output::UsageError("give both KEYID and ISSUERID, or neither");
    const auto key = TestFlight::loadKey();
    if (!key) return Output::line("No App Store Connect key is stored; \"rureredo testflight key KEYID ISSUERID\" "
                                  "stores one.");
    Output::line("Key ID: " + key->keyID);
    Output::line("Issuer ID: " + key->issuerID);
    const auto path = key->path(Xdg::home());
    // A file that cannot be read counts as absent. The path itself is optional too, and the
    // message below then shows "?" in its place.
    const bool present = path && Files::read(*path, TestFlight::keyFileLimit).has_value();
    if (!present) return Output::line("Client: no private key at " + (path ? path->string() : std::string("?")));
    // Asked only once the file has been read, so that a missing client can be put down to the
    // file's contents and not to its absence.
    const bool ready = updateEndpoints().testFlightClient().has_value();
    return Output::line(ready ? "Client: ready (the private key signs requests)"
                              : "Client: unusable (the private key file holds no unencrypted P-256 key)");
}

/// A bundle identifier as a person typed it: not empty, without control characters.
void checkBundleIdentifier(const std::string& bundleID) {
    if (bundleID.empty()) throw Output::UsageError("BUNDLEID must not be empty");
    for (const char character : bundleID) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
        // values below 0x20. As unsigned values, the bytes of "é" are 0xC3 and 0xA9 and are
        // accepted.
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7F) throw Output::UsageError("BUNDLEID must not hold control characters");
    }
}

struct WatchArguments {
    std::string bundleID;
    std::optional<std::string> name;
    std::optional<std::string> life;
};

int addWatch(const WatchArguments& arguments) {
    checkBundleIdentifier(arguments.bundleID);
    // Stays empty without --life, and is handed on that way so that TestFlightWatches supplies the
    // default.
    std::optional<double> life;
    if (arguments.life) {
        life = QueueGuardSettings::parseDuration(*arguments.life);
        if (!life || *life <= 0) {
            throw Output::UsageError("--life takes a duration such as 90, 30m or 1h30m, not '" + *arguments.life + "'");
        }
    }
    // One reading of the clock serves both the stored watch and the printed end, so the two start
    // from the same moment.
    const Date now = Date::now();
    const auto file = TestFlightWatches::url();
    if (auto added = TestFlightWatches::add(arguments.bundleID, arguments.name, life, now, file); !added) {
        return Output::fail(added.error().message);
    }
    // The end is computed from the clamped life, so a duration outside the permitted range is
    // reported as it was limited and not as it was typed.
    return Output::line("Watching " + arguments.bundleID + " for its next upload until " +
                        Output::isoDate(now + TestFlightWatches::clampedLife(life)) + ".");
}

int removeWatch(const std::string& bundleID) {
    checkBundleIdentifier(bundleID);
    const Date now = Date::now();
    const auto file = TestFlightWatches::url();
    // Read before the removal, since afterwards the list could no longer tell whether the app had
    // been watched. The answer affects only the message: removing an app that is not watched still
    // succeeds.
    const auto listed = TestFlightWatches::current(now, file);
    const bool watched = std::any_of(listed.begin(), listed.end(),
                                     [&bundleID](const TestFlightWatch& watch) { return watch.bundleID == bundleID; });
    if (auto removed = TestFlightWatches::remove(bundleID, now, file); !removed) {
        return Output::fail(removed.error().message);
    }
    return Output::line(watched ? "No longer watching " + bundleID + "." : bundleID + " was not watched.");
}

int printWatches(const std::vector<TestFlightWatch>& watches, bool asJson) {
    if (asJson) {
        // Made an array explicitly because a default JSON value is null; with no watches the
        // output is therefore [].
        auto list = nlohmann::json::array();
        for (const auto& watch : watches) list.push_back(watch.toJson());
        return Output::json(list);
    }
    if (watches.empty()) return Output::line("No TestFlight builds are watched.");
    for (const auto& watch : watches) {
        std::string text = watch.name + " (" + watch.bundleID + "): " + std::string(stateName(watch.state));
        // One known part is enough to show the pair, with "?" for the other: version 1.2 without a
        // build prints "1.2 (?)".
        if (watch.version || watch.build) {
            text += ", " + watch.version.value_or("?") + " (" + watch.build.value_or("?") + ")";
        }
        // A watch that has ended shows when that happened; one still running shows when its life
        // runs out.
        text += watch.ended ? ", since " + Output::isoDate(*watch.ended) : ", until " + Output::isoDate(watch.until);
        Output::line(text);
    }
    return 0;
}

int pollWatches(bool asJson) {
    const auto endpoints = updateEndpoints();
    // The client is handed over as a callable, so pollReporting decides whether and when one is
    // built.
    const auto report = TestFlightWatches::pollReporting(Date::now(), [&] { return endpoints.testFlightClient(); },
                                                         TestFlightWatches::url());
    // The watches are printed before the poll's problems are reported, so the list appears even
    // when the command then fails. A failed print ends the command with its own status.
    if (const int status = printWatches(report.watches, asJson); status != 0) return status;
    if (report.noClient) {
        return Output::fail("no App Store Connect client: \"rureredo testflight key\" shows what is missing");
    }
    if (report.failure) return Output::fail("the watches could not be polled: " + report.failure->message);
    return 0;
}

}  // namespace

void Areas::registerUpdates(CommandTable& table) {
    table.add({.path = {"updates"},
               .kind = Kind::read,
               .summary = "Checks the installed apps for updates from the App Store, their appcast feeds and "
                          "TestFlight, and the host app against its maker's manifest. Ctrl-C or SIGTERM ends the "
                          "waits, still reports and exits 130 or 143; a fetch that holds on is not waited for.",
               .synopsis = "updates [--country CC] [--os X.Y.Z] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // The options write into this object during parsing, after setup has returned.
                   // The handler's copy of the shared pointer keeps it alive until then and until
                   // the command runs; a plain local would leave the options with dangling
                   // references. The other setups with arguments do the same.
                   auto arguments = std::make_shared<UpdatesArguments>();
                   app.add_option("--country", arguments->country,
                                  "the App Store country, two letters (default: the locale's territory, else us)")
                       ->type_name("CC")
                       ->check(CLI::Validator(
                           [](std::string& text) {
                               // A CLI11 validator reports success with an empty string and
                               // failure with the message to show.
                               return updateIsCountry(text) ? std::string() : "takes two letters such as us";
                           },
                           ""));
                   // Has no validator here: the form is tested in checkUpdates, so a bad value is
                   // refused when the handler runs and not during parsing.
                   app.add_option("--os", arguments->os,
                                  "the system version that minimum-system tests compare with (default: no limit)")
                       ->type_name("X.Y.Z");
                   return [arguments](const Call& call) { return checkUpdates(*arguments, call); };
               }});
    table.add(group("testflight", "The App Store Connect key and the watches of freshly uploaded TestFlight builds."));
    table.add({.path = {"testflight", "key"},
               .kind = Kind::action,
               .summary = "Stores or removes the App Store Connect key's identifiers, or shows them and whether "
                          "requests can be signed (the private key itself is never shown).",
               .synopsis = "testflight key [KEYID ISSUERID] [--clear]",
               .setup = [](CLI::App& app) -> Handler {
                   auto arguments = std::make_shared<KeyArguments>();
                   app.add_option("KEYID", arguments->keyID,
                                  "The key's identifier; its private key is ~/.appstoreconnect/private_keys/"
                                  "AuthKey_KEYID.p8.");
                   app.add_option("ISSUERID", arguments->issuerID, "The identifier of the key's issuer.");
                   app.add_flag("--clear", arguments->clear, "Removes the stored identifiers.");
                   return [arguments](const Call&) { return testFlightKey(*arguments); };
               }});
    table.add({.path = {"testflight", "watch"},
               .kind = Kind::action,
               .summary = "Watches an app's next TestFlight upload until it is processed or its life ends.",
               .synopsis = "testflight watch BUNDLEID [--name NAME] [--life DURATION]",
               .setup = [](CLI::App& app) -> Handler {
                   auto arguments = std::make_shared<WatchArguments>();
                   app.add_option("BUNDLEID", arguments->bundleID, "The app's bundle identifier.")->required();
                   app.add_option("--name", arguments->name, "the name shown (default: the bundle identifier)")
                       ->type_name("NAME");
                   app.add_option("--life", arguments->life,
                                  "how long to wait, 5 min to 6 h, such as 90, 30m or 1h30m (default: 1h)")
                       ->type_name("DURATION");
                   return [arguments](const Call&) { return addWatch(*arguments); };
               }});
    table.add({.path = {"testflight", "unwatch"},
               .kind = Kind::action,
               .summary = "Stops watching an app's uploads.",
               .synopsis = "testflight unwatch BUNDLEID",
               .setup = [](CLI::App& app) -> Handler {
                   auto bundleID = std::make_shared<std::string>();
                   app.add_option("BUNDLEID", *bundleID, "The app's bundle identifier.")->required();
                   return [bundleID](const Call&) { return removeWatch(*bundleID); };
               }});
    table.add({.path = {"testflight", "watches"},
               .kind = Kind::read,
               .summary = "The watched TestFlight uploads: waiting, processing, or ready or failed for 15 minutes.",
               .synopsis = "testflight watches [--json]",
               .setup = [](CLI::App&) -> Handler {
                   return [](const Call& call) {
                       return printWatches(TestFlightWatches::current(Date::now(), TestFlightWatches::url()),
                                           call.json);
                   };
               }});
    table.add({.path = {"testflight", "poll"},
               .kind = Kind::action,
               .summary = "Asks App Store Connect about the watches that are due (each at most every 2 minutes) "
                          "and prints the watches.",
               .synopsis = "testflight poll [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto asJson = std::make_shared<bool>(false);
                   app.add_flag("--json", *asJson, "Prints the watches as JSON.");
                   // This command defines its own --json flag and reads it from asJson, unlike the
                   // handlers that use call.json.
                   return [asJson](const Call&) { return pollWatches(*asJson); };
               }});

    using Endpoints = AppUpdates::UpdateEndpoints;
    // Registers one address setting. The member pointer selects which field of the endpoints the
    // getter returns, and it is captured by value because the getter is kept after this call;
    // table is borrowed only while this function runs.
    const auto address = [&table](std::string_view key, std::string meaning,
                                  std::string Endpoints::*field) {
        table.addSetting(SettingKey::text(std::string(key), std::move(meaning), "an https address", Endpoints::isAddress,
                                          [field](const Defaults& suite) { return Endpoints::read(suite).*field; }));
    };
    address(Endpoints::lookupKey, "The App Store's app lookup that update checks ask.", &Endpoints::lookup);
    address(Endpoints::webKey, "The App Store's web pages that update checks read.", &Endpoints::web);
    address(Endpoints::connectKey, "The App Store Connect API for TestFlight builds.", &Endpoints::connect);
    table.addSetting(SettingKey::text(std::string(Endpoints::testFlightHostKey), "The host of TestFlight links.",
                                      "a host name", Endpoints::isHostName,
                                      [](const Defaults& suite) { return Endpoints::read(suite).testFlightHost; }));
    address(Endpoints::velmoPageKey, "The host app's page, linked from its update.", &Endpoints::velmoPage);
    table.addSetting(SettingKey::absolutePath(std::string(Endpoints::caFileKey),
                                              "A PEM bundle that replaces the system's trust for update checks.",
                                              [](const Defaults& suite) {
                                                  // The path is optional, and the getter has to return
                                                  // text, so no file is shown as an empty string.
                                                  const auto file = Endpoints::read(suite).caFile;
                                                  return file ? file->string() : std::string();
                                              }));
}

}  // namespace vorna::cli
