// Sha256: OpenSSL's EVP digest over a file read in large chunks.
#include "VornaCore/base/Sha256.h"

#include "VornaCore/base/Hex.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorna::Sha256 {

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::size_t chunkSize = 1'048'576;

}  // namespace

std::string ofBytes(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A one-shot digest fails only when the library cannot allocate its context.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return Hex::lower(std::span<const unsigned char>(digest, length));
}

Result<std::string> ofDescriptor(int fd, const std::string& shownAs) {
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return Error{"cannot compute the SHA-256 of " + shownAs};
    }
    // Kept by the thread: most files read are small, and a fresh buffer would cost its pages' first touch each time.
    thread_local std::vector<unsigned char> buffer(chunkSize);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return Error{"cannot read " + shownAs + ": " + std::strerror(errno), errno};
        }
        if (count == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return Error{"cannot compute the SHA-256 of " + shownAs};
    }
    return Hex::lower(std::span<const unsigned char>(digest, length));
}

Result<std::string> ofFile(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
    return ofDescriptor(fd.get(), path.string());
}

}  // namespace vorna::Sha256
