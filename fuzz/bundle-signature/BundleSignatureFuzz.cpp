// Fuzz target: the signature check of an app bundle: the signed list of its files (signed here, so the check
// reaches the comparison with the bundle), the DER signature itself, the link rule, and a downloaded bundle's
// files of any length checked as the self-updater checks them.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/module/BundleSignature.h"
#include "VornaCore/module/SelfUpdateInstall.h"
#include "fuzz/support/Scratch.h"
#include "tests/module/ModuleFixtures.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

constexpr std::string_view identifier = "com.example.Fuzzed";

/// A signed bundle in the scratch folder, the key pair of its signature, and a key that did not sign it.
struct Signed {
    test::KeyPair keys = test::makeKeyPair();
    std::string otherKey = test::makeKeyPair().publicPem;
    fs::path bundle = fuzz::scratch() / "Fuzzed.app";
    std::string resources;
    std::string signature;

    Signed() {
        test::makeBundle(bundle, identifier, "1.0");
        if (!BundleSignature::sign(bundle, identifier, keys.privatePem)) std::abort();
        resources = Files::read(bundle / BundleSignature::resourcesFile).value_or("");
        signature = Files::read(bundle / BundleSignature::signatureFile).value_or("");
    }
};

Signed& fixture() {
    static Signed made;
    return made;
}

/// One file of the bundle as a sender may make it: the first byte picks Info.plist, the signed list or its
/// signature, the next eight its length (little-endian; past the bytes given, a hole, up to 16 GiB), the rest
/// its first bytes. The bundle is checked as the self-updater checks a download that is not the maker's, which
/// must refuse it without reading the file, and its Info.plist is read as the bundle readers read it. The file
/// is made as it was afterwards.
void senderFile(Signed& made, std::string_view rest) {
    if (rest.size() < 9) return;
    const std::array<fs::path, 3> files{"Contents/Info.plist", fs::path(BundleSignature::resourcesFile),
                                        fs::path(BundleSignature::signatureFile)};
    const fs::path file = made.bundle / files[static_cast<unsigned char>(rest[0]) % files.size()];
    std::uint64_t length = 0;
    std::memcpy(&length, rest.data() + 1, sizeof length);
    const std::string_view bytes = rest.substr(9);
    length = std::min<std::uint64_t>(std::max<std::uint64_t>(length, bytes.size()), std::uint64_t{16} << 30);
    const std::string original = Files::read(file).value_or("");
    fuzz::put(file, bytes);
    fs::resize_file(file, length);
    const SelfUpdate::Product product{"Fuzzed", std::string(identifier), "", std::nullopt};
    static_cast<void>(SelfUpdate::verify(made.bundle, {"1.0", "1", "", ""}, product, {made.otherKey}));
    static_cast<void>(InfoPlist::readBundle(made.bundle));
    fuzz::put(file, original);
}

/// The first byte picks what the rest is: "R" a signature of the bundle's true list, "L" a link's path and
/// target split at the first NUL, "P" a file of any length (`senderFile`), anything else a list of files that is
/// signed before the check.
void check(char mode, std::string_view rest) {
    Signed& made = fixture();
    if (mode == 'P') {
        senderFile(made, rest);
        return;
    }
    if (mode == 'L') {
        const std::size_t split = rest.find('\0');
        BundleSignature::staysInside(rest.substr(0, split), split == rest.npos ? "" : rest.substr(split + 1));
        return;
    }
    const bool rawSignature = mode == 'R';
    const std::string_view resources = rawSignature ? std::string_view(made.resources) : rest;
    fuzz::put(made.bundle / BundleSignature::resourcesFile, resources);
    fuzz::put(made.bundle / BundleSignature::signatureFile,
              rawSignature ? std::string(rest) : test::signBytes(resources, made.keys.privatePem));
    static_cast<void>(BundleSignature::verify(made.bundle, identifier, made.keys.publicPem));
}

}  // namespace

/// With VORNA_FUZZ_SEEDS naming a folder, writes there the inputs that pass the check: they depend on the
/// bundle built at run time, so they are made here rather than kept in the repository.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Signed& made = fixture();
    if (const char* seeds = std::getenv("VORNA_FUZZ_SEEDS")) {
        fuzz::put(fs::path(seeds) / "signed-list", "S" + made.resources);
        fuzz::put(fs::path(seeds) / "signature", "R" + made.signature);
        fuzz::put(fs::path(seeds) / "link", std::string("LContents/Current\0Resources", 27));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    check(static_cast<char>(data[0]), std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
