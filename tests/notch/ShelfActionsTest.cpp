// ShelfActions: quoting for the shell, free names beside a file, image types, the zip action with the real
// archiver and with fakes, the screenshot folder and the recent screenshots.
#include "VornaCore/notch/ShelfActions.h"

#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/UUID.h"
#include "VornaCore/notch/MimeTypes.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using Shelf::ActionError;

TEST(ShelfActions, ShellQuoted) {
    // Text of plain characters stays bare; the rest goes into single quotes, inside which the
    // shell expands nothing. A quote in the text closes the quoting, adds an escaped quote and
    // opens it again. Empty text needs '' or it would vanish as an argument, and a letter outside
    // ASCII is enough to call for quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"report-2024.pdf", "report-2024.pdf"},
        {"My File.txt", "'My File.txt'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"a/b.c_d-e+f=g:h,i@j%k", "a/b.c_d-e+f=g:h,i@j%k"},
        {"$(touch pwned)", "'$(touch pwned)'"},
        {"naïve", "'naïve'"},
        {"line\nbreak", "'line\nbreak'"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(Shelf::shellQuoted(text), quoted) << text;
}

TEST(ShelfActions, FreeURLCountsPastTakenNames) {
    // The count starts at 2 and goes before the last extension only, so x.tar.gz gives "x.tar
    // 2.gz". The leading dot of .hidden does not start an extension, so there the number goes at
    // the end.
    const std::set<std::string> taken = {"/f/a.png", "/f/a 2.png", "/f/notes", "/f/.hidden", "/f/x.tar.gz"};
    const auto exists = [&](const std::string& path) { return taken.contains(path); };
    EXPECT_EQ(Shelf::freeURL("/f/a.png", exists), "/f/a 3.png");
    EXPECT_EQ(Shelf::freeURL("/f/notes", exists), "/f/notes 2");
    EXPECT_EQ(Shelf::freeURL("/f/b.png", exists), "/f/b.png");
    EXPECT_EQ(Shelf::freeURL("/f/.hidden", exists), "/f/.hidden 2");
    EXPECT_EQ(Shelf::freeURL("/f/x.tar.gz", exists), "/f/x.tar 2.gz");
}

TEST(ShelfActions, FreeURLGivesAnUntestedUUIDWhenEveryNumberIsTaken) {
    int asked = 0;
    const fs::path free = Shelf::freeURL("/f/a.png", [&](const std::string&) {
        ++asked;
        return true;
    });
    // The plain name and the numbers 2 to 999 make 1 + 998 = 999 questions. The name with the UUID
    // is then given without asking, or a predicate that always says yes would never let the search
    // end.
    EXPECT_EQ(asked, 999);
    EXPECT_EQ(free.parent_path(), "/f");
    EXPECT_EQ(free.extension(), ".png");
    const std::string stem = free.stem().string();
    ASSERT_EQ(stem.size(), 36U);
    // The round trip through parse shows that the stem is a UUID in the same spelling that text()
    // gives.
    EXPECT_EQ(stem, UUID::parse(stem)->text());
}

TEST(ShelfActions, FreeURLAsksTheFileSystemByDefault) {
    test::TempFolder folder;
    std::ofstream(folder / "a.png") << "x";
    fs::create_directory(folder / "a 2.png");
    // The link's target does not exist, yet its name is taken. A check that follows links would
    // call "a 3.png" free, so the link itself has to be looked at.
    fs::create_symlink(folder / "gone", folder / "a 3.png");
    EXPECT_EQ(Shelf::freeURL(folder / "a.png"), folder / "a 4.png");
}

// A small MIME database among the fixtures, so the results do not depend on the types installed on
// the machine.
const fs::path actionsMimeShare = fs::path(VORNA_FIXTURES_DIR) / "notch" / "mime-share";

TEST(ShelfActions, IsImageByTheMimeDatabase) {
    const std::vector<fs::path> roots = {actionsMimeShare};
    // The extension is compared without regard to case, and the file need not exist: the name
    // alone decides.
    for (const char* image : {"a.png", "/x/B.PNG", "c.jpeg", "photo.heic", "d.svg", "e.spr", "f.Png"}) {
        EXPECT_TRUE(Shelf::isImage(image, roots)) << image;
    }
    // What counts is the last extension of the last path component: a.svg.gz is judged by gz, and
    // the folder's name in /dir.png/file plays no part. A lone leading dot, as in .png, or a dot
    // at the end gives no extension.
    for (const char* other : {"a.pdf", "b.txt", "", "tar.gz", "a.svg.gz", "noextension", ".png", "a.", "x.ora",
                              "x.bad", "x.empty", "x.C", "/dir.png/file"}) {
        EXPECT_FALSE(Shelf::isImage(other, roots)) << other;
    }
    // A root that does not exist adds no types and raises no error, so even a.png is not an image.
    EXPECT_FALSE(Shelf::isImage("a.png", {actionsMimeShare / "missing"}));
}

TEST(ShelfActions, MimeGlobsByWeightCaseAndRoot) {
    const MimeTypes types = MimeTypes::read({actionsMimeShare});
    // The same letter gives two types: the case-sensitive glob takes "C", while "c" falls to the
    // glob that ignores case.
    EXPECT_EQ(types.type("C"), "text/x-c++src") << "a case-sensitive glob in its own case";
    EXPECT_EQ(types.type("c"), "text/x-csrc");
    EXPECT_EQ(types.type("PNG"), "image/png");
    EXPECT_EQ(types.type("ora"), "application/x-ora-thing") << "the higher weight";
    EXPECT_EQ(types.type("README"), std::nullopt) << "not an extension glob";
    // Whether a type is an image is found by going up through its parent types. The search has to
    // end even where two types lead back to each other.
    EXPECT_FALSE(types.isImage("application/x-loop-a")) << "a loop in the tree ends";
    // A type whose own name is not under image/ can still count as an image; this is what makes
    // e.spr one above.
    EXPECT_TRUE(types.isImage("application/x-sprite"));

    // Roots are added in order of precedence. For "one" both weights are 50, so the first root
    // stays. For "two" the second root's 60 stands against the third root's later 50.
    MimeTypes layered;
    layered.add("50:image/x-first:*.one\n", "");
    layered.add("50:text/x-second:*.one\n60:text/x-second:*.two\n", "");
    layered.add("50:image/x-third:*.two\n", "");
    EXPECT_EQ(layered.type("one"), "image/x-first") << "the earlier root at equal weight";
    EXPECT_EQ(layered.type("two"), "text/x-second");
}

// Runs the real zip and compares what the archives hold. The static helpers read the central
// directory's bytes themselves, for names, sizes and flags that a plain listing would change or
// leave out.
class ShelfCompress : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(zip) || !fs::exists(unzip)) GTEST_SKIP() << "zip and unzip are not installed (scripts/install-deps)";
    }
    /// The names in `archive`, each followed by a line break, as its central directory stores them: unzip's
    /// own listing shows a line break in a name as "^J".
    static std::string storedNames(const fs::path& archive) {
        const std::string bytes = Files::read(archive).value_or("");
        // ZIP numbers are little-endian, so the loop runs from the highest byte down: bytes 2E 00
        // give 0 << 8 | 0x2E = 46. The cast keeps bytes above 0x7F from turning negative.
        const auto number = [&](std::size_t at, int size) {
            std::uint32_t value = 0;
            for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
            return value;
        };
        // The end record stands last in the archive, so the search runs from the back. At offset
        // 10 it holds the number of entries, at 16 the place where the central directory starts.
        const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
        if (end == std::string::npos) return {};
        std::string names;
        std::size_t at = number(end + 16, 4);
        for (std::uint32_t entry = 0; entry < number(end + 10, 2); ++entry) {
            const std::uint32_t nameLength = number(at + 28, 2);
            names += bytes.substr(at + 46, nameLength) + "\n";
            // A header has 46 fixed bytes, then the name, the extra field and the comment, with
            // their lengths at 28, 30 and 32. A 5-byte name with 24 extra bytes and no comment
            // puts the next header 46 + 5 + 24 + 0 = 75 bytes on.
            at += 46 + nameLength + number(at + 30, 2) + number(at + 32, 2);
        }
        return names;
    }
    /// Each stored name with the size of its content, as its central header records it.
    static std::map<std::string, std::uint32_t> storedSizes(const fs::path& archive) {
        const std::string bytes = Files::read(archive).value_or("");
        std::map<std::string, std::uint32_t> sizes;
        // Goes from one header signature to the next instead of adding up lengths. This relies on
        // those four bytes not turning up within a name or the packed content, which holds for the
        // short texts written here.
        for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
            const auto number = [&](std::size_t from, int size) {
                std::uint32_t value = 0;
                for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(from + i));
                return value;
            };
            // Offset 24 holds the size before compression, so it can be compared with the length
            // of the text put into the file.
            sizes[bytes.substr(at + 46, number(at + 28, 2))] = number(at + 24, 4);
        }
        return sizes;
    }
    /// Whether each stored name carries the UTF-8 flag in its central header.
    static std::map<std::string, bool> storedFlags(const fs::path& archive) {
        const std::string bytes = Files::read(archive).value_or("");
        std::map<std::string, bool> flags;
        for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
            const auto number = [&](std::size_t from) {
                return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(from))) |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes.at(from + 1))) << 8;
            };
            // Bit 11 (0x800) of the flags at offset 8 says that the name is stored as UTF-8.
            flags[bytes.substr(at + 46, number(at + 28))] = (number(at + 8) & 0x800) != 0;
        }
        return flags;
    }
    /// What `unzip -Z1` lists: one name a line.
    std::string unzipListing(const fs::path& archive) const {
        return Bounded::run(unzip.string(), {"-Z1", archive.string()}, 30).output;
    }
    // The content holds the file's own name, so files with names of different lengths also differ
    // in size; storedSizes relies on this to tell whether an entry got the right content.
    static void put(const fs::path& file) { std::ofstream(file) << "some text " << file.filename().string(); }

    const fs::path zip = "/usr/bin/zip";
    const fs::path unzip = "/usr/bin/unzip";
    test::TempFolder folder;
};

TEST_F(ShelfCompress, AFolderBesideItself) {
    fs::create_directories(folder / "Photos" / "inner");
    put(folder / "Photos" / "a.jpg");
    put(folder / "Photos" / "inner" / "b.jpg");
    // A single path gives its own name to the archive, which lands in the same folder as the path.
    const auto result = Shelf::compress({(folder / "Photos").string()});
    ASSERT_TRUE(std::holds_alternative<fs::path>(result));
    EXPECT_EQ(std::get<fs::path>(result), folder / "Photos.zip");
    const std::string names = unzipListing(folder / "Photos.zip");
    // The names start at Photos/, not at the root or the temporary folder. The line break in each
    // search text makes "Photos/" match the folder's own entry and not the start of a longer name.
    for (const char* name : {"Photos/\n", "Photos/a.jpg\n", "Photos/inner/b.jpg\n"}) {
        EXPECT_NE(names.find(name), std::string::npos) << name << " in " << names;
    }
}

TEST_F(ShelfCompress, SeveralFilesIntoAFreeArchiveName) {
    put(folder / "a.txt");
    put(folder / "b.txt");
    const std::vector<std::string> paths = {(folder / "a.txt").string(), (folder / "b.txt").string()};
    EXPECT_EQ(Shelf::compress(paths), Shelf::ActionResult(folder / "Archive.zip"));
    // The first archive is still there, so the second run takes the next free name. The listing
    // below shows that it holds the two files and not the earlier archive.
    EXPECT_EQ(Shelf::compress(paths), Shelf::ActionResult(folder / "Archive 2.zip"));
    EXPECT_EQ(unzipListing(folder / "Archive 2.zip"), "a.txt\nb.txt\n");
}

TEST_F(ShelfCompress, HostileNamesAreArchivedAsThemselves) {
    // zip reads a lone "-" as its standard input, even after "--".
    const std::vector<std::string> names = {"it's", "$(touch pwned)", "-rf", "line\nbreak", "na\xC3\xAFve", "`id`;x",
                                            "-"};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        put(folder / name);
        paths.push_back((folder / name).string());
    }
    const auto result = Shelf::compress(paths);
    ASSERT_EQ(result, Shelf::ActionResult(folder / "Archive.zip"));
    // One of the names contains a line break, which unzip would show in another form, so the raw
    // names are compared.
    const std::string listing = storedNames(folder / "Archive.zip");
    for (const auto& name : names) EXPECT_NE(listing.find(name + "\n"), std::string::npos) << name;
    const auto sizes = storedSizes(folder / "Archive.zip");
    for (const auto& name : names) {
        // A missing entry counts as size 0 and fails, since the shortest text, "some text -", has
        // 10 + 1 = 11 bytes. For "-" the size also shows that the file was packed and not the
        // standard input.
        EXPECT_EQ(sizes.count(name) == 1 ? sizes.at(name) : 0, std::string("some text " + name).size()) << name;
    }
    // Had a shell expanded $(touch pwned), the file would stand in the folder zip ran in or in the
    // test's own working folder; both are checked.
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(ShelfActions, CompressRefusesBeforeRunningAnything) {
    int runs = 0;
    Shelf::Archiver recording;
    // Stands in for the process runner and only counts calls, so the paths below need not exist.
    recording.run = [&](const std::string&, const std::vector<std::string>&, double) {
        ++runs;
        return Bounded::Result{};
    };
    EXPECT_EQ(Shelf::compress({"/a/x", "/b/y"}, recording), Shelf::ActionResult(ActionError::differentFolders()));
    // Both lie below /a, but their direct parents differ, and that is what counts. One archive
    // needs one folder that its names are relative to.
    EXPECT_EQ(Shelf::compress({"/a/x", "/a/sub/y"}, recording), Shelf::ActionResult(ActionError::differentFolders()));
    EXPECT_EQ(Shelf::compress({}, recording), Shelf::ActionResult(ActionError::nothing()));
    // The root has no name of its own to store, so it is treated like an empty list.
    EXPECT_EQ(Shelf::compress({"/"}, recording), Shelf::ActionResult(ActionError::nothing()));
    EXPECT_EQ(runs, 0);
}

TEST(ShelfActions, CompressRunsOneShellCommand) {
    std::string tool;
    std::vector<std::string> arguments;
    double limit = 0;
    Shelf::Archiver recording;
    // Keeps the command for the checks below. The empty result it returns, with no archive on
    // disk, counts as a failure without a message.
    recording.run = [&](const std::string& t, const std::vector<std::string>& a, double l) {
        tool = t;
        arguments = a;
        limit = l;
        return Bounded::Result{};
    };
    // The paths are tidied as text: the trailing slash goes and ".." is resolved, although
    // /nowhere does not exist. Both then have /nowhere as their parent, which is why they are
    // accepted.
    EXPECT_EQ(Shelf::compress({"/nowhere/My Photos.d/", "/nowhere/My Photos.d/../it's.txt"}, recording),
              Shelf::ActionResult(ActionError::failed("")));
    // In the command below "sh" fills $0 and the folder $1; shift drops the folder, leaving zip
    // and its arguments in "$@". The && stops before zip if cd fails, and exec puts zip in the
    // shell's own process. The ./ before each name keeps "-" from meaning standard input.
    EXPECT_EQ(tool, "/bin/sh");
    // The limit is in seconds, so an archive may take ten minutes by default.
    EXPECT_EQ(limit, 600);
    // The names are arguments of their own, never part of the shell's text.
    EXPECT_EQ(arguments, (std::vector<std::string>{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", "/nowhere",
                                                   "/usr/bin/zip", "-r", "-q", "-y", "/nowhere/Archive.zip", "--",
                                                   "./My Photos.d", "./it's.txt"}));
}

TEST_F(ShelfCompress, FailuresLeaveNoArchive) {
    put(folder / "a.txt");
    test::TempFolder tools;
    Shelf::Archiver slow;
    // After -r, -q and -y the fourth argument is the archive's path. The fake creates that file
    // before it stalls, so the check below proves that a partial archive is removed and not merely
    // that none was made.
    slow.zip = test::fakeTool(tools.path(), "zip-slow", "touch \"$4\"\nsleep 5");
    // One second against the fake's sleep of five, so the run ends at the limit.
    slow.limit = 1;
    EXPECT_EQ(Shelf::compress({(folder / "a.txt").string()}, slow), Shelf::ActionResult(ActionError::failed("timeout")));
    EXPECT_FALSE(fs::exists(folder / "a.zip"));

    Shelf::Archiver failing;
    // This fake also leaves a file behind, then fails by its exit status. The spaces around its
    // message are trimmed off in the result.
    failing.zip = test::fakeTool(tools.path(), "zip-fails", "touch \"$4\"\necho ' zip error: Nothing to do! ' >&2\nexit 12");
    EXPECT_EQ(Shelf::compress({(folder / "a.txt").string()}, failing),
              Shelf::ActionResult(ActionError::failed("zip error: Nothing to do!")));
    EXPECT_FALSE(fs::exists(folder / "a.zip"));

    Shelf::Archiver noShell;
    // Here the failure comes before zip has a chance to run, and the reason names the program that
    // did not start.
    noShell.shell = (tools / "no-shell").string();
    EXPECT_EQ(Shelf::compress({(folder / "a.txt").string()}, noShell),
              Shelf::ActionResult(ActionError::failed("cannot start " + noShell.shell)));

    EXPECT_FALSE(fs::exists(folder / "missing.zip"));
}

// Info-ZIP writes its errors to standard output: with nothing on standard error, its last line is the reason.
TEST_F(ShelfCompress, TheArchiversMessageFromEitherStream) {
    put(folder / "a.txt");
    test::TempFolder tools;
    Shelf::Archiver onOutput;
    // Three rules meet here: the first line is passed over, the blank lines at the end do not
    // count as the last line, and the spaces after "full" are trimmed.
    onOutput.zip = test::fakeTool(tools.path(), "zip-says", "printf 'adding: a.txt\\n\\nzip error: Disk full  \\n\\n'\nexit 15");
    EXPECT_EQ(Shelf::compress({(folder / "a.txt").string()}, onOutput),
              Shelf::ActionResult(ActionError::failed("zip error: Disk full")));
    Shelf::Archiver both;
    // When both streams have text, standard error wins and the output is left out.
    both.zip = test::fakeTool(tools.path(), "zip-both", "echo out\necho ' err ' >&2\nexit 15");
    EXPECT_EQ(Shelf::compress({(folder / "a.txt").string()}, both), Shelf::ActionResult(ActionError::failed("err")));

    // The real zip this time, with a path that does not exist: compress does not check for the
    // file itself but passes on what zip says. Only the start is compared, as the rest of zip's
    // message may vary.
    const auto missing = Shelf::compress({(folder / "nothere").string()});
    ASSERT_TRUE(std::holds_alternative<ActionError>(missing));
    EXPECT_TRUE(std::get<ActionError>(missing).text.starts_with("zip error: Nothing to do!"))
        << std::get<ActionError>(missing).text;
    EXPECT_FALSE(fs::exists(folder / "nothere.zip"));
}

// 3,500 names hold more than Linux takes in one argument (128 KiB); each goes to zip as an argument of its own.
TEST_F(ShelfCompress, ThousandsOfNames) {
    std::vector<std::string> paths;
    std::size_t bytes = 0;
    for (int i = 0; i < 3'500; ++i) {
        const std::string name = "a rather long file name of the shelf, number " + std::to_string(i) + ".txt";
        std::ofstream(folder / name) << i;
        paths.push_back((folder / name).string());
        bytes += name.size() + 3;
    }
    // Guards the test's own premise: the names with 3 bytes added for each come to 194,890, above
    // 128 * 1024 = 131,072. With shorter names the test would still pass but prove nothing about
    // the limit on one argument.
    ASSERT_GT(bytes, 128u * 1024);
    const auto result = Shelf::compress(paths);
    ASSERT_EQ(result, Shelf::ActionResult(folder / "Archive.zip"));
    const std::string listing = unzipListing(folder / "Archive.zip");
    // The listing has one line for each entry, so the number of line breaks is the number of files
    // stored.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3'500);
}

// Names that are not ASCII carry zip's UTF-8 flag, so other tools read them as they are.
TEST_F(ShelfCompress, UTF8NamesAreMarkedSo) {
    // The name is spelled in bytes, C3 A9 for each accented letter, so it does not depend on the
    // encoding of the source.
    const std::string name = "\xC3\xA9t\xC3\xA9.txt";
    put(folder / name);
    put(folder / "plain.txt");
    const auto result = Shelf::compress({(folder / name).string(), (folder / "plain.txt").string()});
    ASSERT_EQ(result, Shelf::ActionResult(folder / "Archive.zip"));
    // The flag is set for each name by itself: the ASCII name in the same archive stays without
    // it.
    EXPECT_EQ(storedFlags(folder / "Archive.zip"), (std::map<std::string, bool>{{name, true}, {"plain.txt", false}}));
}

TEST_F(ShelfCompress, AFolderWithoutWriteRightsGivesTheArchiversMessage) {
    // Root is not held back by the folder's mode, so zip would succeed and there would be no
    // failure to look at.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    fs::create_directory(folder / "locked");
    put(folder / "locked" / "a.txt");
    ::chmod((folder / "locked").c_str(), 0555);
    // The result is kept and the rights are given back before the first ASSERT. A failing ASSERT
    // leaves the test at once, and a folder still locked could not be emptied when the temporary
    // folder is removed.
    const auto result = Shelf::compress({(folder / "locked" / "a.txt").string()});
    ::chmod((folder / "locked").c_str(), 0755);
    ASSERT_TRUE(std::holds_alternative<ActionError>(result));
    EXPECT_EQ(std::get<ActionError>(result).which, ActionError::Case::failed);
    // The wording is zip's own, so the test asks only that there is a message.
    EXPECT_FALSE(std::get<ActionError>(result).text.empty());
    EXPECT_EQ(fs::directory_iterator(folder / "locked")->path().filename(), "a.txt");
}

TEST(ShelfActions, ScreenshotFolder) {
    test::TempFolder home;
    test::TempFolder config;
    Defaults suite("com.okrat.VelmoVorna", config / "okrat");
    // Desktop is the last resort and is given without being created: nothing has made that folder
    // in this home.
    EXPECT_EQ(Shelf::screenshotFolder(suite, home.path(), config.path()), home / "Desktop") << "nothing set";

    // $HOME in the file stands for the home passed in, not that of the user running the test. The
    // pictures folder is preferred only if it has a Screenshots folder, so the desktop entry wins
    // until one is made below.
    std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(Shelf::screenshotFolder(suite, home.path(), config.path()), home / "Schreibtisch")
        << "no Screenshots folder among the pictures";
    fs::create_directories(home / "Bilder" / "Screenshots");
    EXPECT_EQ(Shelf::screenshotFolder(suite, home.path(), config.path()), home / "Bilder" / "Screenshots");

    // A setting goes before the user's folders if it is absolute or starts with ~/, and its folder
    // need not exist. A relative or empty setting is passed over, and the search goes on as if
    // nothing were set.
    const std::pair<std::string, fs::path> settings[] = {
        {"~/Shots/", home / "Shots"},
        {"/srv/shots", "/srv/shots"},
        {"relative/shots", home / "Bilder" / "Screenshots"},
        {"", home / "Bilder" / "Screenshots"},
    };
    for (const auto& [setting, expected] : settings) {
        ASSERT_TRUE(suite.setString(Shelf::screenshotFolderKey, setting));
        EXPECT_EQ(Shelf::screenshotFolder(suite, home.path(), config.path()), expected) << setting;
    }
}

TEST(ShelfActions, ScreenshotSettingsFallBackToTheirDefaults) {
    test::TempFolder config;
    Defaults suite("com.okrat.VelmoVorna", config.path());
    EXPECT_EQ(Shelf::screenshotAttribute(suite), Shelf::defaultScreenshotAttribute);
    EXPECT_EQ(Shelf::screenshotNames(suite), Shelf::defaultScreenshotNames());
    // A value that is there but cannot be used, an empty attribute or a string where a list
    // belongs, gives the default just as a missing one does.
    ASSERT_TRUE(suite.setString(Shelf::screenshotAttributeKey, ""));
    ASSERT_TRUE(suite.setString(Shelf::screenshotNamesKey, "not a list"));
    EXPECT_EQ(Shelf::screenshotAttribute(suite), Shelf::defaultScreenshotAttribute);
    EXPECT_EQ(Shelf::screenshotNames(suite), Shelf::defaultScreenshotNames());
    ASSERT_TRUE(suite.setString(Shelf::screenshotAttributeKey, "org.example.capture"));
    ASSERT_TRUE(suite.setStringList(Shelf::screenshotNamesKey, {"^Snap"}));
    EXPECT_EQ(Shelf::screenshotAttribute(suite), "org.example.capture");
    EXPECT_EQ(Shelf::screenshotNames(suite), std::vector<std::string>{"^Snap"});
}

TEST(ShelfActions, ScreenshotMarkByNames) {
    test::TempFolder folder;
    // No file is created in this folder, so what is tested is the names alone: a missing attribute
    // must not stop the patterns from being tried.
    const auto mark = Shelf::screenshotMark("unused.attribute", Shelf::defaultScreenshotNames());
    for (const char* name : {"Screenshot from 2024-03-01 09-15-42.png", "screenshot from 2024-03-01 09-15-42 (2).png",
                             "Screenshot_20240301_091542.png", "Screenshot_2024-03-01_09-15-42.png"}) {
        EXPECT_TRUE(mark(folder / name)) << name;
    }
    // The match starts at the beginning of the name, so "My Screenshot from" fails, and a bare
    // year is not enough of a date.
    for (const char* name : {"photo.png", "My Screenshot from 2024-03-01 09-15-42.png", "Screenshot_2024.png"}) {
        EXPECT_FALSE(mark(folder / name)) << name;
    }
    // The broken patterns are dropped one by one and the good one after them still works. They are
    // not taken as literal text either, as the last check shows. "^Snap" matches "snap 1.png"
    // because case is ignored.
    const auto broken = Shelf::screenshotMark("unused.attribute", {"(unclosed", "[", "^Snap"});
    EXPECT_TRUE(broken(folder / "snap 1.png")) << "patterns that do not compile are passed over";
    EXPECT_FALSE(broken(folder / "(unclosed.png"));
}

/// The creation date `recentScreenshots` reads: the birth time where there is one, else the modification time.
Date actionsCreated(const fs::path& file) {
    // AT_SYMLINK_NOFOLLOW gives the dates of a link itself rather than of its target.
    struct statx status {};
    ::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status);
    // Not every file system records a birth time; stx_mask tells whether the field was filled in.
    const auto& stamp = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    return Date::fromSince1970(static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9);
}

// Fills a folder with files that each test one rule: marked by attribute, marked by name, an empty
// mark, hidden, and not an image. The tests then read it through recentScreenshots and compare the
// order.
class ShelfRecentScreenshots : public testing::Test {
protected:
    void SetUp() override {
        // Each file is made a little after the one before, so the creation dates order them.
        for (const char* name : {"ordinary.png", "marked-old.png", "Screenshot from 2024-03-01 09-15-42.png",
                                 "empty-mark.png", ".hidden.png", "notes.txt", "marked-new.png"}) {
            std::ofstream(folder / name) << "x";
            // Without the pause two files could get the same time stamp, and their order in the
            // results would not be fixed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The link and the folder below have names that match and are newer than the files, so
        // they would come first in the results if they were not passed over.
        fs::create_symlink(folder / "Screenshot from 2024-03-01 09-15-42.png", folder / "Screenshot from 2024-03-02 10-00-00.png");
        fs::create_directory(folder / "Screenshot from 2024-03-03 10-00-00.png");
        for (const char* name : {"marked-old.png", ".hidden.png", "notes.txt", "marked-new.png"}) {
            // The first refusal means that this file system takes no such attributes; the flag
            // tells the tests to expect only what names can show.
            if (!mark(name, "1")) {
                attributes = false;
                return;
            }
        }
        // An attribute that is present but empty does not make a screenshot: this file is missing
        // from the expected lists.
        mark("empty-mark.png", "");
    }

    bool mark(const char* name, std::string_view value) {
        // Linux keeps attributes set by ordinary programs under "user."; the setting holds the
        // name without that prefix.
        const std::string attribute = "user." + std::string(Shelf::defaultScreenshotAttribute);
        return ::setxattr((folder / name).c_str(), attribute.c_str(), value.data(), value.size(), 0) == 0;
    }
    std::vector<fs::path> recent(Date now, std::int64_t limit) {
        return Shelf::recentScreenshots(folder.path(), now, limit,
                                        Shelf::screenshotMark(Shelf::defaultScreenshotAttribute, Shelf::defaultScreenshotNames()),
                                        types);
    }

    test::TempFolder folder;
    const MimeTypes types = MimeTypes::read({actionsMimeShare});
    bool attributes = true;
};

TEST_F(ShelfRecentScreenshots, TakesMarkedImagesOfTheLastDayNewestFirst) {
    // Taking the newest file's date as now puts the others a fraction of a second in the past,
    // well inside the window.
    const Date newest = actionsCreated(folder / "marked-new.png");
    const fs::path gnome = folder / "Screenshot from 2024-03-01 09-15-42.png";
    if (!attributes) {
        std::cout << "SKIPPED IN PART: " << folder.path() << " takes no user extended attributes; only names are tested\n";
        EXPECT_EQ(recent(newest, 10), std::vector<fs::path>{gnome});
        return;
    }
    // The file in the middle has no attribute and comes in by its name; the marked .hidden.png and
    // notes.txt stay out. The order is by creation, newest first.
    EXPECT_EQ(recent(newest, 10), (std::vector<fs::path>{folder / "marked-new.png", gnome, folder / "marked-old.png"}));
    EXPECT_EQ(recent(newest, 2), (std::vector<fs::path>{folder / "marked-new.png", gnome}));
    // A limit of zero or below gives an empty list; -3 must not turn into a huge unsigned count.
    EXPECT_EQ(recent(newest, 0), std::vector<fs::path>{});
    EXPECT_EQ(recent(newest, -3), std::vector<fs::path>{});
}

TEST_F(ShelfRecentScreenshots, TheWindowIsADayBackAndAMinuteAhead) {
    const fs::path gnome = folder / "Screenshot from 2024-03-01 09-15-42.png";
    const Date created = actionsCreated(gnome);
    // With an attribute that no file has, only the name patterns count, so just one regular file
    // can appear and its date alone decides.
    const auto names = Shelf::screenshotMark("unused.attribute", Shelf::defaultScreenshotNames());
    const auto only = [&](Date now) { return Shelf::recentScreenshots(folder.path(), now, 10, names, types); };
    // The far edge is open: at exactly 86,400 s the file is out, one second less and it is in. A
    // file dated slightly after now is still taken, as the 30 s case shows, while 120 s is too far
    // ahead.
    EXPECT_EQ(only(created + 86400), std::vector<fs::path>{}) << "a day old";
    EXPECT_EQ(only(created + 86399), std::vector<fs::path>{gnome});
    EXPECT_EQ(only(created - 30), std::vector<fs::path>{gnome}) << "made 30 s after now";
    EXPECT_EQ(only(created - 120), std::vector<fs::path>{}) << "made 2 minutes after now";
}

TEST_F(ShelfRecentScreenshots, TheMarkIsAskedOnlyUntilEnoughAreTaken) {
    std::vector<std::string> asked;
    // Says yes to each file it is asked about, so the list shows which files get that far and in
    // what order.
    const auto counting = [&](const fs::path& file) {
        asked.push_back(file.filename().string());
        return true;
    };
    const Date newest = actionsCreated(folder / "marked-new.png");
    EXPECT_EQ(Shelf::recentScreenshots(folder.path(), newest, 2, counting, types).size(), 2U);
    // Candidates are sorted and sifted before the mark is read: the newer link, folder, notes.txt
    // and .hidden.png are never asked about, and the search stops at the second yes.
    EXPECT_EQ(asked, (std::vector<std::string>{"marked-new.png", "empty-mark.png"}));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_EQ(Shelf::recentScreenshots(folder / "missing", newest, 2, counting, types), std::vector<fs::path>{});
}

}  // namespace
}  // namespace vorna
