// BundleSignature: the maker's signature of an app bundle: a signed list of every file and link inside it.
#pragma once

#include "VornaCore/base/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorna::BundleSignature {

/// Relative to the bundle folder. "CodeResources" is a JSON object: "identifier" (the bundle identifier),
/// "files" (each regular file's relative path to {"mode": its permission bits, "sha256": its digest}) and
/// "links" (each symbolic link's relative path to its target). "CodeResources.sig" is a DER ECDSA P-256
/// signature (SHA-256) of those exact bytes. Neither file lists itself.
inline constexpr std::string_view resourcesFile = "Contents/_CodeSignature/CodeResources";
inline constexpr std::string_view signatureFile = "Contents/_CodeSignature/CodeResources.sig";

/// A key setting as PEM text: the text itself when it begins with "-----BEGIN", else the content of the file
/// it names. Fails for an empty setting and for a file that cannot be read.
Result<std::string> keyText(std::string_view setting);

/// Whether a link at `linkPath` (relative to the bundle) pointing at `target` resolves inside the bundle
/// whatever the links it passes through point at: the target is relative, and its ".." steps all come first
/// and climb no higher than the bundle folder.
bool staysInside(std::string_view linkPath, std::string_view target);

/// Writes the two signature files of `bundle` for `identifier`, signed with the P-256 private key of the
/// setting `privateKey` (see `keyText`). Fails before writing when an entry is neither a regular file, a folder
/// nor a link, a name or link target is not UTF-8, a link leaves the bundle (`staysInside`), or the key is
/// unusable.
Status sign(const std::filesystem::path& bundle, std::string_view identifier, std::string_view privateKey);

/// Succeeds when the signature is by the P-256 public key of the setting `publicKey` and the bundle is exactly
/// what was signed for `identifier`: every regular file listed with its mode and digest, every link with its
/// target, nothing missing and nothing more. The walk never follows a link. The error says what differs.
Status verify(const std::filesystem::path& bundle, std::string_view identifier, std::string_view publicKey);

}  // namespace vorna::BundleSignature
