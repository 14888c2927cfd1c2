// velmo-day --render: the built program drawing its pictures with no desktop, in each language and the same every
// time, leaving the user's choices and calendars alone, and failing loudly where it cannot write.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// The full set of files a run leaves. The folder's listing is compared with a sorted copy of it,
// so an extra file fails the test just as a missing one does, and a new picture has to be added
// here.
const std::vector<std::string> pictures = {
    "day-panel.png",
    "day-panel-weeks-undated.png",
    "day-entry-reminder.png",
    "day-entry-event.png",
    "day-entry-event-night.png",
    "day-entry-problem.png",
    "day-other-day-empty.png",
    "day-no-access.png",
    "day-compact.png",
    "day-compact-entry-event.png",
    "day-window.png",
    "day-menubar-light.png",
    "day-menubar-dark.png",
};

/// The app is built into Velmo_Day/ beside this test program.
fs::path velmoDayProgram() { return test::builtFolder() / "Velmo_Day" / "velmo-day"; }

// The CRC-32 that PNG uses, worked bit by bit from the low end: the register starts as all ones
// and is inverted at the end, so empty input gives 0.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // A plain char may be signed; without the cast, the byte 0x89 would widen to 0xFFFFFF89
        // and disturb the upper 24 bits too.
        crc ^= static_cast<unsigned char>(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in exactly when a one is shifted out, with no branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads four bytes, highest first: 00 00 00 0D gives 13. There is no bounds check, so the caller
// must know that at + 4 is within `bytes`.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

/// Why `bytes` is not a well-formed PNG file (signature, a header with a size, image data, every chunk's
/// checksum, nothing after the end); empty when it is one.
std::string pngFault(std::string_view bytes) {
    // substr shortens itself on input under eight bytes, so an empty or cut file ends here with a
    // reason and not with an exception.
    if (bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return "no PNG signature";
    std::vector<std::string> chunks;
    std::size_t at = 8;
    // Twelve bytes are the least a chunk can take: four of length, four of type and four of
    // checksum. The condition also keeps the subtraction in the length check from wrapping below
    // zero.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = bigEndian(bytes, at);
        // The length comes from the file and may be as large as 4294967295. It is compared with
        // the room that is left, before anything is read by it.
        if (length > bytes.size() - at - 12) return "a chunk runs past the end";
        // The checksum covers the type and the data but not the length field, and stands right
        // after the data, at at + 8 + length.
        const std::string_view typeAndData = bytes.substr(at + 4, 4 + length);
        if (crc32(typeAndData) != bigEndian(bytes, at + 8 + length)) return "a wrong checksum";
        chunks.emplace_back(typeAndData.substr(0, 4));
        // The first chunk must be a 13-byte IHDR. Its data begins at at + 8 with the width,
        // followed by the height at at + 12, and neither may be zero. The length is tested first,
        // so both reads fall inside the chunk.
        if (chunks.size() == 1 && (chunks[0] != "IHDR" || length != 13 || bigEndian(bytes, at + 8) == 0 ||
                                   bigEndian(bytes, at + 12) == 0)) {
            return "no image header";
        }
        // Steps over the whole chunk: after the signature, a 13-byte header at 8 puts the next
        // chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
        if (chunks.back() == "IEND") break;
    }
    // The loop stops at IEND, so bytes after it leave `at` short of the size; a file that runs out
    // before IEND fails on the last chunk's name.
    if (chunks.empty() || chunks.back() != "IEND" || at != bytes.size()) return "no clean end";
    if (std::find(chunks.begin(), chunks.end(), "IDAT") == chunks.end()) return "no image data";
    return {};
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order, so they are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A test first has home() write the settings, then hands that folder to render(), which runs the
// program there. Both are static, so renders can run on several threads without touching the
// fixture.
class Render : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(velmoDayProgram())) << velmoDayProgram() << " is not built"; }

    /// The user's home for one run, with compact on and week numbers off in the app's settings.
    static fs::path home(const fs::path& at) {
        // This folder lies under the one that render() gives as XDG_CONFIG_HOME, which is how the
        // program comes to see these settings.
        Defaults defaults("com.okrat.VelmoDay", at / "config" / "okrat");
        EXPECT_TRUE(defaults.setBoolean("dayCompact", true));
        EXPECT_TRUE(defaults.setBoolean("dayWeekNumbers", false));
        return at;
    }

    /// Runs the program in an environment of its own: no display or session bus, the language, and the
    /// user's folders beneath `home`.
    static ChildProcess::Outcome render(const std::string& language, const fs::path& home, const fs::path& folder) {
        ChildProcess::Command command{.program = velmoDayProgram().string(), .arguments = {"--render", folder.string()}};
        // The list below becomes the whole environment, so a DISPLAY or a language set for the
        // person running the tests cannot reach the pictures.
        command.replaceEnvironment = true;
        command.environment = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"LANG", "C.UTF-8"},
            {"LANGUAGE", language},
            {"PATH", "/usr/bin:/bin"},
        };
        return ChildProcess::run(command, {.timeout = 120});
    }

    test::TempFolder temp;
};

// Six runs go side by side, each with its own home and folder. folders[k] belongs to runs[k], and
// a language's two rounds are neighbours: ru at 0 and 1, en at 2 and 3, he at 4 and 5.
TEST_F(Render, DrawsTheThirteenPicturesInEachLanguageTheSameEveryTime) {
    const std::array<std::string, 3> languages = {"ru", "en", "he"};
    std::vector<fs::path> folders;
    std::vector<std::future<ChildProcess::Outcome>> runs;
    for (const std::string& language : languages) {
        for (const char* round : {"first", "second"}) {
            const fs::path run = temp / (language + "-" + round);
            folders.push_back(run / "pictures");
            // The folder is made beforehand because the program does not make it when its parent
            // is missing, as the next test checks.
            fs::create_directories(folders.back());
            // home(run) is evaluated here, before the thread starts, so the settings are written
            // by the time the program looks for them. std::launch::async starts each run now; a
            // deferred one would wait for get().
            runs.push_back(std::async(std::launch::async, render, language, home(run), folders.back()));
        }
    }

    auto sorted = pictures;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(folders[k].string());
        const auto outcome = runs[k].get();
        EXPECT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
        EXPECT_EQ(listing(folders[k]), sorted);
        for (const std::string& name : pictures) {
            // A file that cannot be read counts as empty, and is reported as having no PNG
            // signature.
            EXPECT_EQ(pngFault(Files::read(folders[k] / name).value_or("")), "") << name;
        }
        // The user's choices are as they were, and no calendar was made or read.
        const fs::path user = folders[k].parent_path();
        const Defaults defaults("com.okrat.VelmoDay", user / "config" / "okrat");
        EXPECT_EQ(defaults.boolean("dayCompact"), true);
        EXPECT_EQ(defaults.boolean("dayWeekNumbers"), false);
        EXPECT_FALSE(fs::exists(user / "data" / "calendars"));
    }

    for (std::size_t language = 0; language < languages.size(); ++language) {
        const fs::path& first = folders[2 * language];
        const fs::path& second = folders[2 * language + 1];
        for (const std::string& name : pictures) {
            // Two unreadable files could compare equal here, but pngFault has already failed the
            // test for them above.
            EXPECT_EQ(Files::read(first / name), Files::read(second / name)) << languages[language] << " " << name;
        }
    }
    // Each language draws its own pictures.
    EXPECT_NE(Files::read(folders[0] / "day-panel.png"), Files::read(folders[2] / "day-panel.png"));
    EXPECT_NE(Files::read(folders[2] / "day-panel.png"), Files::read(folders[4] / "day-panel.png"));
}

// Two folders that cannot be written: one whose parent is a regular file and one whose parent does
// not exist.
TEST_F(Render, AFolderThatCannotBeWrittenIsNotMadeAndEveryFileIsNamed) {
    ASSERT_TRUE(Files::atomicWrite(temp / "file", "x"));
    const fs::path beneathFile = temp / "file" / "pictures";
    const fs::path missing = temp / "missing" / "pictures";
    auto underFile = std::async(std::launch::async, render, "en", home(temp / "a"), beneathFile);
    auto underNothing = std::async(std::launch::async, render, "en", home(temp / "b"), missing);

    // The pairs hold pointers because a future cannot be copied, and the elements of a braced list
    // are copied out.
    for (auto [run, folder] : {std::pair{&underFile, beneathFile}, std::pair{&underNothing, missing}}) {
        SCOPED_TRACE(folder.string());
        const auto outcome = run->get();
        // Together with the deadline check below, this makes sure the non-zero status is the
        // program's own answer, not a failed start or a run that was cut off.
        EXPECT_TRUE(outcome.started) << outcome.failure;
        EXPECT_NE(outcome.exitStatus, 0);
        EXPECT_FALSE(outcome.deadlineHit);
        // All thirteen paths must be named, so the program may not stop at the first file it fails
        // to write.
        for (const std::string& name : pictures) {
            EXPECT_NE(outcome.standardError.find((folder / name).string()), std::string::npos) << name;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(temp / "file"));
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

}  // namespace

namespace {

// A terminal without a display: this environment less any X or Wayland server to name and any platform chosen.
std::map<std::string, std::string> environmentWithoutDisplay() {
    std::map<std::string, std::string> environment;
    // environ is an array of "NAME=value" strings that ends with a null pointer.
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry(*variable);
        // Split at the first equals sign, so a value may hold more of them: "A=b=c" gives the name
        // A and the value "b=c".
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM") continue;
        environment[name] = entry.substr(equals + 1);
    }
    return environment;
}

TEST(VelmoDayFlags, HelpAndVersionAnswerWithoutADisplay) {
    ASSERT_TRUE(fs::exists(velmoDayProgram())) << velmoDayProgram() << " is not built";
    // Each flag is copied into a std::string, so the == below compares text and not the addresses
    // of two literals.
    for (const std::string flag : {"--help", "-h", "--version"}) {
        ChildProcess::Command command{.program = velmoDayProgram().string(), .arguments = {flag}};
        command.environment = environmentWithoutDisplay();
        command.replaceEnvironment = true;
        const auto outcome = ChildProcess::run(command, {.timeout = 30});
        EXPECT_EQ(outcome.exitStatus, 0) << flag << ": " << outcome.standardError;
        EXPECT_TRUE(outcome.standardOutput.starts_with(flag == "--version" ? "velmo-day " : "usage: velmo-day"))
            << outcome.standardOutput;
    }
}

TEST(VelmoDayFlags, RenderWithoutAFolderIsRefusedAndStartsNothing) {
    ASSERT_TRUE(fs::exists(velmoDayProgram())) << velmoDayProgram() << " is not built";
    // A missing folder and an empty one must get the same answer. The number of arguments, 1 or 2,
    // tells the cases apart in a failure message.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--render"},
                                                      std::vector<std::string>{"--render", ""}}) {
        ChildProcess::Command command{.program = velmoDayProgram().string(), .arguments = arguments};
        command.environment = environmentWithoutDisplay();
        command.replaceEnvironment = true;
        const auto outcome = ChildProcess::run(command, {.timeout = 30});
        EXPECT_EQ(outcome.exitStatus, 2) << arguments.size() << ": " << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError, "velmo-day: --render takes the folder to draw into: velmo-day --render FOLDER\n");
    }
}

TEST(VelmoDayStart, WithoutADesktopSessionSaysWhatWorksInsteadAndEndsWithTwo) {
    ASSERT_TRUE(fs::exists(velmoDayProgram())) << velmoDayProgram() << " is not built";
    test::TempFolder runtime;
    // `displays` is added to a display-free environment, and each piece of `said` must occur
    // somewhere in the error text. Rows that leave `arguments` out run the program with none.
    struct Case {
        std::map<std::string, std::string> displays;
        std::vector<std::string> said;
        std::vector<std::string> arguments;
    };
    // The platform can be chosen by QT_QPA_PLATFORM, with or without options after a colon, or by
    // -platform; the rows expect each form to count as xcb. The runtime folder of the Wayland row
    // is new and empty, so no socket is found there.
    const std::vector<Case> cases = {
        {{}, {"neither DISPLAY nor WAYLAND_DISPLAY is set"}},
        {{{"DISPLAY", ":64999"}}, {"cannot open the display \":64999\" (DISPLAY)."}},
        {{{"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
         {"cannot open the display \"wayland-none\" (WAYLAND_DISPLAY)."}},
        {{{"DISPLAY", ":64999"}, {"WAYLAND_DISPLAY", "wayland-none"}},
         {"\":64999\" (DISPLAY) or the display \"wayland-none\" (WAYLAND_DISPLAY)."}},
        // A name that would move the terminal's cursor is shown on one line, its controls made spaces.
        {{{"DISPLAY", ":64998\x1b[2J\nX"}}, {"\":64998 [2J X\" (DISPLAY)"}},
        // X11 chosen for Qt: only an X display counts, and without one Qt would abort.
        {{{"QT_QPA_PLATFORM", "xcb"}}, {"the xcb platform was chosen, and there is no X display here"}},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-none"}},
         {"the xcb platform was chosen, and there is no X display here"}},
        {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":64999"}}, {"cannot open the display \":64999\" (DISPLAY)."}},
        {{}, {"the xcb platform was chosen, and there is no X display here"}, {"-platform", "xcb"}},
    };
    for (const auto& [displays, said, arguments] : cases) {
        ChildProcess::Command command{.program = velmoDayProgram().string(), .arguments = arguments};
        command.environment = environmentWithoutDisplay();
        // insert() keeps a value that is already there, so an inherited XDG_RUNTIME_DIR would win
        // over the one a case brings. It would also let a Wayland name be looked up in the real
        // session's folder.
        command.environment.erase("XDG_RUNTIME_DIR");
        command.environment.insert(displays.begin(), displays.end());
        command.replaceEnvironment = true;
        const auto outcome = ChildProcess::run(command, {.timeout = 30});
        SCOPED_TRACE(outcome.standardError);
        EXPECT_TRUE(outcome.started) << outcome.failure;
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_EQ(outcome.standardOutput, "");
        for (const std::string& words : said) EXPECT_NE(outcome.standardError.find(words), std::string::npos) << words;
        for (const std::string words :
             {"X11 or Wayland desktop session", "`velmo-day --render FOLDER`", "`rureredo`"}) {
            EXPECT_NE(outcome.standardError.find(words), std::string::npos) << words;
        }
        // Qt's own complaint about a missing display speaks of the platform plugin; its absence
        // shows that the program gave its answer before Qt could fail.
        EXPECT_EQ(outcome.standardError.find("platform plugin"), std::string::npos);
        // For the name ":64998", escape, "[2J", newline, "X", the escape and the newline each
        // become one space, which gives ":64998 [2J X".
        EXPECT_EQ(outcome.standardError.find('\x1b'), std::string::npos);
    }
}

}  // namespace
