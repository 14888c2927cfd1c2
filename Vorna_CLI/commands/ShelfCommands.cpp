// The shelf's commands: the files put aside for the notch, the actions on them (zip here; PDF and resize through
// the Qt-based rureredo-images beside this program), the recent screenshots, and the widget's summary; the keys
// of the screenshot folder and marks and of the widget's app group.
#include "Vorna_CLI/LiveStatus.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/notch/MimeTypes.h"
#include "VornaCore/notch/Shelf.h"
#include "VornaCore/notch/ShelfActions.h"
#include "VornaCore/notch/WidgetSnapshot.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vorna::cli {

namespace {

namespace fs = std::filesystem;

/// The program beside this one that holds the image actions.
constexpr std::string_view shelfImagesProgram = "rureredo-images";
/// Where a handler tells why rureredo-images cannot run.
constexpr std::string_view shelfImagesMissing = "the image actions are not installed";

/// A whole number from `least` up, written in plain decimal digits; its description is empty, so the value name
/// stands alone in the help.
CLI::Validator shelfWholeFrom(std::int64_t least) {
    return CLI::Validator(
        [least](const std::string& text) -> std::string {
            std::int64_t value = 0;
            // from_chars takes no leading space or plus sign and reports a number beyond 64 bits
            // as an error. It stops at the first character that is no digit, so "12px" leaves end
            // short of the text and is refused although 12 was read.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // With least at 1, "0" and "-5" parse to the end but fall below it; "7" passes and
            // gives the empty answer that CLI11 takes as accepted.
            const bool valid =
                !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= least;
            return valid ? "" : "takes a whole number from " + std::to_string(least) + " up, not '" + text + "'";
        },
        "");
}

Defaults shelfSuite() { return Defaults(std::string(QueueGuardSettings::suite)); }

// Both beginnings are eight characters wide, so dates and paths line up whether or not an item is
// pinned.
std::string shelfItemLine(const ShelfItem& item) {
    return (item.pinned ? "pinned  " : "        ") + Output::isoDate(item.added) + "  " + item.path;
}

/// Whether the file an item names is there; a link counts by what it points to, so a dangling one is not shown.
bool shelfPresent(const std::string& path) {
    struct stat status {};
    // A failure of stat for whatever cause counts as absent, so a file behind a folder that may
    // not be searched is left out like a deleted one.
    return ::stat(path.c_str(), &status) == 0;
}

// The filter is for the listing alone: nothing is written back here, so an item whose file is
// missing is not dropped from the stored shelf by being listed. JSON is given before the test for
// an empty shelf, so that a script gets data and not the sentence.
int shelfShow(const Call& call) {
    const auto items = Shelf::shown(Shelf::load(Shelf::url()), shelfPresent);
    if (call.json) return Output::json(Shelf::toJson(items));
    if (items.empty()) return Output::line("The shelf is empty.");
    std::vector<std::string> lines;
    for (const auto& item : items) lines.push_back(shelfItemLine(item));
    return Output::lines(lines);
}

/// Every path made absolute against the current folder; a bad one is a usage error.
std::vector<std::string> shelfAbsolute(const std::vector<std::string>& paths) {
    // Read once, so the paths of one call are resolved against the same folder. The result keeps
    // the order and number of the arguments, and a bad one throws before the caller has changed
    // anything.
    const std::string current = Shelf::currentDirectory();
    std::vector<std::string> absolute;
    for (const auto& path : paths) {
        if (path.empty()) throw Output::UsageError("PATH is empty");
        std::string standard = Shelf::standard(path, current);
        // An absolute argument needs no current folder and passes even when that folder is
        // deleted; a relative one then has nothing to be joined to and lacks its leading slash.
        if (!standard.starts_with('/')) {
            throw Output::UsageError("the current folder is gone, so " + path + " leads nowhere");
        }
        absolute.push_back(std::move(standard));
    }
    return absolute;
}

// The common end of the commands that change the shelf. The caller composes said beforehand, but
// it is printed only once the save has succeeded, so a success line means that the shelf was
// written.
int shelfSaved(const std::vector<ShelfItem>& items, const std::string& said) {
    if (const auto saved = Shelf::save(items, Shelf::url()); !saved) {
        return Output::fail("the shelf was not saved: " + saved.error().message);
    }
    return Output::line(said);
}

// The paths are checked before the shelf is loaded, so one bad path among several leaves the shelf
// as it was.
int shelfAdd(const std::vector<std::string>& paths) {
    const auto absolute = shelfAbsolute(paths);
    for (const auto& path : absolute) {
        if (path == "/") throw Output::UsageError("the root folder cannot go on the shelf");
    }
    // One instant is given for the whole batch. The count told is that of the stored items; the
    // listing may show fewer, as it leaves out items whose file is missing.
    const auto items = Shelf::adding(absolute, Shelf::load(Shelf::url()), Date::now());
    return shelfSaved(items, "The shelf holds " + std::to_string(items.size()) + " item(s).");
}

/// Changes the item of one path: what `change` gives of the path and the items.
using ShelfChange = std::function<std::vector<ShelfItem>(const std::string& path, const std::vector<ShelfItem>& items)>;

/// A change of one path's item: refused when the path is not on the shelf, and then nothing is written.
int shelfChangeOne(const std::string& given, const ShelfChange& change, const std::string& done) {
    // One path in gives one path out, so front() has an element; a bad path has thrown by then. No
    // test is made here that the file exists, so an item whose file is gone can still be removed.
    const std::string path = shelfAbsolute({given}).front();
    const auto items = Shelf::load(Shelf::url());
    // A trial removal tells whether the path is there, and items itself stays as it is: of 3 items
    // a match leaves 2 and the change goes on, no match leaves 3 and the command fails. Paths are
    // thus matched by the same rule as in the removal itself.
    if (Shelf::removing(path, items).size() == items.size()) return Output::fail(path + " is not on the shelf");
    return shelfSaved(change(path, items), done + " " + path);
}

int shelfClear() {
    const auto items = Shelf::cleared(Shelf::load(Shelf::url()));
    return shelfSaved(items, "The shelf holds " + std::to_string(items.size()) + " pinned item(s).");
}

// The result holds either the path of the new file or an error. std::get relies on there being
// just these two; a third alternative would make it throw.
int shelfActionDone(const Shelf::ActionResult& result) {
    if (const auto* file = std::get_if<fs::path>(&result)) return Output::line(file->string());
    return Output::fail(std::get<Shelf::ActionError>(result).reason());
}

/// Replaces this process with rureredo-images from this program's folder, given `words`; returns only when it
/// cannot be started.
int shelfImages(const std::vector<std::string>& words) {
    std::error_code error;
    // The kernel's link gives the real path of the running binary, so the companion is looked for
    // beside it even when this program was started through PATH or a symbolic link elsewhere.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return Output::fail(shelfImagesMissing);
    const fs::path program = self.parent_path() / shelfImagesProgram;
    std::vector<std::string> arguments = {std::string(shelfImagesProgram)};
    arguments.insert(arguments.end(), words.begin(), words.end());
    // argv borrows the character buffers of arguments, so it is filled only after the last
    // insertion: a later growth could move the strings and leave the pointers dangling. The
    // closing null tells execv where the list ends.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // execv replaces the process image without running destructors or exit handlers, so text still
    // buffered in the streams would be lost.
    std::cout.flush();
    std::cerr.flush();
    ::execv(program.c_str(), argv.data());
    // Reached only when execv failed. ENOENT and ENOTDIR, the usual signs that nothing is at that
    // path, give the same answer as an unreadable link above; other causes, such as EACCES for a
    // file without execute permission, keep the system's reason.
    if (errno == ENOENT || errno == ENOTDIR) return Output::fail(shelfImagesMissing);
    return Output::fail("cannot start " + program.string() + ": " + std::strerror(errno));
}

int shelfScreenshots(std::int64_t limit, const Call& call) {
    const Defaults suite = shelfSuite();
    const auto shots = Shelf::recentScreenshots(Shelf::screenshotFolder(suite), Date::now(), limit,
                                                Shelf::screenshotMark(suite), MimeTypes::read());
    if (call.json) {
        auto array = nlohmann::json::array();
        for (const auto& shot : shots) array.push_back(shot.string());
        return Output::json(array);
    }
    if (shots.empty()) return Output::line("No screenshots of the last day.");
    std::vector<std::string> lines;
    for (const auto& shot : shots) lines.push_back(shot.string());
    return Output::lines(lines);
}

std::string widgetBytes(double bytes) {
    static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    std::size_t unit = 0;
    // Steps are of 1024: 1536 is divided once and reads 1.5 KB, while 512 stays whole as 512 B.
    // The second condition stops at PB, the last unit, so the index stays inside the table and a
    // larger amount just grows in number. fabs lets a negative amount be scaled as well.
    while (std::fabs(bytes) >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    return (unit == 0 ? std::to_string(FigureText::nearest(bytes)) : FigureText::oneDecimal(bytes)) + " " +
           units[unit];
}

std::vector<std::string> widgetLines(const WidgetSnapshot& summary) {
    // cpu is a fraction, so it is multiplied by 100: 0.253 reads 25.3 %. An absent health or
    // temperature prints as unknown and keeps its line, so these first nine lines have fixed
    // places.
    std::vector<std::string> lines = {
        "date: " + Output::isoDate(summary.date),
        "level: " + std::string(rawValue(summary.level)),
        "health: " + (summary.health ? std::to_string(*summary.health) : std::string("unknown")),
        "processor: " + FigureText::oneDecimal(summary.cpu * 100) + " %",
        "processor temperature: " +
            (summary.cpuCelsius ? FigureText::oneDecimal(*summary.cpuCelsius) + " °C" : std::string("unknown")),
        "memory: " + widgetBytes(static_cast<double>(summary.memoryUsed)) + " of " +
            widgetBytes(static_cast<double>(summary.memoryTotal)) + " used",
        "memory pressure: " + summary.pressure,
        "swap: " + widgetBytes(static_cast<double>(summary.swapBytes)),
        "parallel jobs: " + std::to_string(summary.jobs),
    };
    for (const auto& disk : summary.disks) {
        lines.push_back("disk: " + disk.name + (disk.external ? " (external)" : "") + ", " +
                        widgetBytes(static_cast<double>(disk.freeBytes)) + " free of " +
                        widgetBytes(static_cast<double>(disk.totalBytes)));
    }
    // cpuPercent is a percentage already, unlike the cpu fraction above, and is not multiplied.
    for (const auto& app : summary.apps) {
        lines.push_back("app: " + app.name + (app.ai ? " (AI agent)" : "") + ", " +
                        FigureText::oneDecimal(app.cpuPercent) + " % processor, " +
                        widgetBytes(static_cast<double>(app.memoryBytes)));
    }
    lines.push_back("network: " + (summary.network ? summary.network->name + " (" + summary.network->bsdName + ")"
                                                   : std::string("none")));
    return lines;
}

int widget(bool save, const Call& call) {
    // Taken once, so the saved file and the printed summary show the same moment.
    const WidgetSnapshot summary(LiveStatus::take(VornaStore::directory()).snapshot);
    if (save) {
        // The file is written before anything is printed: when no place for it is found or the
        // write fails, the command ends with the error alone.
        const auto file = WidgetSnapshot::url(WidgetSnapshot::appGroup(shelfSuite()));
        if (!file) {
            return Output::fail("no app-group container: the app group is no plain name, or no data folder is known");
        }
        if (const auto saved = summary.save(*file); !saved) return Output::fail(saved.error().message);
    }
    if (call.json) return Output::json(summary.toJson());
    return Output::lines(widgetLines(summary));
}

// With the folder fixed, the answer depends on the name alone, and a missing data folder does not
// make a good name fail. Going through url keeps this check the same as the rule by which --save
// finds its file.
bool shelfPlainName(std::string_view text) { return WidgetSnapshot::url(text, fs::path("/")).has_value(); }

}  // namespace

// Where a command takes arguments, its setup makes the storage, ties the options to it and returns
// a handler that shares its ownership, since parsing and the handler's run come after setup has
// returned. The settings at the end read their values through Shelf and WidgetSnapshot, as the
// commands do, so the listing shows what the commands work with.
void Areas::registerShelf(CommandTable& table) {
    table.add({.path = {"shelf"},
               .kind = Kind::read,
               .summary = "The files put aside on the shelf that still exist: pinned first, then the newest.",
               .synopsis = "shelf [--json]",
               .setup = [](CLI::App&) -> Handler { return shelfShow; }});
    table.add({.path = {"shelf", "list"},
               .kind = Kind::read,
               .summary = "The same as shelf: the files on the shelf that still exist, pinned first, then the newest.",
               .synopsis = "shelf list [--json]",
               .setup = [](CLI::App&) -> Handler { return shelfShow; }});
    table.add({.path = {"shelf", "add"},
               .kind = Kind::action,
               .summary = "Puts files on the shelf (again: to its end, keeping a pin); the shelf keeps the newest 24 "
                          "that are not pinned.",
               .synopsis = "shelf add PATH...",
               .setup = [](CLI::App& app) -> Handler {
                   auto paths = std::make_shared<std::vector<std::string>>();
                   app.add_option("PATH", *paths, "The files or folders.")->required();
                   return [paths](const Call&) { return shelfAdd(*paths); };
               }});
    table.add({.path = {"shelf", "remove"},
               .kind = Kind::action,
               .summary = "Takes a file off the shelf, pinned or not.",
               .synopsis = "shelf remove PATH",
               .setup = [](CLI::App& app) -> Handler {
                   auto path = std::make_shared<std::string>();
                   app.add_option("PATH", *path, "The file.")->required();
                   return [path](const Call&) {
                       return shelfChangeOne(
                           *path, [](const std::string& p, const auto& items) { return Shelf::removing(p, items); },
                           "Removed");
                   };
               }});
    table.add({.path = {"shelf", "pin"},
               .kind = Kind::action,
               .summary = "Pins a file of the shelf: it stays until unpinned or removed, and is shown first.",
               .synopsis = "shelf pin PATH",
               .setup = [](CLI::App& app) -> Handler {
                   auto path = std::make_shared<std::string>();
                   app.add_option("PATH", *path, "The file.")->required();
                   return [path](const Call&) {
                       return shelfChangeOne(
                           *path,
                           [](const std::string& p, const auto& items) { return Shelf::pinning(p, true, items); },
                           "Pinned");
                   };
               }});
    table.add({.path = {"shelf", "unpin"},
               .kind = Kind::action,
               .summary = "Unpins a file of the shelf.",
               .synopsis = "shelf unpin PATH",
               .setup = [](CLI::App& app) -> Handler {
                   auto path = std::make_shared<std::string>();
                   app.add_option("PATH", *path, "The file.")->required();
                   return [path](const Call&) {
                       return shelfChangeOne(
                           *path,
                           [](const std::string& p, const auto& items) { return Shelf::pinning(p, false, items); },
                           "Unpinned");
                   };
               }});
    table.add({.path = {"shelf", "clear"},
               .kind = Kind::action,
               .summary = "Takes every file that is not pinned off the shelf.",
               .synopsis = "shelf clear",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return shelfClear(); }; }});
    table.add({.path = {"shelf", "zip"},
               .kind = Kind::action,
               .summary = "Zips files of one folder into a new archive beside them (NAME.zip for one, else "
                          "Archive.zip, numbered when taken) and prints its path.",
               .synopsis = "shelf zip PATH...",
               .setup = [](CLI::App& app) -> Handler {
                   auto paths = std::make_shared<std::vector<std::string>>();
                   app.add_option("PATH", *paths, "The files or folders, all in one folder.")->required();
                   return [paths](const Call&) { return shelfActionDone(Shelf::compress(shelfAbsolute(*paths))); };
               }});
    table.add({.path = {"shelf", "pdf"},
               .kind = Kind::action,
               .summary = "Joins the images among the files into one PDF beside the first, a page per image, and "
                          "prints its path (through rureredo-images).",
               .synopsis = "shelf pdf PATH...",
               .setup = [](CLI::App& app) -> Handler {
                   auto paths = std::make_shared<std::vector<std::string>>();
                   app.add_option("PATH", *paths, "The files; those that are no images are passed over.")->required();
                   return [paths](const Call&) {
                       // The first word picks the action in the other program. The paths follow in
                       // the order given, and being absolute they begin with a slash, so none
                       // looks like an option there.
                       std::vector<std::string> words = {"pdf"};
                       for (auto& path : shelfAbsolute(*paths)) words.push_back(std::move(path));
                       return shelfImages(words);
                   };
               }});
    table.add({.path = {"shelf", "resize"},
               .kind = Kind::action,
               .summary = "Writes a smaller copy of an image beside it, its larger side SIDE pixels "
                          "(\"NAME SIDE.EXT\"), "
                          "and prints its path (through rureredo-images).",
               .synopsis = "shelf resize PATH SIDE",
               .setup = [](CLI::App& app) -> Handler {
                   auto path = std::make_shared<std::string>();
                   // The 0 does not reach the handler: SIDE is required and checked to be at least
                   // 1.
                   auto side = std::make_shared<std::int64_t>(0);
                   app.add_option("PATH", *path, "The image.")->required();
                   app.add_option("SIDE", *side, "The larger side of the copy in pixels, from 1.")
                       ->required()
                       ->check(shelfWholeFrom(1));
                   return [path, side](const Call&) {
                       return shelfImages({"resize", shelfAbsolute({*path}).front(), std::to_string(*side)});
                   };
               }});
    table.add({.path = {"shelf", "screenshots"},
               .kind = Kind::read,
               .summary = "The screenshots of the last day in the screenshot folder, newest first: images that carry "
                          "the screenshot attribute or a screenshot tool's name.",
               .synopsis = "shelf screenshots [--limit N] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // The value that holds when the option is absent. The help text below repeats
                   // the number, so the two must be changed together.
                   auto limit = std::make_shared<std::int64_t>(10);
                   app.add_option("--limit", *limit, "The most listed (default: 10)")
                       ->type_name("N")
                       ->check(shelfWholeFrom(0));
                   return [limit](const Call& call) { return shelfScreenshots(*limit, call); };
               }});
    table.add({.path = {"widget"},
               .kind = Kind::read,
               .summary = "The compact summary of the machine that the widget shows, one line per field; --json in "
                          "the form of widget.json. From the engine's snapshot while at most 10 seconds old, else "
                          "one measured over a second.",
               .synopsis = "widget [--save] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto save = std::make_shared<bool>(false);
                   app.add_flag("--save", *save, "Also writes it as widget.json into the app group's container.");
                   return [save](const Call& call) { return widget(*save, call); };
               }});

    // The check looks at the beginning alone and not at whether the folder exists: ~ and ~/Shots
    // pass, ~other/Shots and Shots do not.
    table.addSetting(SettingKey::text(
        std::string(Shelf::screenshotFolderKey), "The folder screenshots are saved to.",
        "an absolute folder, or one beginning with ~/",
        [](std::string_view text) { return text.starts_with('/') || text == "~" || text.starts_with("~/"); },
        [](const Defaults& suite) { return Shelf::screenshotFolder(suite).string(); }));
    table.addSetting(SettingKey::text(
        std::string(Shelf::screenshotAttributeKey),
        "The extended attribute (in the user namespace) whose value marks a file as a screenshot.",
        "an attribute name of 1 to 250 bytes",
        [](std::string_view text) {
            // Linux allows 255 bytes for an attribute name and the prefix "user." takes 5, which
            // leaves 250. A null byte is refused because the system calls take the name as a C
            // string, which would end there.
            return !text.empty() && text.size() <= 250 && text.find('\0') == std::string_view::npos;
        },
        [](const Defaults& suite) { return Shelf::screenshotAttribute(suite); }));
    table.addSetting(SettingKey::list(
        std::string(Shelf::screenshotNamesKey),
        "The file names screenshot tools give, as patterns matched in any case.",
        "ICU regular expressions separated by commas",
        [](const std::vector<std::string>& patterns) {
            // The patterns are compiled here, so a faulty one is refused when it is set instead of
            // turning up when screenshots are looked for; one failure refuses the whole list.
            // all_of is true of an empty list, so that one passes.
            return std::all_of(patterns.begin(), patterns.end(),
                               [](const std::string& pattern) { return Regex::compile(pattern).ok(); });
        },
        [](const Defaults& suite) { return Shelf::screenshotNames(suite); }));
    table.addSetting(SettingKey::text(
        std::string(WidgetSnapshot::appGroupKey),
        "The app group whose container in the data folder holds the widget's widget.json.",
        "a plain file name", shelfPlainName, [](const Defaults& suite) { return WidgetSnapshot::appGroup(suite); }));
}

}  // namespace vorna::cli
