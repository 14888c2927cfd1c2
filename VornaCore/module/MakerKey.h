// MakerKey: the maker's public key that the build put into the program.
#pragma once

#include <string_view>

namespace vorna::MakerKey {

/// The P-256 public key (PEM) that release bundles of the family are signed with, as the build was configured
/// (the key of `VORNA_SIGNING_KEY`, or `VORNA_MAKER_PUBLIC_KEY`); empty when the build was given neither.
std::string_view builtIn();

}  // namespace vorna::MakerKey
