// BundleSignature: signing a bundle and refusing every change to it, every other key and every escaping link.
#include "VornaCore/module/BundleSignature.h"

#include "tests/module/ModuleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace BundleSignature = vorna::BundleSignature;
using testing::HasSubstr;

namespace {

// The messages and the hand-written list further down spell this identifier out, so they must
// change together with it.
constexpr const char* identifier = "com.okrat.VelmoDay";

// Each test gets its own folder, a freshly signed bundle and a new key pair, so a test may damage
// its bundle without affecting the others.
class BundleSignatureTest : public testing::Test {
protected:
    BundleSignatureTest() {
        vorna::test::makeBundle(bundle, identifier, "2.0");
        const auto signedNow = BundleSignature::sign(bundle, identifier, keys.privatePem);
        // A constructor cannot use the ASSERT macros, because they return from the function with a
        // value. This records the failure and lets the test body run on.
        if (!signedNow) ADD_FAILURE() << signedNow.error().message;
    }

    vorna::Status verify() const { return BundleSignature::verify(bundle, identifier, keys.publicPem); }

    // Members are set up in the order they are declared: bundle is a path inside temp, so temp
    // must come first. The constructor body then finds all three ready.
    vorna::test::TempFolder temp;
    std::filesystem::path bundle = temp / "Velmo Day.app";
    vorna::test::KeyPair keys = vorna::test::makeKeyPair();
};

}  // namespace

TEST_F(BundleSignatureTest, ASignedBundleVerifiesWithTheKeyAsTextOrFile) {
    const auto verified = verify();
    EXPECT_TRUE(verified) << verified.error().message;
    vorna::test::writeFile(temp / "maker.pem", keys.publicPem);
    // The same parameter takes either the PEM text or the path of a file holding it.
    EXPECT_TRUE(BundleSignature::verify(bundle, identifier, (temp / "maker.pem").string()));

    const std::string resources = vorna::test::readFile(bundle / BundleSignature::resourcesFile);
    EXPECT_THAT(resources, HasSubstr(R"("Contents/Current":"Resources")"));
    // JSON has no octal numbers, so the mode 0755 appears as 493. Files are listed with mode and
    // digest, links with their target.
    EXPECT_THAT(resources, HasSubstr(R"("Contents/MacOS/velmo-day":{"mode":493,"sha256":")"));
}

TEST_F(BundleSignatureTest, AnyChangeToTheBundleFailsTheCheck) {
    struct Change {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    // Each reason names the path that differs. The changed mode adds just the set-user-ID bit to
    // 0755, so comparing the plain permission bits alone would miss it. The new link targets stay
    // inside the bundle, so it is the comparison with the list, or the refusal to open the list
    // through a link, that must catch them.
    const std::vector<Change> changes{
        {"one byte changed",
         [](const auto& b) { vorna::test::writeFile(b / "Contents/Resources/notes.txt", "release notes of 2.1\n"); },
         "Contents/Resources/notes.txt is not as it was signed"},
        {"an extra file", [](const auto& b) { vorna::test::writeFile(b / "Contents/MacOS/helper", "#!/bin/sh\n"); },
         "Contents/MacOS/helper is not listed in the signature"},
        {"a file removed", [](const auto& b) { std::filesystem::remove(b / "Contents/Resources/notes.txt"); },
         "Contents/Resources/notes.txt is missing"},
        {"a mode changed", [](const auto& b) { ::chmod((b / "Contents/MacOS/velmo-day").c_str(), 04755); },
         "Contents/MacOS/velmo-day is not as it was signed"},
        {"a link retargeted",
         [](const auto& b) {
             std::filesystem::remove(b / "Contents/Current");
             std::filesystem::create_directory_symlink("MacOS", b / "Contents/Current");
         },
         "Contents/Current is not as it was signed"},
        {"a file replaced by a link",
         [](const auto& b) {
             // The path still exists and leads to a real file, yet it is reported as missing: a
             // link does not stand in for a listed file.
             std::filesystem::remove(b / "Contents/Resources/notes.txt");
             std::filesystem::create_symlink("../Info.plist", b / "Contents/Resources/notes.txt");
         },
         "Contents/Resources/notes.txt is missing"},
        {"the signed list replaced by a link",
         [](const auto& b) {
             // The list keeps its bytes and can still be reached through the link, so its
             // signature would match. What fails is opening it, because the list itself must not
             // be a link.
             std::filesystem::rename(b / BundleSignature::resourcesFile, b / "Contents/CodeResources");
             std::filesystem::create_symlink("../CodeResources", b / BundleSignature::resourcesFile);
         },
         "cannot open Contents/_CodeSignature/CodeResources"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Built and signed anew for each row, so changes do not pile up and the reason found
        // belongs to this change alone.
        std::filesystem::remove_all(bundle);
        vorna::test::makeBundle(bundle, identifier, "2.0");
        ASSERT_TRUE(BundleSignature::sign(bundle, identifier, keys.privatePem));
        change.make(bundle);
        const auto verified = verify();
        ASSERT_FALSE(verified);
        EXPECT_THAT(verified.error().message, HasSubstr(change.reason));
    }
}

TEST_F(BundleSignatureTest, OnlyTheMakersP256KeyAndIdentifierPass) {
    // A valid key of the right kind, but not the one that signed.
    EXPECT_EQ(BundleSignature::verify(bundle, identifier, vorna::test::makeKeyPair().publicPem).error().message,
              "the signature does not match the key");
    EXPECT_EQ(BundleSignature::verify(bundle, "com.okrat.VelmoDock", keys.publicPem).error().message,
              "it was not signed for com.okrat.VelmoDock");
    EXPECT_FALSE(BundleSignature::verify(bundle, identifier, ""));
    EXPECT_FALSE(BundleSignature::verify(bundle, identifier, (temp / "missing.pem").string()));
    EXPECT_FALSE(BundleSignature::verify(bundle, identifier, "-----BEGIN PUBLIC KEY-----\ngarbage\n"));

    // The curve is checked on both sides: such a key can neither verify nor sign.
    const auto other = vorna::test::makeKeyPair("P-384");
    EXPECT_EQ(BundleSignature::verify(bundle, identifier, other.publicPem).error().message,
              "the public key is not a P-256 key");
    EXPECT_FALSE(BundleSignature::sign(bundle, identifier, other.privatePem));

    // Kept for the end, since it overwrites the signature that the checks above need.
    vorna::test::writeFile(bundle / BundleSignature::signatureFile, "not a signature");
    EXPECT_FALSE(verify());
}

TEST(BundleSignatureLinks, StayInsideOnlyWhenClimbingFirstAndNoHigherThanTheBundle) {
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    // Depth is counted from the folder holding the link: Contents/MacOS/up may climb two levels to
    // the bundle itself, but a third leaves it. A ".." after a name is refused even where the text
    // seems to end inside, because the name may itself be a link and ".." would then climb from
    // that link's target. "." and empty parts are skipped, while absolute and empty targets are
    // refused.
    for (const auto& [link, target, inside] : {
             Case{"Contents/Current", "Resources", true},
             Case{"Contents/Frameworks/A.framework/A", "Versions/Current/A", true},
             Case{"Contents/MacOS/tool", "../Resources/./tool", true},
             Case{"Contents/MacOS/up", "../..", true},
             Case{"Contents/MacOS/out", "../../..", false},
             Case{"top", "..", false},
             Case{"top", ".", true},
             Case{"Contents/x", "/etc/passwd", false},
             Case{"Contents/x", "", false},
             Case{"Contents/x", "MacOS/../Info.plist", false},
             Case{"Contents/x", "MacOS//tool", true},
         }) {
        EXPECT_EQ(BundleSignature::staysInside(link, target), inside) << link << " -> " << target;
    }
}

TEST_F(BundleSignatureTest, LinksLeavingTheBundleAreNeitherSignedNorAccepted) {
    // Added after the fixture signed the bundle, so signing again is what meets the link first.
    std::filesystem::create_symlink("/etc/passwd", bundle / "Contents/Resources/passwd");
    const auto refused = BundleSignature::sign(bundle, identifier, keys.privatePem);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the link Contents/Resources/passwd leaves the bundle");

    // A maker's list that names the link all the same does not make it acceptable.
    const std::string listed =
        R"({"files":{},"identifier":"com.okrat.VelmoDay","links":{"Contents/Resources/passwd":"/etc/passwd"}})";
    // The list carries the right identifier and is signed with the maker's own key, so neither
    // check can be the one that fails. It names no files either, yet the error reported is the
    // link's.
    vorna::test::writeFile(bundle / BundleSignature::resourcesFile, listed);
    // The signature must cover exactly the bytes written as the list, so both lines use the same
    // string.
    vorna::test::writeFile(bundle / BundleSignature::signatureFile, vorna::test::signBytes(listed, keys.privatePem));
    const auto verified = verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "the link Contents/Resources/passwd leaves the bundle");
}

TEST_F(BundleSignatureTest, OnlyFilesFoldersAndLinksCanBeSigned) {
    // A pipe has no content to hash, and opening one for reading normally waits for a writer. It
    // has to be refused by its type, before anything tries to read it.
    ASSERT_EQ(::mkfifo((bundle / "Contents/pipe").c_str(), 0600), 0);
    const auto refused = BundleSignature::sign(bundle, identifier, keys.privatePem);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Contents/pipe is neither a file, a folder nor a link");
    EXPECT_FALSE(verify());
}
