// Fuzz target: the signature check of an app bundle: the signed list of its files (signed here, so the check
// reaches the comparison with the bundle), the DER signature itself, and the link rule.
#include "VornaCore/base/Files.h"
#include "VornaCore/module/BundleSignature.h"
#include "fuzz/support/Scratch.h"
#include "tests/module/ModuleFixtures.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

constexpr std::string_view identifier = "com.example.Fuzzed";

/// A signed bundle in the scratch folder and the key pair of its signature.
struct Signed {
    test::KeyPair keys = test::makeKeyPair();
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

/// The first byte picks what the rest is: "R" a signature of the bundle's true list, "L" a link's path and
/// target split at the first NUL, anything else a list of files that is signed before the check.
void check(char mode, std::string_view rest) {
    Signed& made = fixture();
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
