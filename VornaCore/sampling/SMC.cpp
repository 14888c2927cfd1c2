// SMC: key codes, the typed decodings and encodings, and the read, write and listing rules over one transport.
#include "VornaCore/sampling/SMC.h"

#include "VornaCore/sampling/SysfsSMCTransport.h"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace vorna {

namespace {

// Decodes and encodes controller values on top of the transport, which is the only state an SMC
// object holds. A read first asks for the key's information, because its size is needed to request
// the value and its type to decode it. A write runs that read to learn the type, encodes the
// number to match, and goes through writeBytes, which checks the length again. Values of the whole
// and fixed-point types are big-endian, while "flt " is little-endian in both directions.
constexpr std::uint32_t maxDataSize = 32;

// Needs at least `count` bytes, which callers check first, and a count of at most 4. The bytes
// 0x12 0x34 give 0x1234, or 4660.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

/// `value` clamped to 0...limit and truncated; the caller has ruled out NaN.
std::uint32_t clampedWhole(double value, double limit) {
    if (!(value > 0)) return 0;
    // The limit is tested before the cast because converting a double beyond the range of uint32_t
    // is undefined. Infinity ends here too.
    if (value >= limit) return static_cast<std::uint32_t>(limit);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<double> SMC::Value::number() const {
    const auto need = [&](std::size_t count) { return bytes.size() >= count; };
    if (type == "flt ") {
        if (!need(4)) return std::nullopt;
        // The lowest byte comes first here: 00 00 20 41 becomes 0x41200000, which is 10.0.
        const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
        return std::bit_cast<float>(bits);
    }
    if (type == "ui8 " || type == "flag") {
        if (!need(1)) return std::nullopt;
        return bytes[0];
    }
    if (type == "ui16") {
        if (!need(2)) return std::nullopt;
        return bigEndian(bytes, 2);
    }
    if (type == "ui32") {
        if (!need(4)) return std::nullopt;
        return bigEndian(bytes, 4);
    }
    if (type == "fpe2") {
        if (!need(2)) return std::nullopt;
        // The last two bits are the fraction, so 0x1F42 is 8002 / 4 = 2000.5.
        return bigEndian(bytes, 2) / 4.0;
    }
    if (type == "sp78") {
        if (!need(2)) return std::nullopt;
        // The cast to 16 signed bits has to come before the division: 0xFF80 is then -128 and
        // gives -0.5, where the unsigned value would give 255.5.
        return static_cast<std::int16_t>(bigEndian(bytes, 2)) / 256.0;
    }
    return std::nullopt;
}

SMC::SMC(std::unique_ptr<SMCTransport> transport) : transport_(std::move(transport)) {}

std::optional<SMC> SMC::open(const std::string& root, bool writable) {
    if (auto transport = SysfsSMC::appleSMC(root, writable)) return SMC(std::move(transport));
    if (auto transport = SysfsSMC::hwmon(root, writable)) return SMC(std::move(transport));
    return std::nullopt;
}

// "#KEY" gives 0x234B4559. A shorter key is not padded, so "AB" is 0x4142 and differs from "AB  ".
// The unsigned cast keeps a byte above 0x7f from spreading its sign over the bytes already placed.
std::uint32_t SMC::keyCode(std::string_view key) {
    std::uint32_t code = 0;
    for (const char c : key.substr(0, 4)) code = code << 8 | static_cast<unsigned char>(c);
    return code;
}

std::string SMC::typeText(std::uint32_t code) {
    std::string text;
    for (const int shift : {24, 16, 8, 0}) {
        const auto byte = static_cast<unsigned char>(code >> shift & 0xff);
        if (byte > 0x7f) return "????";
        text += static_cast<char>(byte);
    }
    return text;
}

std::optional<SMC::Value> SMC::read(std::string_view key) {
    const std::uint32_t code = keyCode(key);
    const auto info = transport_->keyInfo(code);
    if (!info || info->size == 0 || info->size > maxDataSize) return std::nullopt;
    auto bytes = transport_->readKey(code, info->size);
    if (!bytes || bytes->size() < info->size) return std::nullopt;
    // Surplus bytes are cut so that a Value holds exactly the key's size.
    bytes->resize(info->size);
    return Value{typeText(info->type), std::move(*bytes)};
}

std::optional<double> SMC::number(std::string_view key) {
    const auto value = read(key);
    return value ? value->number() : std::nullopt;
}

Status SMC::writeBytes(std::string_view key, const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t code = keyCode(key);
    const auto info = transport_->keyInfo(code);
    if (!info) return Error{"SMC key " + std::string(key) + " is not known to the controller"};
    if (bytes.size() != info->size || bytes.size() > maxDataSize) {
        return Error{"SMC key " + std::string(key) + " holds " + std::to_string(info->size) + " bytes, not " +
                     std::to_string(bytes.size())};
    }
    return transport_->writeKey(code, bytes);
}

Status SMC::write(std::string_view key, double value) {
    const auto current = read(key);
    if (!current) return Error{"SMC key " + std::string(key) + " cannot be read"};
    // This has to precede the encoding, since clampedWhole relies on it.
    if (std::isnan(value)) return Error{"SMC key " + std::string(key) + " cannot take a value that is not a number"};
    std::vector<std::uint8_t> bytes;
    if (current->type == "flt ") {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        bytes = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                 static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    } else if (current->type == "fpe2") {
        // 2000.5 becomes 8002, stored as the bytes 31 and 66, high byte first.
        const std::uint32_t raw = clampedWhole(value * 4, 16383);
        bytes = {static_cast<std::uint8_t>(raw / 256), static_cast<std::uint8_t>(raw % 256)};
    } else if (current->type == "ui8 " || current->type == "flag") {
        bytes = {static_cast<std::uint8_t>(clampedWhole(value, 255))};
    } else {
        return Error{"SMC key " + std::string(key) + " has type \"" + current->type + "\", which takes no number"};
    }
    return writeBytes(key, bytes);
}

std::vector<std::string> SMC::allKeys() {
    const auto count = number("#KEY");
    if (!count || !std::isfinite(*count) || *count < 1) return {};
    // An index travels as 32 bits, so no list is longer than that.
    const double limit = static_cast<double>(std::numeric_limits<std::uint32_t>::max()) + 1;
    // The cap is applied before the conversion to an integer. The loop counter has 64 bits so that
    // it can reach 2^32 and end, while the largest index passed on still fits in 32.
    const auto total = static_cast<std::uint64_t>(std::min(std::trunc(*count), limit));
    std::vector<std::string> keys;
    for (std::uint64_t index = 0; index < total; ++index) {
        if (const auto code = transport_->keyAt(static_cast<std::uint32_t>(index))) keys.push_back(typeText(*code));
    }
    return keys;
}

}  // namespace vorna
