// AsnTable::bundled and findResource: the places a program looks for the trail's shipped files, in order.
#include "VornaCore/nettrail/AsnTable.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using vorna::AsnTable;
namespace fs = std::filesystem;

// Checks where the search for a shipped file looks first and how far up it goes, by laying out a
// throwaway program tree and adding or removing files in it. The constructor makes the program's
// folder and a stub program; the tests then put files in place and compare the path that is found.
// Only paths matter: the files hold the word "table", not a real layout.
class AsnTableResources : public ::testing::Test {
protected:
    AsnTableResources() {
        fs::create_directories(binFolder);
        std::ofstream(program) << "#!/bin/sh\n";
    }

    fs::path put(const fs::path& folder, const std::string& name = "asn-table.bin") const {
        fs::create_directories(folder);
        std::ofstream(folder / name) << "table";
        return folder / name;
    }

    // Must stay the first of the members, since the paths below are initialised from it in order
    // of declaration.
    vorna::test::TempFolder root;
    // D is app/bin; its four nearest ancestors are app, f, e and d.
    const fs::path appFolder = root / "c" / "d" / "e" / "f" / "app";
    const fs::path binFolder = appFolder / "bin";
    const fs::path program = binFolder / "prog";
};

TEST_F(AsnTableResources, CandidatesInOrder) {
    const fs::path inBuildTree = put(binFolder / "Resources" / "NetTrail");
    const fs::path installed = put(appFolder / "share" / "okrat" / "NetTrail");
    const fs::path inAppResources = put(appFolder / "Resources" / "NetTrail");
    EXPECT_EQ(AsnTable::bundled(program), inAppResources);
    // With all three candidates in place at the start, each removal uncovers the next in line.
    fs::remove(inAppResources);
    EXPECT_EQ(AsnTable::bundled(program), installed);
    fs::remove(installed);
    EXPECT_EQ(AsnTable::bundled(program), inBuildTree);
    fs::remove(inBuildTree);
    EXPECT_EQ(AsnTable::bundled(program), std::nullopt);
}

TEST_F(AsnTableResources, AncestorsUpToTheFifthFolder) {
    // Under c the file is one folder too far up to be found; c/d is the last folder that counts.
    const fs::path sixth = put(root / "c" / "Resources" / "NetTrail");
    EXPECT_EQ(AsnTable::bundled(program), std::nullopt);
    const fs::path fifth = put(root / "c" / "d" / "Resources" / "NetTrail");
    EXPECT_EQ(AsnTable::bundled(program), fifth);
    // A folder of that name is no file.
    fs::remove(fifth);
    fs::create_directories(fifth);
    EXPECT_EQ(AsnTable::bundled(program), std::nullopt);
    EXPECT_TRUE(fs::exists(sixth));
}

TEST_F(AsnTableResources, LinksLeadToTheTargetsFolder) {
    const fs::path elsewhere = root / "elsewhere" / "bin";
    fs::create_directories(elsewhere);
    fs::create_symlink(program, elsewhere / "prog");
    // Both folders hold a table, so the result shows that the link is resolved before the search
    // begins.
    put(elsewhere / "Resources" / "NetTrail");
    const fs::path beside = put(binFolder / "Resources" / "NetTrail");
    EXPECT_EQ(AsnTable::bundled(elsewhere / "prog"), beside);
}

TEST_F(AsnTableResources, AnyFileOfTheTrail) {
    const fs::path names = put(appFolder / "share" / "okrat" / "NetTrail", "names.txt");
    // The folder searched first holds only the table, so the search must go on for each file name
    // separately.
    put(appFolder / "Resources" / "NetTrail");
    EXPECT_EQ(AsnTable::findResource("names.txt", program), names);
    EXPECT_EQ(AsnTable::findResource("other.txt", program), std::nullopt);
}

}  // namespace
