// InfoPlist: reading the kinds of values a bundle's property list holds, and refusing what is not one, or a
// bundle's file that is too large or reached through a link.
#include "VornaCore/base/InfoPlist.h"

#include "tests/module/ModuleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace InfoPlist = vorna::InfoPlist;

// Each entry pins one conversion of parse(). A value of a kind that has no typed counterpart here,
// or that doesn't fit one, stays in the map under its key as std::monostate. One odd entry
// therefore neither fails the whole list nor looks like a missing key.
TEST(InfoPlistTest, ReadsTheTopLevelDictionaryWithItsKinds) {
    const auto plist = InfoPlist::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Name</key> <string>Velmo &amp; Day</string>
  <key>Empty</key> <string/>
  <key>Count</key> <integer> -42 </integer>
  <key>Positive</key> <integer>+7</integer>
  <key>Huge</key> <integer>99999999999999999999</integer>
  <key>Ratio</key> <real>2.5</real>
  <key>On</key> <true/>
  <key>Off</key> <false/>
  <key>List</key> <array><string>a</string></array>
  <key>Nested</key> <dict><key>Name</key><string>inner</string></dict>
</dict>
</plist>)");
    ASSERT_TRUE(plist);
    EXPECT_EQ(InfoPlist::string(*plist, "Name"), "Velmo & Day");
    EXPECT_EQ(InfoPlist::string(*plist, "Empty"), "");
    // The blanks inside the integer element are dropped before the number is read, and a leading
    // plus sign is accepted as well, so " -42 " gives -42 and "+7" gives 7.
    EXPECT_EQ(plist->at("Count"), InfoPlist::Value(std::int64_t{-42}));
    EXPECT_EQ(plist->at("Positive"), InfoPlist::Value(std::int64_t{7}));
    // Twenty nines exceed the largest std::int64_t, 9223372036854775807. The result is the empty
    // value, not a clamped or wrapped number.
    EXPECT_EQ(plist->at("Huge"), InfoPlist::Value(std::monostate{}));
    EXPECT_EQ(plist->at("Ratio"), InfoPlist::Value(2.5));
    EXPECT_EQ(plist->at("On"), InfoPlist::Value(true));
    EXPECT_EQ(plist->at("Off"), InfoPlist::Value(false));
    EXPECT_EQ(plist->at("List"), InfoPlist::Value(std::monostate{}));
    // The inner dictionary is skipped as a whole. Its own "Name" must not leak into the top level,
    // where string() still gives "Velmo & Day".
    EXPECT_EQ(plist->at("Nested"), InfoPlist::Value(std::monostate{}));
    // string() answers nullopt both for a value of another kind and for an absent key, whereas
    // at() would throw for the absent one.
    EXPECT_FALSE(InfoPlist::string(*plist, "Count"));
    EXPECT_FALSE(InfoPlist::string(*plist, "Missing"));
}

TEST(InfoPlistTest, RefusesWhatIsNotAPropertyListDictionary) {
    // Besides empty and foreign text, the rows cover an array at the top, a dictionary without the
    // plist element around it, two keys in a row, a key without a value, the start of a binary
    // list, and a dictionary that is never closed.
    for (const char* text : {"", "not xml", "<plist><array/></plist>", "<dict><key>a</key><true/></dict>",
                             "<plist><dict><key>a</key><key>b</key><true/></dict></plist>",
                             "<plist><dict><key>a</key></dict></plist>", "bplist00\x01\x02",
                             "<plist><dict><key>a</key><true/></plist>"}) {
        EXPECT_FALSE(InfoPlist::parse(text)) << text;
    }
    EXPECT_FALSE(InfoPlist::read("/nonexistent/Info.plist"));
}

TEST(InfoPlistTest, NestedDictionary) {
    const std::string text =
        "<plist><dict><key>Props</key><dict><key>Build</key><string>22C150</string><key>Deeper</key><dict/></dict>"
        "<key>Plain</key><string>x</string></dict></plist>";
    // parseNested() opens just the dictionary under the given key. A dictionary one level further
    // down, such as "Deeper", is again held as the empty value.
    const auto nested = InfoPlist::parseNested(text, "Props");
    ASSERT_TRUE(nested);
    EXPECT_EQ(InfoPlist::string(*nested, "Build"), "22C150");
    EXPECT_EQ(nested->at("Deeper"), InfoPlist::Value(std::monostate{}));
    EXPECT_FALSE(InfoPlist::parseNested(text, "Plain"));
    EXPECT_FALSE(InfoPlist::parseNested(text, "Missing"));
    // The key exists and holds a dictionary, but the key "a" inside it has no value, so the nested
    // read fails as a whole instead of returning what it could read.
    EXPECT_FALSE(InfoPlist::parseNested("<plist><dict><key>P</key><dict><key>a</key></dict></dict></plist>", "P"));
    EXPECT_FALSE(InfoPlist::parseNested("bplist00\x01\x02", "Props"));
}

TEST(InfoPlistTest, BundleReaderFollowsNoLinkAndRefusesAnOversizedFile) {
    vorna::test::TempFolder temp;
    const std::string plist = vorna::test::infoPlist("com.okrat.VelmoDay", "2.0");
    // The blanks go in front of the first closing dict tag, where they carry no meaning. The list
    // stays well-formed, and the accepted and the refused bundle differ only in size.
    const auto padded = [&plist](std::size_t length) {
        std::string text = plist;
        text.insert(text.find("</dict>"), std::string(length, ' '));
        return text;
    };
    // With 512 KiB of padding the file must be read, and with 2 MiB it must be refused. The size
    // limit lies somewhere between the two, and this test doesn't fix the exact value.
    vorna::test::writeFile(temp / "Plain.app/Contents/Info.plist", padded(512 * 1024));
    vorna::test::writeFile(temp / "Large.app/Contents/Info.plist", padded(2 * 1024 * 1024));
    vorna::test::writeFile(temp / "outside.plist", plist);
    std::filesystem::create_directories(temp / "Linked.app/Contents");
    // A relative link target counts from the link's own folder, so this one leads to outside.plist
    // in the temporary folder, a valid list. The refusal is thus due to the link and not to a
    // dangling target.
    std::filesystem::create_symlink("../../outside.plist", temp / "Linked.app/Contents/Info.plist");
    vorna::test::writeFile(temp / "Elsewhere/Contents/Info.plist", plist);
    std::filesystem::create_directories(temp / "LinkedContents.app");
    // Here Info.plist itself is a regular file and the folder above it is the link. Checking just
    // the last part of the path would let this bundle through.
    std::filesystem::create_directory_symlink("../Elsewhere/Contents", temp / "LinkedContents.app/Contents");

    const auto plain = InfoPlist::readBundle(temp / "Plain.app");
    ASSERT_TRUE(plain);
    EXPECT_EQ(InfoPlist::string(*plain, "CFBundleShortVersionString"), "2.0");
    for (const char* refused : {"Large.app", "Linked.app", "LinkedContents.app"}) {
        EXPECT_FALSE(InfoPlist::readBundle(temp / refused)) << refused;
    }
    // The bundle's own path may pass a link: it is the caller's choice, and an app root often is one.
    std::filesystem::create_directory_symlink("Plain.app", temp / "Alias.app");
    EXPECT_TRUE(InfoPlist::readBundle(temp / "Alias.app"));
}
