// ShelfActions: quoting for the shell, free names beside a file, image types, the zip action with the real
// archiver and with fakes, the screenshot folder and the recent screenshots.
#include "VornaCore/notch/ShelfActions.h"

#include "VornaCore/base/UUID.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using Shelf::ActionError;

TEST(ShelfActions, ShellQuoted) {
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
    EXPECT_EQ(asked, 999);
    EXPECT_EQ(free.parent_path(), "/f");
    EXPECT_EQ(free.extension(), ".png");
    const std::string stem = free.stem().string();
    ASSERT_EQ(stem.size(), 36U);
    EXPECT_EQ(stem, UUID::parse(stem)->text());
}

TEST(ShelfActions, FreeURLAsksTheFileSystemByDefault) {
    test::TempFolder folder;
    std::ofstream(folder / "a.png") << "x";
    fs::create_directory(folder / "a 2.png");
    fs::create_symlink(folder / "gone", folder / "a 3.png");
    EXPECT_EQ(Shelf::freeURL(folder / "a.png"), folder / "a 4.png");
}

}  // namespace
}  // namespace vorna
