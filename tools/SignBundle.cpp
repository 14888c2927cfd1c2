// vorna-sign-bundle: signs an app bundle with the maker's private key so the self-updater accepts it.
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/module/BundleSignature.h"

#include <iostream>
#include <optional>
#include <string>

// Returns 2 for a wrong number of arguments and 1 when no identifier is found or signing fails.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: vorna-sign-bundle BUNDLE PRIVATE-KEY [IDENTIFIER]\n"
                     "  Writes Contents/_CodeSignature/CodeResources and CodeResources.sig into BUNDLE.\n"
                     "  PRIVATE-KEY is a PEM file of a P-256 key; IDENTIFIER defaults to the bundle's\n"
                     "  CFBundleIdentifier.\n";
        return 2;
    }
    const std::string bundle = argv[1];
    std::optional<std::string> identifier;
    // An identifier given as third argument takes precedence, and the bundle's property list is
    // then not read here at all.
    if (argc == 4) {
        identifier = argv[3];
    } else if (const auto plist = vorna::InfoPlist::readBundle(bundle)) {
        identifier = vorna::InfoPlist::string(*plist, "CFBundleIdentifier");
    }
    // Stops before the dereference below. It covers an unreadable property list, a missing key and
    // an identifier that is present but empty.
    if (!identifier || identifier->empty()) {
        std::cerr << "vorna-sign-bundle: " << bundle << "/Contents/Info.plist names no CFBundleIdentifier\n";
        return 1;
    }
    // The status converts to true on success, so the negated test enters the block only when there
    // is an error message to print.
    if (const vorna::Status signedNow = vorna::BundleSignature::sign(bundle, *identifier, argv[2]); !signedNow) {
        std::cerr << "vorna-sign-bundle: " << signedNow.error().message << "\n";
        return 1;
    }
    return 0;
}
