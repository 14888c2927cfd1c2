// Random: bytes from the kernel's generator, as hex text and as UUIDs.
#pragma once

#include <cstddef>
#include <string>

namespace vorna::Random {

/// Fills `size` bytes from getrandom(2); false when the kernel gives none (never blocks once booted).
bool fill(void* bytes, std::size_t size);

/// `size` random bytes as lower-case hex digits (twice as many characters).
std::string hex(std::size_t size);

/// A random (version 4) UUID, "2F1C...-...", in upper or lower case. Throws std::system_error when the kernel
/// gives no random bytes, since an id that is not random would collide.
std::string uuid(bool upperCase = true);

}  // namespace vorna::Random
