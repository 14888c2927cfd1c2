// The power area: the machine's main power source, the output power its UPS reports, and the power history.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerHistory.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/PowerSummary.h"
#include "VornaCore/power/UPSMeter.h"
#include "VornaCore/power/UPSPoller.h"
#include "VornaCore/store/VornaStore.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vorna::cli {

namespace {

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// Rounds to one decimal, so 412.36 becomes "412.4". The size passed to snprintf cuts an extremely
// large value short instead of writing past the buffer.
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Joins the levels that are set, so 20 percent and 5 minutes left give "at 20%, at 5 minutes
// left". A missing shutdown record and a record with no level set both give "none".
std::string levels(const std::optional<UPSShutdown>& shutdown) {
    std::vector<std::string> parts;
    // The record is tested again in each condition, because reaching into an empty optional is
    // undefined behaviour.
    if (shutdown && shutdown->percent) parts.push_back("at " + std::to_string(*shutdown->percent) + "%");
    if (shutdown && shutdown->minutesLeft) {
        parts.push_back("at " + std::to_string(*shutdown->minutesLeft) + " minutes left");
    }
    if (shutdown && shutdown->afterMinutes) {
        parts.push_back("after " + std::to_string(*shutdown->afterMinutes) + " minutes on battery");
    }
    if (parts.empty()) return "none";
    std::string text;
    // The separator goes in front of every part but the first. Empty text marks the first one,
    // which works because no part is ever empty.
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Prints one reading either as JSON or as aligned lines. Having no power source is an ordinary
// answer here and not a failure.
int power(const Call& call) {
    // A poller of this run's own: its first question to upsd is waited for, where a long-lived process would not.
    UPSPoller poller(NutServer::configured());
    // Has to come before the reading, which takes the poller by address and would otherwise ask it
    // before upsd had a chance to answer.
    poller.waitForFirst();
    const auto reading = PowerReading::current({.ups = &poller});
    // A default-constructed JSON value is null, so a script gets "null" on a machine without a
    // source, and not the sentence meant for people.
    if (call.json) return Output::json(reading ? reading->toJson() : nlohmann::json());
    if (!reading) return Output::line("This machine has neither a battery nor a UPS.");
    const bool ups = reading->kind == PowerReading::Kind::ups;
    Output::line(std::string("Kind:          ") + (ups ? "UPS" : "internal battery"));
    if (!reading->name.empty()) Output::line("Name:          " + reading->name);
    Output::line("Charge:        " + std::to_string(reading->percent) + "%");
    Output::line("On battery:    " + yesNo(reading->onBattery));
    Output::line("Charging:      " + yesNo(reading->charging));
    if (reading->minutesLeft) Output::line("Minutes left:  " + std::to_string(*reading->minutesLeft));
    // Printed for a UPS only, where "none" tells the reader that no shut-down level is known; for
    // an internal battery the line is left out.
    if (ups) Output::line("Shuts down:    " + levels(reading->shutdown));
    return 0;
}

// Works like the power command, with a poller of its own that is waited for before the reading.
// Load, rating and age are optional in the reading, and a line appears only for those that are
// there.
int meter(const Call& call) {
    UPSPoller poller(NutServer::configured());
    poller.waitForFirst();
    const auto reading = UPSMeter::read({.ups = &poller});
    if (call.json) return Output::json(reading ? reading->toJson() : nlohmann::json());
    if (!reading) return Output::line("No UPS reports its output power.");
    Output::line("Output:  " + oneDecimal(reading->watts) + " W, " +
                 (reading->measured ? "measured" : "estimated from load and rating"));
    if (reading->percentLoad) Output::line("Load:    " + std::to_string(*reading->percentLoad) + "%");
    if (reading->ratedWatts) Output::line("Rating:  " + std::to_string(*reading->ratedWatts) + " W");
    if (reading->age) Output::line("Age:     " + oneDecimal(*reading->age) + " s since upsd answered");
    return 0;
}

// The defaults here are what the command uses when an option is left out. An empty string stands
// for not given, and the days count only when there is no start date.
struct HistoryOptions {
    int days = 30;
    std::string from;
    std::string to;
    // One day in seconds.
    double step = 86400;
    std::string zone;
    std::string folder;
};

/// An ISO 8601 date and time, or a day alone: its local midnight, or for an end the next one, so the day is in.
Date historyDate(const std::string& text, const Calendar& calendar, bool end, const char* option) {
    // A full date and time is taken exactly as written, so the end flag has no effect on it.
    if (const auto instant = Json::decodeDate(text, Json::DateForm::iso8601)) return *instant;
    int year = 0;
    int month = 0;
    int day = 0;
    // Catches a character left over after the day. With nothing left over sscanf fills three
    // fields; a fourth means trailing text, and the input is turned down.
    char rest = 0;
    // The length check demands two-digit months and days, since %2d alone would also accept a
    // single digit.
    if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) == 3 &&
        PowerHistory::parseDayKey(text)) {
        // A day the calendar cannot turn into a midnight falls through to the usage error below.
        if (const auto midnight = calendar.date(year, month, day)) {
            if (!end) return *midnight;
            // Adds a calendar day rather than 86400 seconds, because a day on which the clocks
            // change is shorter or longer. Given as an end, the 5th yields the midnight that
            // starts the 6th, so the whole 5th is inside the range.
            if (const auto next = calendar.adding(Calendar::Unit::day, 1, *midnight)) return *next;
        }
    }
    throw Output::UsageError(std::string(option) + " " + text + " is not an ISO 8601 date");
}

// The charger leaves the switch for the shared return at the end, which also answers for a value
// outside the named ones.
std::string measureLabel(PowerMeasure measure) {
    switch (measure) {
        case PowerMeasure::ups: return "UPS";
        case PowerMeasure::mac: return "machine";
        case PowerMeasure::charger: break;
    }
    return "charger";
}

// The encoder returns a JSON value; taking the string out of it gives the text without quotation
// marks.
std::string historyTime(Date date) {
    return Json::encodeDate(date, Json::DateForm::iso8601).get<std::string>();
}

std::string historyDuration(double seconds) {
    // Rounded before it is split into units, so 59.7 seconds becomes 60 and prints as "1 min 00
    // s", never as "0 min 60 s".
    const auto whole = static_cast<long long>(std::llround(seconds));
    char text[64];
    // From an hour upwards the seconds are dropped: 3725 gives 3725 / 3600 = 1 and 62 % 60 = 2,
    // printed as "1 h 02 min". Below that, 125 prints as "2 min 05 s".
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    }
    return text;
}

// Checks the step, the zone, the range and the folder in that order, and only then reads the
// history. Bad options are thrown as usage errors, while a missing folder is reported as a failure
// of the command.
int history(const HistoryOptions& options, const Call& call) {
    // Turns down zero, negative numbers, infinity and NaN before the step reaches the summary.
    // Written as a negated whole, the test also catches NaN, for which every ordering comparison
    // is false.
    if (!(std::isfinite(options.step) && options.step > 0)) {
        char step[64];
        std::snprintf(step, sizeof step, "%g", options.step);
        throw Output::UsageError(std::string("--step ") + step + " is not a positive number of seconds");
    }
    // Stays empty when no zone was given, and is passed on to the summary in that state.
    std::optional<std::string> zone;
    if (!options.zone.empty()) {
        // A name counts as known only if the calendar built from it reports the very same
        // identifier back.
        if (Calendar(options.zone, "").zoneId() != options.zone) {
            throw Output::UsageError("--zone " + options.zone + " is not a known time zone");
        }
        zone = options.zone;
    }
    // The calendar that turns plain days into midnights follows the zone asked for, so the range
    // and the bars agree on where a day starts.
    const Calendar calendar = zone ? Calendar(*zone, "") : Calendar::current();
    // Taken once, so the end of the default range and the present time given to the summary are
    // the same instant.
    const Date now = Date::now();
    Date from = now;
    Date to = now;
    // The parser demands both dates or neither, so testing the start is enough to know that the
    // end was given too.
    if (!options.from.empty()) {
        from = historyDate(options.from, calendar, false, "--from");
        to = historyDate(options.to, calendar, true, "--to");
        // Equal instants pass; only a reversed range is an error.
        if (to < from) throw Output::UsageError("--from " + options.from + " is after --to " + options.to);
    } else {
        // Steps back in calendar days. If the calendar cannot produce such a date, the range
        // starts in the distant past.
        from = calendar.adding(Calendar::Unit::day, -options.days, now).value_or(Date::distantPast());
    }
    const std::filesystem::path folder =
        options.folder.empty() ? PowerHistory::defaultDirectory() : std::filesystem::path(options.folder);
    std::error_code error;
    // Only a folder named by the user is checked, so a mistyped path is reported instead of
    // looking like an empty history. The error code variant keeps a file system error from being
    // thrown.
    if (!options.folder.empty() && !std::filesystem::is_directory(folder, error)) {
        return Output::fail("there is no power history folder " + folder.string());
    }
    const auto summary = PowerSummary::read(from, to, options.step, zone, now, folder);
    if (call.json) return Output::json(summary.toJson());
    // All three have to be empty: a range that was measured but has no totals or outages still
    // gets the full report, with its share measured.
    if (summary.totals.empty() && summary.outages.empty() && summary.covered == 0) {
        return Output::line("No power history from " + historyTime(summary.from) + " to " + historyTime(summary.to) +
                            ".");
    }
    Output::line("From " + historyTime(summary.from) + " to " + historyTime(summary.to));
    for (const auto& total : summary.mainFirst()) {
        char numbers[128];
        // An average that is absent is printed as 0.0 W.
        std::snprintf(numbers, sizeof numbers, "%.3f kWh, average %.1f W, maximum %.1f W", total.kwh,
                      total.averageW.value_or(0), total.maxW);
        std::string text = measureLabel(total.measure) + ": " + numbers;
        if (total.estimated) text += ", estimated";
        Output::line(text);
    }
    // Coverage is a fraction of one, so 0.876 prints as 88%.
    Output::line("Measured: " + std::to_string(static_cast<int>(std::lround(summary.coverage() * 100))) +
                 "% of the time passed");
    if (summary.outages.empty()) return Output::line("Outages: none");
    Output::line("Outages:");
    for (const auto& outage : summary.outages) {
        std::string text = "  " + historyTime(outage.start) + " to ";
        // The end is tested first, because the duration is dereferenced only for an outage that is
        // over. One without an end is described as still running.
        text += outage.end ? historyTime(*outage.end) + " (" + historyDuration(*outage.duration()) + ")"
                           : std::string("now, still on battery");
        text += ", " + outage.ups + ", lowest " + std::to_string(outage.lowest) + "%";
        if (outage.offFrom) text += ", machine off from " + historyTime(*outage.offFrom);
        Output::line(text);
    }
    return 0;
}

// Compares where two paths lead rather than how they are spelled. A relative path is first made
// absolute, then symbolic links and dots are resolved; the weak form also accepts a path whose
// last parts do not exist yet, as with a demo folder still to be created.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
}

// The comparison with the live folders comes before the write, so a refusal leaves the disk
// untouched.
int writeDemo(const std::string& folder, bool ups) {
    // The store itself holds the live power folder and every other file of the engine.
    if (sameFolder(folder, PowerHistory::defaultDirectory()) || sameFolder(folder, VornaStore::directory())) {
        return Output::fail("refusing to write demo data into the live power history " + folder);
    }
    if (!PowerHistory::writeDemo(folder, Date::now(), ups)) {
        return Output::fail("cannot write the demo history to " + folder);
    }
    return Output::line("Wrote 35 days of demo power history to " + folder + ".");
}

}  // namespace

void Areas::registerPower(CommandTable& table) {
    // This path is also the first part of the three commands below, so the plain word prints the
    // reading and a second word selects another command. It takes no options of its own, so setup
    // returns the function itself as the handler.
    table.add({.path = {"power"},
               .kind = Kind::read,
               .summary = "The machine's main power source, a UPS that NUT serves or else the internal battery: "
                          "charge, mains or battery, charging, minutes left and the UPS's shut-down levels.",
               .synopsis = "power [--json]",
               .setup = [](CLI::App&) -> Handler { return power; }});
    table.add({.path = {"power", "meter"},
               .kind = Kind::read,
               .summary = "The output power of the first UPS that reports it: watts, measured or estimated from "
                          "its load and rating, and the age of upsd's answer.",
               .synopsis = "power meter [--json]",
               .setup = [](CLI::App&) -> Handler { return meter; }});
    table.add({.path = {"power", "history"},
               .kind = Kind::read,
               .summary = "The recorded energy of the UPS, the machine and its charger over a range (the last 30 "
                          "days unless told), in bars of the given step, with the share measured and the outages.",
               .synopsis = "power history [--days N | --from DATE --to DATE] [--step SECONDS] [--zone ZONE] "
                           "[--folder PATH] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // Shared with the handler returned below, because the parser fills these fields
                   // through references after setup has ended.
                   auto options = std::make_shared<HistoryOptions>();
                   // The lower bound of 1 keeps the range in the past once the history command
                   // negates the number. The empty description keeps the validator's own text out
                   // of the help.
                   auto* days = app.add_option("--days", options->days,
                                               "The range: this many days back from now (30).")
                                    ->type_name("N")
                                    ->check(CLI::Range(1, 100000).description(""));
                   auto* from = app.add_option("--from", options->from,
                                               "Start: an ISO 8601 date and time, or a day (its local "
                                               "midnight); needs --to.")
                                    ->type_name("DATE");
                   auto* to = app.add_option("--to", options->to,
                                             "End: an ISO 8601 date and time, or a day (up to its end); "
                                             "needs --from.")
                                  ->type_name("DATE");
                   // Each date requires the other, and the history command relies on this when it
                   // looks at the start alone.
                   from->needs(to);
                   to->needs(from);
                   // Giving days together with either date is rejected at parsing, so the command
                   // never has to choose between two ranges.
                   days->excludes(from)->excludes(to);
                   // Any number passes the parser; the history command itself rejects one that is
                   // not positive and finite.
                   app.add_option("--step", options->step,
                                  "Seconds per bar (86400), raised so that a long range has about 100 bars.")
                       ->type_name("SECONDS");
                   // The same zone also decides which midnight a plain day means in the two date
                   // options.
                   app.add_option("--zone", options->zone,
                                  "The time zone whose midnights start bars of a day or more (this machine's).")
                       ->type_name("ZONE");
                   app.add_option("--folder", options->folder, "The power folder to read (the store's).")
                       ->type_name("PATH");
                   return [options](const Call& call) { return history(*options, call); };
               }});
    // The only command of this area registered as an action, as it writes files where the others
    // read.
    table.add({.path = {"power", "write-demo"},
               .kind = Kind::action,
               .summary = "Writes 35 days of made-up power history into a folder other than the live one, for a "
                          "machine on a UPS (--ups) or a laptop with a charger.",
               .synopsis = "power write-demo FOLDER [--ups]",
               .setup = [](CLI::App& app) -> Handler {
                   // Folder and flag are held separately, and the handler captures both pointers,
                   // so each outlives this setup and is read after parsing.
                   auto folder = std::make_shared<std::string>();
                   auto ups = std::make_shared<bool>(false);
                   app.add_option("FOLDER", *folder, "The folder to fill.")->required();
                   app.add_flag("--ups", *ups,
                                "A machine on a UPS, with two outages; without it a laptop with a charger.");
                   return [folder, ups](const Call&) { return writeDemo(*folder, *ups); };
               }});
}

}  // namespace vorna::cli
