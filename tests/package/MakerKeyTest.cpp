// The maker's public key a build puts into the programs: the public half of its signing key, or a key file of its
// own, as cmake/MakerKey.cmake derives it.
#include "tests/package/PackageTools.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna::test::package;

/// The source folder the build was configured from (CMAKE_HOME_DIRECTORY in its cache).
fs::path sourceFolder() {
    const auto cache = vorna::Files::read(buildFolder() / "CMakeCache.txt");
    // The newline in front makes the key match at the start of a cache line, not inside another
    // entry.
    const std::string key = "\nCMAKE_HOME_DIRECTORY:INTERNAL=";
    const std::size_t start = cache ? cache->find(key) : std::string::npos;
    // An empty path turns the script's location below into the relative "cmake/MakerKey.cmake", so
    // the runs then depend on the working folder.
    if (start == std::string::npos) return {};
    const std::size_t value = start + key.size();
    return cache->substr(value, cache->find('\n', value) - value);
}

}  // namespace

TEST(MakerKey, IsTheSigningKeysPublicHalfUnlessTheBuildIsGivenOneOfItsOwn) {
    const auto cmake = tool("cmake");
    const auto openssl = tool("openssl");
    if (!cmake || !openssl) GTEST_SKIP() << "cmake or openssl is not on PATH";
    vorna::test::TempFolder temp;
    const fs::path signing = temp / "signing.pem";
    const fs::path own = temp / "own.pem";
    // Two unrelated key pairs are made, so a result taken from the wrong one differs from the
    // expected text.
    for (const fs::path& key : {signing, own}) {
        const auto made = runTool(*openssl, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                             "-out", key.string()});
        ASSERT_TRUE(made.succeeded()) << told(made);
    }
    const auto signingPublic = runTool(*openssl, {"pkey", "-in", signing.string(), "-pubout"});
    const auto ownPublic =
        runTool(*openssl, {"pkey", "-in", own.string(), "-pubout", "-out", (temp / "own.pub").string()});
    ASSERT_TRUE(signingPublic.succeeded() && ownPublic.succeeded());
    // The expected value comes from standard output, so this makes sure it really is a PEM public
    // key before the cases compare against it.
    ASSERT_TRUE(signingPublic.standardOutput.starts_with("-----BEGIN PUBLIC KEY-----\n"));

    struct Case {
        const char* what;
        std::vector<std::string> definitions;
        std::optional<std::string> key;  // none: the configuration fails
    };
    // An empty string and nullopt mean different things: "no key" must succeed and write an empty
    // output, while nullopt demands that the script fails.
    const Case cases[] = {
        {"no key", {}, ""},
        {"a signing key", {"-DVORNA_SIGNING_KEY=" + signing.string()}, signingPublic.standardOutput},
        {"a key of its own besides",
         {"-DVORNA_SIGNING_KEY=" + signing.string(), "-DVORNA_MAKER_PUBLIC_KEY=" + (temp / "own.pub").string()},
         vorna::Files::read(temp / "own.pub")},
        {"a private key given as the public one", {"-DVORNA_MAKER_PUBLIC_KEY=" + own.string()}, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const fs::path output = temp / "key";
        // The cases share one output path. Without the removal, a run that wrote nothing could
        // pass on the key an earlier case left there.
        fs::remove(output);
        std::vector<std::string> arguments = item.definitions;
        arguments.push_back("-DVORNA_MAKER_KEY_OUTPUT=" + output.string());
        // In cmake's script mode the -D definitions must come before -P, or the script does not
        // see them; hence the script goes in last.
        arguments.insert(arguments.end(), {"-P", (sourceFolder() / "cmake/MakerKey.cmake").string()});
        const auto derived = runTool(*cmake, arguments);
        if (!item.key) {
            EXPECT_FALSE(derived.succeeded());
            // The message is checked besides the status, so a failure for another reason, such as
            // a script that was not found, does not count as the expected refusal.
            EXPECT_NE(derived.standardError.find("not a PEM public key"), std::string::npos) << told(derived);
            continue;
        }
        ASSERT_TRUE(derived.succeeded()) << told(derived);
        EXPECT_EQ(vorna::Files::read(output), item.key);
    }
}
