// SysfsSMC: a fixed key table built from the fan attributes present, each key read from its file on demand.
#include "VornaCore/sampling/SysfsSMCTransport.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/sampling/Hwmon.h"
#include "VornaCore/sampling/SMC.h"

#include <bit>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace vorna::SysfsSMC {

namespace {

constexpr std::size_t maxFans = 10;

using Bytes = std::vector<std::uint8_t>;

struct Key {
    std::uint32_t code = 0;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::function<std::optional<Bytes>()> read;
};

/// Where one fan's attributes are, each path empty when the attribute does not exist.
struct FanFiles {
    std::string speed;
    std::string minimum;
    std::string maximum;
    std::string target;
    std::string mode;
    bool modeIsPwmEnable = false;  ///< pwmN_enable (1 = manual) rather than applesmc's fanN_manual (0/1)
    std::string device;            ///< checked before every read: a device that fell asleep is not woken
};

Bytes floatBytes(double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

std::string existing(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? path : std::string();
}

class FanKeyTransport final : public SMCTransport {
public:
    FanKeyTransport(const std::vector<FanFiles>& fans, std::string refusal) : refusal_(std::move(refusal)) {
        // "#KEY" counts itself, so it is added first with the total filled in at the end.
        add("#KEY", "ui32", 4, nullptr);
        const auto count = static_cast<std::uint8_t>(fans.size());
        add("FNum", "ui8 ", 1, [count] { return Bytes{count}; });
        for (std::size_t i = 0; i < fans.size(); ++i) {
            const std::string prefix = "F" + std::to_string(i);
            addSpeed(prefix + "Ac", fans[i].speed, fans[i].device);
            addSpeed(prefix + "Mn", fans[i].minimum, fans[i].device);
            addSpeed(prefix + "Mx", fans[i].maximum, fans[i].device);
            addSpeed(prefix + "Tg", fans[i].target, fans[i].device);
            if (!fans[i].mode.empty()) {
                add(prefix + "Md", "ui8 ", 1, [fan = fans[i]]() -> std::optional<Bytes> {
                    if (Hwmon::suspended(fan.device)) return std::nullopt;
                    const auto mode = PseudoFile::readInteger(fan.mode);
                    if (!mode) return std::nullopt;
                    const bool manual = fan.modeIsPwmEnable ? *mode == 1 : *mode != 0;
                    return Bytes{static_cast<std::uint8_t>(manual ? 1 : 0)};
                });
            }
        }
        const auto total = static_cast<std::uint32_t>(keys_.size());
        keys_.front().read = [total] {
            return Bytes{static_cast<std::uint8_t>(total >> 24), static_cast<std::uint8_t>(total >> 16),
                         static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
        };
    }

    std::optional<KeyInfo> keyInfo(std::uint32_t key) override {
        const Key* found = find(key);
        if (!found) return std::nullopt;
        return KeyInfo{found->size, found->type, 0};
    }

    std::optional<Bytes> readKey(std::uint32_t key, std::uint32_t size) override {
        const Key* found = find(key);
        if (!found || found->size != size) return std::nullopt;
        return found->read();
    }

    Status writeKey(std::uint32_t key, const Bytes&) override {
        return Error{"cannot write SMC key " + SMC::typeText(key) + ": " + refusal_};
    }

    std::optional<std::uint32_t> keyAt(std::uint32_t index) override {
        if (index >= keys_.size()) return std::nullopt;
        return keys_[index].code;
    }

private:
    void add(const std::string& key, std::string_view type, std::uint32_t size,
             std::function<std::optional<Bytes>()> read) {
        keys_.push_back({SMC::keyCode(key), SMC::keyCode(type), size, std::move(read)});
    }

    void addSpeed(const std::string& key, const std::string& path, const std::string& device) {
        if (path.empty()) return;
        add(key, "flt ", 4, [path, device]() -> std::optional<Bytes> {
            if (Hwmon::suspended(device)) return std::nullopt;
            const auto rpm = PseudoFile::readInteger(path);
            if (!rpm) return std::nullopt;
            return floatBytes(static_cast<double>(*rpm));
        });
    }

    const Key* find(std::uint32_t code) const {
        for (const auto& key : keys_) {
            if (key.code == code) return &key;
        }
        return nullptr;
    }

    std::vector<Key> keys_;
    std::string refusal_;
};

}  // namespace

std::unique_ptr<SMCTransport> appleSMC(const std::string& root) {
    const std::string device = PseudoFile::below(root, "sys", "devices/platform/applesmc.768");
    std::error_code error;
    if (!std::filesystem::is_directory(device, error)) return nullptr;
    std::vector<FanFiles> fans;
    for (const int n : Hwmon::indices(device, "fan", "_input")) {
        if (fans.size() == maxFans) break;
        const std::string base = device + "/fan" + std::to_string(n);
        fans.push_back({base + "_input", existing(base + "_min"), existing(base + "_max"), existing(base + "_output"),
                        existing(base + "_manual"), false, device});
    }
    return std::make_unique<FanKeyTransport>(
        fans, "the applesmc driver is only read here; fan control goes through the privileged helper");
}

std::unique_ptr<SMCTransport> hwmon(const std::string& root) {
    std::vector<FanFiles> fans;
    for (const auto& chip : Hwmon::chips(root)) {
        for (const int n : Hwmon::indices(chip.folder, "fan", "_input")) {
            if (fans.size() == maxFans) break;
            const std::string base = chip.folder + "/fan" + std::to_string(n);
            fans.push_back({base + "_input", existing(base + "_min"), existing(base + "_max"),
                            existing(base + "_target"), existing(chip.folder + "/pwm" + std::to_string(n) + "_enable"),
                            true, chip.device});
        }
    }
    if (fans.empty()) return nullptr;
    return std::make_unique<FanKeyTransport>(
        fans, "hwmon fans are only read here; fan control goes through the privileged helper");
}

}  // namespace vorna::SysfsSMC
