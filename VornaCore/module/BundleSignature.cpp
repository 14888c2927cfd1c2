// BundleSignature: describing a bundle tree without following links, and signing or checking that description.
#include "VornaCore/module/BundleSignature.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/FolderNames.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/OpenBeneath.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace vorna::BundleSignature {

namespace {

// One deleter for all the OpenSSL handles used here; the overload for the pointer's type calls the
// matching free function.
struct OpenSslDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

// Upper bounds for `readBeneath`, compared with the file's size before memory is set aside for it.
// A P-256 signature in DER form takes at most 72 bytes, well below the second bound.
constexpr std::size_t largestResources = 64 * 1024 * 1024;
constexpr std::size_t largestSignature = 1024;

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Empty parts and "." are dropped while ".." is kept, so "a//./b/.." gives a, b and "..". The
// parts are views into `path`, whose text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Names and link targets end up in JSON, whose text is UTF-8, so bytes that would have to be
// altered first are refused.
bool isUtf8(std::string_view text) { return Text::validUtf8(text) == text; }

// ---- The description of a bundle ----

class Describer {
public:
    // Walks the tree by recursion: `entry` calls back here for each subfolder with a path relative
    // to the bundle, which is empty for the bundle itself. The first error ends the whole walk.
    Status folder(int fd, const std::string& relative) {
        auto names = FolderNames::of(fd, shown(relative));
        if (!names) return names.error();
        for (const std::string& name : *names) {
            if (Status status = entry(fd, name, relative.empty() ? name : relative + "/" + name); !status) {
                return status;
            }
        }
        return {};
    }

    // Both start as objects rather than null, so a bundle without links still gives an empty
    // object, which `difference` insists on. A JSON object keeps its keys sorted, so the order in
    // which a folder lists its names does not change the signed text.
    nlohmann::json files = nlohmann::json::object();
    nlohmann::json links = nlohmann::json::object();

private:
    static std::string shown(const std::string& relative) { return relative.empty() ? "the bundle" : relative; }

    Status entry(int parent, const std::string& name, const std::string& relative) {
        // The list cannot hold its own digest, nor that of a signature made from it, so these two
        // are left out. They are compared by their whole path from the bundle.
        if (relative == resourcesFile || relative == signatureFile) return {};
        if (!isUtf8(name)) return Error{"the name of " + Text::validUtf8(relative) + " is not UTF-8"};
        struct stat status {};
        // Without following, a link is seen as a link and described by its target text, not by
        // what it points to.
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return Error{systemError("cannot examine " + relative, errno)};
        }
        if (S_ISDIR(status.st_mode)) {
            // The entry may be replaced after it was examined; `O_NOFOLLOW` and `O_DIRECTORY` make
            // the open fail if a link or a file has taken the folder's place. The descriptor stays
            // open while the subtree is walked, so each level of depth holds one.
            const UniqueFd child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) return Error{systemError("cannot open " + relative, errno)};
            // A folder gets no entry of its own; only the files and links beneath it are
            // described.
            return folder(child.get(), relative);
        }
        if (S_ISREG(status.st_mode)) {
            const UniqueFd file(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            // The type is checked again and the mode taken from the open descriptor, the same one
            // the digest is read from, so both speak of one file even if the name has moved on.
            struct stat opened {};
            if (!file || ::fstat(file.get(), &opened) != 0) return Error{systemError("cannot open " + relative, errno)};
            if (!S_ISREG(opened.st_mode)) return Error{relative + " changed while it was read"};
            Result<std::string> digest = Sha256::ofDescriptor(file.get(), relative);
            if (!digest) return digest.error();
            // The mask keeps the permission, setuid, setgid and sticky bits and drops the file
            // type. Octal 0755 appears in the JSON as 493, and a later change of mode counts as a
            // difference.
            files[relative] = {{"mode", opened.st_mode & 07777}, {"sha256", *digest}};
            return {};
        }
        if (S_ISLNK(status.st_mode)) {
            // `readlinkat` cuts a long target without saying so, hence the spare room: for a
            // reported size of 10 the buffer has 12 bytes, and an answer that fills all 12 may
            // have been cut and is refused below.
            std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
            const ssize_t length = ::readlinkat(parent, name.c_str(), target.data(), target.size());
            if (length < 0) return Error{systemError("cannot read the link " + relative, errno)};
            if (static_cast<std::size_t>(length) >= target.size()) {
                return Error{relative + " changed while it was read"};
            }
            const std::string text(target.data(), static_cast<std::size_t>(length));
            // The target is judged by its text alone, so a dangling link passes if its path stays
            // within the bundle.
            if (!isUtf8(text) || !staysInside(relative, text)) {
                return Error{"the link " + relative + " leaves the bundle"};
            }
            links[relative] = text;
            return {};
        }
        // Sockets, pipes and devices have no content to describe, so one of them anywhere in the
        // tree makes signing and verifying fail.
        return Error{relative + " is neither a file, a folder nor a link"};
    }
};

// Used for signing and for verifying alike, so that the two descriptions can be compared value by
// value. The identifier is part of it, which ties a signature to one identifier.
Result<nlohmann::json> describe(int bundle, std::string_view identifier) {
    Describer describer;
    if (Status status = describer.folder(bundle, ""); !status) return status.error();
    return nlohmann::json{
        {"identifier", identifier}, {"files", std::move(describer.files)}, {"links", std::move(describer.links)}};
}

// The first way in which the bundle differs from what was signed; none when it is the same.
std::optional<std::string> difference(const nlohmann::json& signedList, const nlohmann::json& actual) {
    // The type test must come first, because `value` throws on anything but an object. A missing
    // identifier reads as null and so never equals the expected text.
    if (!signedList.is_object() || signedList.value("identifier", nlohmann::json()) != actual["identifier"]) {
        return "it was not signed for " + actual["identifier"].get<std::string>();
    }
    for (const char* kind : {"files", "links"}) {
        const nlohmann::json listed = signedList.value(kind, nlohmann::json());
        if (!listed.is_object()) return std::string("the signed list has no ") + kind;
        // This pass finds added and changed entries; the one after it goes the other way and finds
        // those that were signed but are gone.
        for (const auto& [path, value] : actual[kind].items()) {
            const auto found = listed.find(path);
            if (found == listed.end()) return path + " is not listed in the signature";
            if (*found != value) return path + " is not as it was signed";
        }
        for (const auto& [path, value] : listed.items()) {
            if (!actual[kind].contains(path)) return path + " is missing";
        }
    }
    // Identifier, files and links are equal by now, so what is left to differ is a further key at
    // the top level of the signed list.
    if (signedList != actual) return std::string("the signed list holds more than the bundle");
    return std::nullopt;
}

Result<UniqueFd> openBundle(const std::filesystem::path& bundle) {
    // `O_NOFOLLOW` concerns only the last part of the path: the bundle itself may not be a link,
    // but the folders above it may be.
    UniqueFd fd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Error{systemError("cannot open " + bundle.string(), errno)};
    return fd;
}

// Reads a file below the bundle through folders that are not links, so the bytes come from inside it.
Result<std::string> readBeneath(int bundle, std::string_view relative, std::size_t largest) {
    const std::string shown(relative);
    const auto opened = Files::openBeneath(bundle, relative);
    if (!opened.fd) return Error{systemError("cannot open " + shown, opened.error)};
    const UniqueFd& file = opened.fd;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return Error{systemError("cannot open " + shown, errno)};
    // The size is checked on the open descriptor and before the buffer is made, so an oversized
    // file costs no memory.
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > largest) {
        return Error{shown + " is not a file of at most " + std::to_string(largest) + " bytes"};
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, so it goes on
    // until the size seen above is reached. If the file has shrunk, the early end stops the loop
    // and the buffer is trimmed to what was read.
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Error{systemError("cannot read " + shown, errno)};
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

// ---- Keys and signatures ----

bool isP256(EVP_PKEY* key) {
    char group[64] = {};
    std::size_t length = 0;
    // "prime256v1" is OpenSSL's name for P-256. The key type is asked first, as other kinds of key
    // may have no group name at all.
    return EVP_PKEY_is_a(key, "EC") == 1 && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
           std::string_view(group, length) == "prime256v1";
}

Result<OpenSslPtr<EVP_PKEY>> loadKey(std::string_view setting, bool isPrivate) {
    Result<std::string> pem = keyText(setting);
    if (!pem) return pem.error();
    // The BIO reads straight from the memory of `pem` without copying it, so `pem` has to live
    // until the key has been parsed.
    const OpenSslPtr<BIO> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    OpenSslPtr<EVP_PKEY> key(bio == nullptr ? nullptr
                             : isPrivate    ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    const char* kind = isPrivate ? "private" : "public";
    if (!key) return Error{std::string("the ") + kind + " key is not a PEM key"};
    if (!isP256(key.get())) return Error{std::string("the ") + kind + " key is not a P-256 key"};
    return key;
}

// Signs in two calls: the first, without a buffer, gives the largest possible length, the second
// writes the signature and its true length. An ECDSA signature in DER form varies by a few bytes,
// so the text is trimmed at the end.
Result<std::string> signBytes(std::string_view bytes, EVP_PKEY* key) {
    const OpenSslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, bytes.size()) != 1) {
        return Error{"cannot sign with the private key"};
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       bytes.size()) != 1) {
        return Error{"cannot sign with the private key"};
    }
    signature.resize(length);
    return signature;
}

// Verification answers 1 for a match, 0 for a mismatch and possibly a negative number for an
// error, so only the comparison with 1 keeps an error from counting as a match.
bool signatureHolds(std::string_view bytes, std::string_view signature, EVP_PKEY* key) {
    const OpenSslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

}  // namespace

Result<std::string> keyText(std::string_view setting) {
    if (setting.empty()) return Error{"no key is set"};
    // Only a setting that begins with the PEM marker is taken as the key itself; any other text,
    // even a key after a leading space, is treated as a file path.
    if (setting.starts_with("-----BEGIN")) return std::string(setting);
    auto text = Files::read(std::filesystem::path(setting));
    if (!text) return Error{"cannot read the key file " + std::string(setting)};
    return std::move(*text);
}

// Works on the text alone and never looks at the disk. For the link a/b/link the depth is 2, so
// "../../x" stays inside, while the third ".." of "../../../x" finds the depth at 0 and is
// refused.
bool staysInside(std::string_view linkPath, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    // Depth of the folder holding the link, counted in the bundle.
    std::size_t depth = components(linkPath).size();
    if (depth == 0) return false;
    // The last part is the link's own name, not a folder to climb out of.
    --depth;
    bool descended = false;
    for (const std::string_view part : components(target)) {
        if (part != "..") {
            descended = true;
        } else if (descended || depth-- == 0) {
            // A ".." after a name may climb out of whatever that name turns out to be a link to.
            return false;
        }
    }
    return true;
}

// The key, the description and the signature are all ready before the first write, so a failure in
// any of them leaves the bundle as it was.
Status sign(const std::filesystem::path& bundle, std::string_view identifier, std::string_view privateKey) {
    Result<OpenSslPtr<EVP_PKEY>> key = loadKey(privateKey, true);
    if (!key) return key.error();
    Result<UniqueFd> folder = openBundle(bundle);
    if (!folder) return folder.error();
    Result<nlohmann::json> description = describe(folder->get(), identifier);
    if (!description) return description.error();
    Result<std::string> text = Json::write(*description, {.escapeSlashes = false});
    if (!text) return text.error();
    // The signature covers exactly the bytes written below; `verify` checks the stored bytes and
    // does not format the list again.
    Result<std::string> signature = signBytes(*text, key->get());
    if (!signature) return signature.error();
    // The list goes first. If the second write fails, a changed list is left beside an old
    // signature or none, and `verify` refuses that.
    if (Status written = Files::atomicWrite(bundle / resourcesFile, *text); !written) return written;
    return Files::atomicWrite(bundle / signatureFile, *signature);
}

Status verify(const std::filesystem::path& bundle, std::string_view identifier, std::string_view publicKey) {
    Result<OpenSslPtr<EVP_PKEY>> key = loadKey(publicKey, false);
    if (!key) return key.error();
    // The list, the signature and the tree are all read through this one descriptor, so renaming
    // the path meanwhile cannot mix two bundles.
    Result<UniqueFd> folder = openBundle(bundle);
    if (!folder) return folder.error();
    Result<std::string> signedBytes = readBeneath(folder->get(), resourcesFile, largestResources);
    if (!signedBytes) return signedBytes.error();
    Result<std::string> signature = readBeneath(folder->get(), signatureFile, largestSignature);
    if (!signature) return signature.error();
    // The signature is checked over the raw bytes before they are parsed, so only text signed with
    // the matching private key reaches the JSON parser and the comparison.
    if (!signatureHolds(*signedBytes, *signature, key->get())) return Error{"the signature does not match the key"};
    const auto signedList = Json::parse(*signedBytes);
    if (!signedList) return Error{std::string(resourcesFile) + " is not JSON"};
    // A valid signature speaks only for the list, so the tree is described afresh and compared
    // with it; this is what notices a changed, added or missing file.
    Result<nlohmann::json> description = describe(folder->get(), identifier);
    if (!description) return description.error();
    if (auto differs = difference(*signedList, *description)) return Error{std::move(*differs)};
    return {};
}

}  // namespace vorna::BundleSignature
