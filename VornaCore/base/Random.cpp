// Random: getrandom(2) behind the helpers.
#include "VornaCore/base/Random.h"

#include "VornaCore/base/Hex.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

namespace vorna::Random {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from what is already filled. On failure errno is left set for the caller; a size of 0
// succeeds without a call.
bool fill(void* bytes, std::size_t size) {
    auto* cursor = static_cast<unsigned char*>(bytes);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(cursor + filled, size - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
        else if (errno != EINTR) return false;
    }
    return true;
}

std::string hex(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    fill(bytes.data(), size);
    return Hex::lower(bytes);
}

std::string uuid(bool upperCase) {
    std::array<unsigned char, 16> bytes{};
    if (!fill(bytes.data(), bytes.size())) throw std::system_error(errno, std::generic_category(), "getrandom");
    // Only the top bits are replaced: 0xAB here becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The
    // other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, which with four
        // dashes make the 36 characters reserved.
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        Hex::append(text, bytes[index], upperCase);
    }
    return text;
}

}  // namespace vorna::Random
