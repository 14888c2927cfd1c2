// Tests of DiskUsage: the kind table over a fixture home and app roots, and the record JSON forms.
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/disk/DiskProgress.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vorna {
namespace {

// Checks how a path is classified, how progress is shared between threads and how the records
// survive the way to JSON and back. The classification tests pass a path with a home, app roots
// and trash folder, and compare the returned texts, safety and action; two small helpers write the
// app bundles this needs into a temporary folder. Elsewhere the paths are only text and need not
// exist. The record tests also feed in malformed JSON, which must be refused and not half read.
void diskUsageWrite(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Wraps the given entries in the smallest property list, so each bundle below states only the key
// it is about.
std::string diskUsagePlist(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

TEST(DiskUsageKind, RuleTableOverFixtureHome) {
    test::TempFolder folder;
    const std::string home = "/home/ann";
    const auto apps = folder.path() / "apps";
    const auto trash = folder.path() / "share" / "Trash";
    // Four bundles cover what can be found in one: a proper identifier, an identifier of the wrong
    // type, a file that is no property list, and no file at all. The last three must still be
    // classed as ordinary apps.
    diskUsageWrite(apps / "Safari.app/Contents/Info.plist",
                   diskUsagePlist("<key>CFBundleIdentifier</key><string>com.apple.Safari</string>"));
    diskUsageWrite(apps / "Tool.app/Contents/Info.plist", diskUsagePlist("<key>CFBundleIdentifier</key><integer>4</integer>"));
    diskUsageWrite(apps / "Junk.app/Contents/Info.plist", "not a plist");
    std::filesystem::create_directories(apps / "Bare.app");
    const std::vector<std::filesystem::path> roots = {apps, home + "/Applications"};

    // The rows come in near pairs that fix which rule wins. A node_modules folder is a build
    // folder under Application Support but plain cache under Library/Caches; a disk image is an
    // installer in Downloads, yet counts as Logs in the log folder and as Downloads inside an app
    // bundle. Others guard the edges of a match: .Trashfile is not the trash, /System/Library does
    // not inherit the row for /System, and the extension QCOW2 is matched whatever its case.
    struct Case {
        std::string path;
        std::string what;
        DiskUsage::Safety safety;
    };
    using S = DiskUsage::Safety;
    for (const auto& [path, what, safety] : std::initializer_list<Case>{
             {"/System", "Linux, swap, other users and the folders not counted", S::keep},
             {"/System/Library", "Your files", S::review},
             {home + "/.Trash/x", "Trash", S::safe},
             {"/media/usb/.Trashes", "Trash", S::safe},
             {(trash / "files/old").string(), "Trash", S::safe},
             {home + "/.Trashfile", "Data of a command-line tool (hidden folder)", S::review},
             {home + "/Library/Developer/Xcode/DerivedData", "Xcode build data", S::safe},
             {"/work/app/DerivedData", "Build folder of a project", S::safe},
             {home + "/Library/Application Support/x/node_modules", "Build folder of a project", S::safe},
             {home + "/Library/Caches/node_modules", "Cache", S::safe},
             {home + "/Library/Logs/x.dmg", "Logs", S::safe},
             {home + "/Downloads/x.dmg", "Installer", S::safe},
             {home + "/Downloads/Tool.app/Contents/x.dmg", "Downloads", S::review},
             {(apps / "Safari.app").string(), "App the engine needs", S::keep},
             {(apps / "Tool.app").string(), "App", S::review},
             {(apps / "Junk.app").string(), "App", S::review},
             {(apps / "Bare.app").string(), "App", S::review},
             {"/Applications/Utilities", "Your files", S::review},
             {"/Applications", "Apps", S::review},
             {home + "/Downloads/Tool.app", "Downloads", S::review},
             {home + "/Music/Music/Media", "Music library", S::keep},
             {home + "/Music", "Your files", S::review},
             {home + "/Library/Containers/vm.qcow2", "App data (sandboxed apps)", S::keep},
             {"/data/vm.QCOW2", "Virtual machine disk", S::review},
             {"/data/.Spotlight-V100", "Disk index kept by Linux", S::keep},
         }) {
        const auto kind = DiskUsage::kind(path, home, roots, trash);
        EXPECT_EQ(kind.what, what) << path;
        EXPECT_EQ(kind.safety, safety) << path;
    }
    // Safari's identifier is what sets it apart from the other bundles, so it is kept and offers
    // no action, while an ordinary app below gets an uninstall action that carries its own path.
    const auto kept = DiskUsage::kind((apps / "Safari.app").string(), home, roots, trash);
    EXPECT_EQ(kept.action, DiskUsage::Action::none());
    EXPECT_EQ(kept.how, "Cannot be removed: the engine and its tools run from it.");
    EXPECT_EQ(kept.whatRu, "Программа, нужная движку");
    EXPECT_EQ(DiskUsage::kind((apps / "Tool.app").string(), home, roots, trash).action,
              DiskUsage::Action::uninstall((apps / "Tool.app").string()));
    // A path that matches no particular rule gets a general kind, and such a kind does not name
    // itself; a specific one does.
    EXPECT_FALSE(DiskUsage::kind("/x", home, roots, trash).namesItself());
    EXPECT_TRUE(kept.namesItself());
    EXPECT_EQ(DiskUsage::kind("/data/.fseventsd", home, roots, trash).how, "Managed by Linux.");
}

// The advice names what a Linux user has: no Finder, no "Optimize Mac Storage", in either language.
TEST(DiskUsageKind, AdviceNamesNoToolOfTheOtherSystem) {
    const std::string home = "/home/ann";
    for (const std::string& path : {home + "/Library/Application Support/MobileSync/Backup",
                                    home + "/Pictures/Photos Library.photoslibrary",
                                    home + "/Library/Mobile Documents/com~apple~CloudDocs", std::string("/b/Backups.backupdb")}) {
        const auto kind = DiskUsage::kind(path, home, {}, {});
        // Both languages are searched, since each text is written separately and one could be
        // changed without the other.
        for (const std::string& text : {kind.how, kind.howRu}) {
            for (const char* word : {"Finder", "Optimize Mac", "хранилище Mac"}) EXPECT_EQ(text.find(word), std::string::npos) << path << ": " << text;
        }
    }
}

// The space outside the measured folders holds no snapshots that Linux makes and frees by itself.
TEST(DiskUsageKind, TheSystemRemainderSaysWhatItHoldsHere) {
    const auto kind = DiskUsage::kind("/System", "/home/ann", {}, {});
    for (const std::string& text : {kind.what, kind.whatRu, kind.how, kind.howRu}) {
        // The Russian entry is a word stem, so it catches the word in its different case endings.
        for (const char* word : {"Time Machine", "snapshot", "снимк", "macOS"}) {
            EXPECT_EQ(text.find(word), std::string::npos) << text;
        }
    }
    // The checks above would also pass on an empty text; this one requires advice that a Linux
    // user can follow.
    EXPECT_NE(kind.how.find("package manager"), std::string::npos) << kind.how;
}

// The Linux places of the folders the rows name: a cache home moved within home holds tool caches as
// ~/.cache does, the data home's trash is the Trash, and the download folder of user-dirs is Downloads.
TEST(DiskUsageKind, LinuxPlacesOfTheRowsFolders) {
    const std::string home = "/home/ann";
    // The places default to empty, so the calls without them show what is recognised from the home
    // and the environment alone.
    const auto what = [&home](const std::string& path, const DiskUsage::KindPlaces& places = {}) {
        return DiskUsage::kind(path, home, places).what;
    };
    {
        // The variable is set only until the end of this block. The next block sets another value
        // in the same process and expects other answers, so the cache home must be read afresh and
        // not remembered from the first call.
        const test::ScopedVariable cache("XDG_CACHE_HOME", home + "/.mycache");
        EXPECT_EQ(what(home + "/.mycache/pip"), "Tool caches");
        EXPECT_EQ(what(home + "/.mycache"), "Tool caches");
        EXPECT_EQ(what(home + "/.cache/pip"), "Tool caches");
        // A longer name that merely starts with the cache folder's name is not inside it; the
        // match has to end at a path separator.
        EXPECT_EQ(what(home + "/.mycachex"), "Data of a command-line tool (hidden folder)");
    }
    {
        const test::ScopedVariable cache("XDG_CACHE_HOME", "/var/cache/ann");
        // A cache home outside the user's home is not taken over as a place for tool caches, while
        // the usual folders keep their kinds.
        EXPECT_EQ(what("/var/cache/ann/pip"), "Your files");
        EXPECT_EQ(what(home + "/.cache/pip"), "Tool caches");
        EXPECT_EQ(what(home + "/Library/Caches/x"), "Cache");
    }
    // The third user folder is the download folder, here with a Cyrillic name. It is recognised in
    // addition to ~/Downloads and not instead of it, and without these places the same folder is
    // just the user's files.
    const DiskUsage::KindPlaces places{{}, home + "/.local/share/Trash", Xdg::UserDirs{home + "/D", home + "/Doc", home + "/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438"}};
    EXPECT_EQ(what(home + "/.local/share/Trash/files/x", places), "Trash");
    EXPECT_EQ(what(home + "/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438/big", places), "Downloads");
    EXPECT_EQ(what(home + "/Downloads/big", places), "Downloads");
    EXPECT_EQ(what(home + "/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438/big"), "Your files");
}

// A reader on another thread sees the three counters of one update together, and a cancel stays.
TEST(DiskUsageProgress, UpdatesAndCancelAcrossThreads) {
    DiskUsage::Progress progress;
    EXPECT_FALSE(progress.cancelled());
    std::thread scan([&progress] {
        // Bytes are always ten times the files and the path ends in the same number, so a reader
        // can tell from one snapshot whether its values belong to the same update.
        for (std::int64_t count = 1; count <= 10000; ++count) progress.publish(count * 10, count, "/f" + std::to_string(count));
    });
    for (int read = 0; read < 1000; ++read) {
        const auto counts = progress.snapshot();
        EXPECT_EQ(counts.bytes, counts.files * 10);
        // Before the first update the path does not follow the pattern yet. The check on bytes
        // above needs no such guard, since it holds for zero as well.
        if (counts.files > 0) {
            EXPECT_EQ(counts.path, "/f" + std::to_string(counts.files));
        }
    }
    // The cancel may come while updates are still being published. It only sets a mark that the
    // publisher here does not look at, so the final counts are still complete, and later updates
    // must not clear it.
    progress.cancel();
    // The final values are certain only after the join.
    scan.join();
    EXPECT_EQ(progress.files(), 10000);
    EXPECT_EQ(progress.bytes(), 100000);
    EXPECT_EQ(progress.path(), "/f10000");
    EXPECT_TRUE(progress.cancelled());
}

TEST(DiskUsageRecords, NodeAndActionForms) {
    DiskUsage::Node node{"a", "/a", 10, 1, {}, std::nullopt, true, 0};
    const auto json = node.toJson();
    // An absent lock leaves the key out of the JSON altogether; it is not written as null.
    EXPECT_FALSE(json.contains("lock"));
    EXPECT_EQ(DiskUsage::Node::fromJson(json), node);
    node.lock = DiskUsage::Lock::noAccess;
    EXPECT_EQ(node.toJson().at("lock"), "noAccess");
    EXPECT_EQ(DiskUsage::Node::fromJson(node.toJson()), node);

    // An action is an object with a single key, the name of the action, and its unnamed value sits
    // inside under _0.
    EXPECT_EQ(DiskUsage::Action::cleanup().toJson().dump(), R"({"cleanup":{}})");
    EXPECT_EQ(DiskUsage::Action::reveal("/x").toJson().dump(), R"({"reveal":{"_0":"/x"}})");
    EXPECT_EQ(DiskUsage::Action::fromJson(nlohmann::json::parse(R"({"cleanup":{}})")), DiskUsage::Action::cleanup());
    // No key and two keys are both refused with the same message, because the key is what chooses
    // the action and there must be exactly one.
    for (const char* bad : {"{}", R"({"cleanup":{},"none":{}})"}) {
        const auto value = nlohmann::json::parse(bad);
        EXPECT_FALSE(DiskUsage::Action::fromJson(value)) << bad;
        EXPECT_EQ(DiskUsage::Action::decodeError(value), "Invalid number of keys found, expected one.") << bad;
    }
    // The number of keys is right here, but the path that reveal needs is missing.
    EXPECT_FALSE(DiskUsage::Action::fromJson(nlohmann::json::parse(R"({"reveal":{}})")));

    // More free space than total space: the used bytes stop at 0 and do not become -50, while the
    // stored numbers come back from JSON unchanged.
    DiskUsage::Volume volume{"/", "root", 100, 150, 0, true, true, "ext4"};
    EXPECT_EQ(volume.usedBytes(), 0);
    EXPECT_EQ(DiskUsage::Volume::fromJson(volume.toJson()), volume);
    // The order of the levels is part of their meaning, from the freest to remove up to what must
    // stay; reordering the enumerators would turn comparisons round.
    EXPECT_LT(DiskUsage::Safety::safe, DiskUsage::Safety::review);
    EXPECT_LT(DiskUsage::Safety::review, DiskUsage::Safety::keep);
}

TEST(DiskUsageRecords, ReportRoundTrips) {
    DiskUsage::Report report;
    report.volume = {"/", "root", 1000, 400, 0, true, true, "ext4"};
    report.root = {"/", "/", 600, 3, {{"b", "/b", 500, 2, {}, std::nullopt, true, 1}}, std::nullopt, true, 1};
    // One file with a date and one without, so both forms of the optional field make the round
    // trip.
    report.bigFiles = {{"/b/f", 400, Date::fromSince1970(1700000000)}, {"/b/g", 100, std::nullopt}};
    report.advice = {{"/b", "b", 500, DiskUsage::kind("/b", "/home/ann", {}, {})}};
    report.skipped = {{"p", "/p", 0, 0, {}, DiskUsage::Lock::privacy, true, 0}};
    report.date = Date::fromSince1970(1700000100);
    report.seconds = 2.5;
    report.complete = true;
    report.recent = {{"/b", "b", 10}};
    report.recentSince = Date::fromSince1970(1690000000);
    report.accessKey = "k";
    const auto back = DiskUsage::Report::fromJson(report.toJson());
    ASSERT_TRUE(back);
    // Comparing the two JSON forms covers every field that is written, nested records included.
    EXPECT_EQ(back->toJson(), report.toJson());
    auto broken = report.toJson();
    // One unknown word deep inside a single advice entry must make the whole report unreadable, so
    // that no report is returned with that entry missing or given a made-up safety.
    broken["advice"][0]["kind"]["safety"] = "maybe";
    EXPECT_FALSE(DiskUsage::Report::fromJson(broken));
}

}  // namespace
}  // namespace vorna
