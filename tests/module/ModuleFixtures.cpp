// ModuleFixtures: key pairs from OpenSSL, bundles on disk and archives written with libarchive.
#include "tests/module/ModuleFixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vorna::test {

namespace {

// Builds the inputs of the module tests: EC keys and signatures through OpenSSL, app bundles on
// disk and archives through libarchive. The usual path starts at makeBundle, which lays out a tree
// with writeFile; entriesOf reads that tree into ArchiveEntry values, and writeArchive turns the
// list into a tar.gz or zip. Entries can also be put together by hand, for archives that no plain
// folder would give. Checked steps go through require, which throws, so a fixture that fails there
// ends the test. The functions share no state but the files they write.
struct OpenSslDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// T picks the overload of the deleter, so another OpenSSL type needs its own operator() there
// first.
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("ModuleFixtures: ") + what);
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no closing zero, so the text is
    // copied by length while the BIO still lives.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

KeyPair makeKeyPair(const char* curve) {
    OpenSslPtr<EVP_PKEY> key(EVP_EC_gen(curve));
    require(key != nullptr, "cannot make a key");
    OpenSslPtr<BIO> privateBio(BIO_new(BIO_s_mem()));
    OpenSslPtr<BIO> publicBio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the private key is written unencrypted and
    // signBytes can read it back without asking for one.
    require(PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                PEM_write_bio_PUBKEY(publicBio.get(), key.get()) == 1,
            "cannot write a key");
    return {bioText(privateBio.get()), bioText(publicBio.get())};
}

std::string signBytes(std::string_view bytes, const std::string& privatePem) {
    // This BIO reads the caller's string in place, without a copy, so privatePem must outlive it.
    OpenSslPtr<BIO> bio(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    OpenSslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The checks run left to right: a PEM that gave no key stops here before the context is used.
    // With a null buffer, EVP_DigestSign only reports the greatest length a signature can have.
    require(key && context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                EVP_DigestSign(context.get(), nullptr, &length, data, bytes.size()) == 1,
            "cannot sign");
    std::string signature(length, '\0');
    require(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                           bytes.size()) == 1,
            "cannot sign");
    // A DER ECDSA signature varies in length: for P-256 the first call reports 72 bytes, while the
    // signature itself often takes 70 or 71. The second call sets the true length, and the spare
    // zeros are cut off.
    signature.resize(length);
    return signature;
}

std::string infoPlist(std::string_view bundleID, std::string_view version, std::string_view build,
                      std::string_view extra) {
    // The values go in without XML escaping, so an identifier or version must hold no "&" or "<",
    // while `extra` can bring whole elements. The executable's name has to match the file that
    // makeBundle writes.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>)") + std::string(bundleID) + R"(</string>
	<key>CFBundleShortVersionString</key>
	<string>)" + std::string(version) + R"(</string>
	<key>CFBundleVersion</key>
	<string>)" + std::string(build) + R"(</string>
	<key>CFBundleExecutable</key>
	<string>velmo-day</string>
)" + std::string(extra) + R"(
</dict>
</plist>
)";
}

void writeFile(const std::filesystem::path& file, std::string_view text, mode_t mode) {
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        require(stream.good(), "cannot write a file");
    }
    // The mode is set after the stream has closed. A new file's mode is cut by the umask, so only
    // chmod gives exactly the one asked for, and a mode without write permission can't hinder the
    // writing.
    require(::chmod(file.c_str(), mode) == 0, "cannot set a mode");
}

void makeBundle(const std::filesystem::path& bundle, std::string_view bundleID, std::string_view version,
                std::string_view build) {
    writeFile(bundle / "Contents/Info.plist", infoPlist(bundleID, version, build));
    writeFile(bundle / "Contents/MacOS/velmo-day", readFile(VORNA_FAKES_DIR "/relaunch-marker"), 0755);
    writeFile(bundle / "Contents/Resources/notes.txt", "release notes of " + std::string(version) + "\n");
    // The target is relative to Contents, where the link lies, so it still holds once the bundle
    // is unpacked elsewhere. An existing link makes this throw, so each bundle needs a fresh path.
    std::filesystem::create_directory_symlink("Resources", bundle / "Contents/Current");
}

std::vector<ArchiveEntry> entriesOf(const std::filesystem::path& folder, const std::string& prefix) {
    // The top folder comes first, with 0755 whatever its mode on disk, as the iterator below
    // doesn't yield it.
    std::vector<ArchiveEntry> entries{{prefix, "", 0755, std::nullopt, true}};
    std::vector<std::filesystem::path> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) paths.push_back(item.path());
    // The iterator's order is unspecified. Sorting makes it repeatable and puts a folder before
    // what it holds: "Contents" before "Contents/Info.plist".
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        ArchiveEntry entry;
        entry.name = prefix + "/" + path.lexically_relative(folder).string();
        struct stat status {};
        require(::lstat(path.c_str(), &status) == 0, "cannot examine a file");
        // Drops the file type bits and keeps the permission, set-id and sticky bits: 0100755
        // becomes 0755.
        entry.mode = status.st_mode & 07777;
        if (S_ISLNK(status.st_mode)) {
            entry.linkTarget = std::filesystem::read_symlink(path).string();
        } else if (S_ISDIR(status.st_mode)) {
            entry.folder = true;
        } else {
            entry.data = readFile(path);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void writeArchive(const std::filesystem::path& archivePath, const std::vector<ArchiveEntry>& entries,
                  ArchiveFormat format) {
    archive* writer = archive_write_new();
    if (format == ArchiveFormat::tarGz) {
        archive_write_set_format_pax_restricted(writer);
        archive_write_add_filter_gzip(writer);
    } else {
        archive_write_set_format_zip(writer);
    }
    // Format and filter must be chosen before the archive is opened.
    require(archive_write_open_filename(writer, archivePath.c_str()) == ARCHIVE_OK, "cannot create an archive");
    for (const ArchiveEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        // The first match wins: symbolic link, hard link, special type, folder, then plain file.
        if (item.linkTarget) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.linkTarget->c_str());
        } else if (item.hardLinkTarget) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.hardLinkTarget->c_str());
        } else if (item.type != 0) {
            archive_entry_set_filetype(entry, item.type);
            archive_entry_set_rdev(entry, ::makedev(1, 3));
        } else if (item.folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            const auto length = static_cast<la_int64_t>(item.data.size());
            if (!item.sizeUnknown) archive_entry_set_size(entry, item.size.value_or(length));
            // A sparse entry must have a `size` no smaller than its data. With 1 << 30 bytes and
            // 23 bytes of data, the one data range starts at 1073741801 and all before it is hole.
            if (item.sparse) archive_entry_sparse_add_entry(entry, *item.size - length, length);
        }
        require(archive_write_header(writer, entry) == ARCHIVE_OK, "cannot write an archive entry");
        if (item.sparse) {
            // The writer takes the whole length and skips the hole's bytes.
            const std::string hole(1 << 20, '\0');
            // Feeds the hole in parts of at most 1 MiB, so a gigabyte never sits in memory:
            // 1073741801 bytes make 1023 full parts and a last one of 1048553.
            for (auto left = static_cast<std::size_t>(*item.size) - item.data.size(); left > 0;) {
                const std::size_t part = std::min(left, hole.size());
                archive_write_data(writer, hole.data(), part);
                left -= part;
            }
        }
        if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    // Closing writes out what is still buffered and the archive's end, so a failure here means an
    // incomplete archive.
    require(archive_write_close(writer) == ARCHIVE_OK, "cannot finish an archive");
    archive_write_free(writer);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace vorna::test
