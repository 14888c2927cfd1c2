// AudioDevice: one sound output or input as the sound server lists it, with its transport code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorna {

/// A four-character code as a number, its first character in the highest byte ("blue").
constexpr std::uint32_t fourCharacterCode(std::string_view code) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(i < code.size() ? code[i] : ' ');
    return value;
}

/// Sinks and sources share one list: a source's id is its server index with `inputBit` set, so that the two
/// numberings never meet.
struct AudioDevice {
    static constexpr std::uint32_t inputBit = 0x80000000;

    static constexpr std::uint32_t bluetooth = fourCharacterCode("blue");
    static constexpr std::uint32_t bluetoothLowEnergy = fourCharacterCode("blea");
    static constexpr std::uint32_t virtualDevice = fourCharacterCode("virt");  ///< a null sink or source
    static constexpr std::uint32_t aggregate = fourCharacterCode("grup");      ///< a combine sink
    static constexpr std::uint32_t usb = fourCharacterCode("usb ");
    static constexpr std::uint32_t builtIn = fourCharacterCode("bltn");       ///< on the PCI bus

    std::uint32_t id = 0;
    std::string name;  ///< the server's description, as people see it
    bool hasOutput = false;
    bool hasInput = false;
    std::uint32_t transport = 0;  ///< one of the codes above; 0 when the server does not tell

    bool isBluetooth() const { return transport == bluetooth || transport == bluetoothLowEnergy; }
    bool isVirtual() const { return transport == virtualDevice || transport == aggregate; }

    bool operator==(const AudioDevice&) const = default;
};

/// The code's four characters ("usb "); empty for 0.
std::string transportText(std::uint32_t transport);

}  // namespace vorna
