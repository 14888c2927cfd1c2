// SMCTransport: the four exchanges of a system management controller, behind which a driver or a test stands.
#pragma once

#include "VornaCore/base/Result.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorna {

/// One source that answers the controller's exchanges. Keys and types are four-character codes with the
/// first character in the most significant byte. Every exchange either succeeds or gives absence (or an
/// error for a write); none throws.
class SMCTransport {
public:
    struct KeyInfo {
        std::uint32_t size = 0;  ///< the value's length in bytes
        std::uint32_t type = 0;  ///< the data type code ("flt ", "fpe2"...)
        std::uint8_t attributes = 0;
    };

    virtual ~SMCTransport() = default;

    /// The size, type and attributes of `key`; absent when the controller does not know it.
    virtual std::optional<KeyInfo> keyInfo(std::uint32_t key) = 0;
    /// `size` bytes of the value of `key`; absent when the exchange fails.
    virtual std::optional<std::vector<std::uint8_t>> readKey(std::uint32_t key, std::uint32_t size) = 0;
    /// Stores `bytes` as the value of `key`; an error says why the controller did not take it.
    virtual Status writeKey(std::uint32_t key, const std::vector<std::uint8_t>& bytes) = 0;
    /// The key at position `index` of the controller's key list; absent when the exchange fails.
    virtual std::optional<std::uint32_t> keyAt(std::uint32_t index) = 0;
};

}  // namespace vorna
