// SMC: typed reads and writes of the system management controller's four-character keys over a transport.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/sampling/SMCTransport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// One open connection to the controller. Not locked: one thread uses a connection at a time.
class SMC {
public:
    /// A key's value as the controller holds it.
    struct Value {
        std::string type;                 ///< four characters, e.g. "flt ", "ui8 ", "fpe2" (note the spaces)
        std::vector<std::uint8_t> bytes;  ///< exactly the key's data size, 1 to 32

        /// The value as a number for the types flt, ui8, flag, ui16, ui32, fpe2 and sp78; absent for any other
        /// type and when there are fewer bytes than the type needs (extra bytes are ignored).
        std::optional<double> number() const;

        bool operator==(const Value&) const = default;
    };

    explicit SMC(std::unique_ptr<SMCTransport> transport);

    /// The machine's controller below `root`: the applesmc driver where it is loaded, else the fans that hwmon
    /// chips report, answered under the controller's fan keys. Absent when there is neither. Read-only unless
    /// `writable` (the privileged helper's).
    static std::optional<SMC> open(const std::string& root = "/", bool writable = false);

    /// Two exchanges: the key's information, then its value. Absent for an unknown key or a data size outside
    /// 1 to 32.
    std::optional<Value> read(std::string_view key);
    /// `read` followed by `Value::number`.
    std::optional<double> number(std::string_view key);

    /// Writes `value` in the key's current type: "flt " as single precision, "fpe2" as value × 4 clamped to
    /// 0...16383 (so at most 4095.75), "ui8 " and "flag" clamped to 0...255, all truncated. Fails without a
    /// write exchange for a key that cannot be read or a type without a conversion.
    Status write(std::string_view key, double value);
    /// Writes raw bytes; fails unless their count is the key's data size (at most 32).
    Status writeBytes(std::string_view key, const std::vector<std::uint8_t>& bytes);

    /// Every key, in the controller's order, from the count in "#KEY"; positions whose exchange fails are
    /// passed over.
    std::vector<std::string> allKeys();

    /// The code of a key text: its first (at most four) bytes, the first in the most significant place.
    static std::uint32_t keyCode(std::string_view key);
    /// The four characters of a code, or "????" when they are not ASCII.
    static std::string typeText(std::uint32_t code);

private:
    std::unique_ptr<SMCTransport> transport_;
};

}  // namespace vorna
