// ModuleFixtures: test key pairs, app bundles, release archives and property lists for the module tests.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::test {

/// A P-256 key pair made afresh, as PEM texts.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};
KeyPair makeKeyPair(const char* curve = "P-256");

/// The DER ECDSA (SHA-256) signature of `bytes`, as a maker would make it by hand.
std::string signBytes(std::string_view bytes, const std::string& privatePem);

/// An XML property list with the identifier, short version and build, and further raw "<key>…</key><…>" text.
std::string infoPlist(std::string_view bundleID, std::string_view version, std::string_view build = "1",
                      std::string_view extra = "");

/// Writes `text` to `file`, creating parent folders, with `mode`.
void writeFile(const std::filesystem::path& file, std::string_view text, mode_t mode = 0644);

/// An app bundle at `bundle`: its Info.plist, the fake executable "Contents/MacOS/velmo-day" (which, started,
/// leaves a copy of the Info.plist as "relaunched.plist" beside the bundle), a resource file and a relative
/// link to it.
void makeBundle(const std::filesystem::path& bundle, std::string_view bundleID, std::string_view version,
                std::string_view build = "1");

/// One archive entry. A link when `linkTarget` is set, a folder when `folder` is true, a hard link when
/// `hardLinkTarget` is set, an entry of the file type `type` (such as AE_IFCHR) when it is not 0, else a file.
struct ArchiveEntry {
    std::string name;
    std::string data;
    mode_t mode = 0644;
    std::optional<std::string> linkTarget;
    bool folder = false;
    std::optional<std::string> hardLinkTarget;
    unsigned type = 0;
    /// A file's length as its header gives it, when not that of `data`: a tar pads the data with zeros to it.
    std::optional<std::int64_t> size;
    /// The file is `size` bytes with `data` at its end and a hole before it (tar only), as a sparse file is kept.
    bool sparse = false;
    /// The header gives no length: a zip then says it after the data, as a program writing a stream does.
    bool sizeUnknown = false;
};

/// The entries of the tree at `folder`, named `prefix` + "/" + relative path, links not followed.
std::vector<ArchiveEntry> entriesOf(const std::filesystem::path& folder, const std::string& prefix);

enum class ArchiveFormat { tarGz, zip };

/// Writes the entries in order to a new archive.
void writeArchive(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries,
                  ArchiveFormat format = ArchiveFormat::tarGz);

/// The content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

}  // namespace vorna::test
