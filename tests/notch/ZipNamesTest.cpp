// ZipNames: UTF-8 names marked in both headers of archives zip wrote (zip64 ones too), other names left alone,
// and archives that do not read whole left as they were.
#include "VornaCore/notch/ZipNames.h"

#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>

namespace vorna {
namespace {

namespace fs = std::filesystem;

std::uint32_t zipNamesNumber(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Each entry's name with whether its central and its local header carry the UTF-8 flag.
std::map<std::string, std::pair<bool, bool>> zipNamesFlags(const fs::path& archive) {
    const std::string bytes = Files::read(archive).value_or("");
    std::map<std::string, std::pair<bool, bool>> flags;
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        const std::uint32_t nameLength = zipNamesNumber(bytes, at + 28, 2);
        const std::uint32_t local = zipNamesNumber(bytes, at + 42, 4);
        const std::uint32_t localFlags = local == 0xFFFFFFFF ? 0 : zipNamesNumber(bytes, local + 6, 2);
        flags[bytes.substr(at + 46, nameLength)] = {(zipNamesNumber(bytes, at + 8, 2) & 0x800) != 0,
                                                    (localFlags & 0x800) != 0};
    }
    return flags;
}

class ZipNamesTest : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
        for (const char* name : {"plain.txt", "\xC3\xA9t\xC3\xA9.txt", "\xE9t\xE9-latin1.txt", "\xD0\xBC\xD0\xB8\xD1\x80"}) {
            std::ofstream(folder / name) << "text of " << name;
        }
    }
    // zip run as it is on a machine without its locale: names stored as they are, unmarked.
    fs::path zipped(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.path().string(),
                                           "/usr/bin/zip", "-q"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"out.zip", "--", "plain.txt", "\xC3\xA9t\xC3\xA9.txt", "\xE9t\xE9-latin1.txt",
                                           "\xD0\xBC\xD0\xB8\xD1\x80"});
        const auto run = Bounded::run("/bin/sh", arguments, 60);
        EXPECT_EQ(run.status, 0) << run.errors << run.output;
        return folder / "out.zip";
    }

    test::TempFolder folder;
};

TEST_F(ZipNamesTest, MarksUtf8NamesInBothHeaders) {
    for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"-fz"}}) {
        SCOPED_TRACE(options.empty() ? "plain" : "zip64");
        const fs::path archive = zipped(options);
        // Where zip found its locale it marked the names itself, and nothing is left to do.
        const auto before = zipNamesFlags(archive);
        const auto marked = ZipNames::markUtf8(archive);
        ASSERT_TRUE(marked) << marked.error().message;
        EXPECT_EQ(*marked, before.at("\xC3\xA9t\xC3\xA9.txt").first ? 0u : 2u);
        const std::map<std::string, std::pair<bool, bool>> expected{
            {"plain.txt", {false, false}},
            {"\xC3\xA9t\xC3\xA9.txt", {true, true}},
            {"\xE9t\xE9-latin1.txt", {false, false}},
            {"\xD0\xBC\xD0\xB8\xD1\x80", {true, true}},
        };
        EXPECT_EQ(zipNamesFlags(archive), expected);
        const auto again = ZipNames::markUtf8(archive);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, 0u);
        const auto test = Bounded::run("/usr/bin/unzip", {"-tq", archive.string()}, 60);
        EXPECT_EQ(test.status, 0) << test.output << test.errors;
        fs::remove(archive);
    }
}

TEST_F(ZipNamesTest, AnArchiveThatDoesNotReadWholeIsLeftAsItWas) {
    const std::string whole = *Files::read(zipped({}));
    const std::size_t central = whole.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    const auto corrupt = [&](std::size_t at, std::string bytes) {
        std::string copy = whole;
        return copy.replace(at, bytes.size(), bytes);
    };
    const std::size_t end = whole.rfind("PK\x05\x06");
    // The second entry is the first whose name is marked (zip keeps the order it was given).
    const std::size_t second = whole.find("PK\x01\x02", central + 4);
    ASSERT_EQ(whole.substr(second + 46, 9), "\xC3\xA9t\xC3\xA9.txt");
    const std::string cases[] = {
        "",
        "not a zip archive at all",
        whole.substr(0, whole.size() - 5),
        whole.substr(central),
        corrupt(end + 16, std::string("\xF0\xFF\xFF\x00", 4)),   // the directory past the end
        corrupt(end + 12, std::string("\x00\x00\x00\x10", 4)),   // a directory over the limit
        corrupt(end + 10, std::string("\x09\x00", 2)),           // more entries than it holds
        corrupt(second + 42, std::string("\x03\x00\x00\x00", 4)),   // a local header elsewhere
        corrupt(central + 28, std::string("\xFF\x00", 2)),       // a name past its record
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const fs::path file = folder / "bad.zip";
        ASSERT_TRUE(Files::atomicWrite(file, bytes));
        EXPECT_FALSE(ZipNames::markUtf8(file));
        EXPECT_EQ(Files::read(file), bytes);
    }
    EXPECT_FALSE(ZipNames::markUtf8(folder / "missing.zip"));
}

}  // namespace
}  // namespace vorna
