// SysfsSMC: a fixed key table built from the fan attributes present, each key read from (and, when writable,
// written to) its file on demand.
#include "VornaCore/sampling/SysfsSMCTransport.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/sampling/Hwmon.h"
#include "VornaCore/sampling/SMC.h"

#include <fcntl.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <utility>

namespace vorna::SysfsSMC {

namespace {

// Fan attributes found under the system root become a table of four-character controller keys, and
// a read or write of a key becomes a read or write of its file. The two factories at the end look
// up which attributes exist and hand one record per fan to a shared transport, whose constructor
// turns them into keys holding their own read and write functions. An exchange then finds the key
// by code, checks the size and calls that function. The table is fixed after construction, so
// attributes that appear later are not picked up. The memory of earlier pwm enables is the state
// that links one mode write to the next.
constexpr std::size_t maxFans = 10;

using Bytes = std::vector<std::uint8_t>;

// One entry of the table. The size is checked against the caller's before either function runs, so
// the functions may index their bytes without checking again.
struct Key {
    std::uint32_t code = 0;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::function<std::optional<Bytes>()> read;
    /// Empty for a key that cannot be written.
    std::function<Status(const Bytes&)> write;
};

// Tells which attribute holds the mode, and with it how its number is read: for `manual` a value
// other than 0 means manual, for `pwmEnable` only 1 does, so an enable of 0 or 2 both read as
// automatic.
enum class ModeFile { none, manual, pwmEnable };

/// Where one fan's attributes are, each path empty when the attribute does not exist.
struct FanFiles {
    std::string speed;
    std::string minimum;
    std::string maximum;
    std::optional<double> configuredMaximum;  ///< from the fan configuration, when the chip reports none
    std::string target;
    std::string pwm;  ///< pwmN, the target's stand-in when there is no fanN_target
    std::string mode;
    // Must be `none` exactly when `mode` is empty, since addMode looks at this field alone before
    // it uses the path.
    ModeFile modeKind = ModeFile::none;
    std::string device;  ///< checked before every read: a device that fell asleep is not woken
};

// Narrows to a 32-bit float and lays it out with the lowest byte first, whatever the machine's own
// order. 1200 rpm is 0x44960000 and becomes 00 00 96 44. The count under "#KEY" goes the other
// way, highest byte first.
Bytes floatBytes(double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The inverse of floatBytes. It needs four bytes, which writeKey guarantees for the "flt " keys by
// its size check. The result may be NaN or infinite, so callers test it before using it.
double floatOf(const Bytes& bytes) {
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                               std::uint32_t{bytes[3]} << 24;
    return std::bit_cast<float>(bits);
}

// Turns a missing attribute into the empty path that the rest of the code takes as "no such
// attribute". The overload with an error code does not throw on a failed lookup; such a path
// counts as missing too.
std::string existing(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? path : std::string();
}

Status writeNumber(const std::string& path, std::int64_t value) {
    // Without O_CREAT, an attribute that has vanished gives an error instead of a new ordinary
    // file.
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!file) return Error{"cannot write " + path + ": " + std::strerror(errno)};
    if (const int error = Files::writeAll(file.get(), std::to_string(value) + "\n")) {
        return Error{"cannot write " + path + ": " + std::strerror(error)};
    }
    return {};
}

/// The fan's highest speed: its maximum file, else the configured one.
std::optional<double> maximumOf(const FanFiles& fan) {
    if (!fan.maximum.empty()) {
        const auto rpm = PseudoFile::readInteger(fan.maximum);
        // A maximum file that exists but cannot be read right now makes the maximum absent; the
        // configured value does not step in for it.
        if (!rpm) return std::nullopt;
        return static_cast<double>(*rpm);
    }
    return fan.configuredMaximum;
}

/// Keeps the enables in the transport itself, for callers that give fans back in the same process.
class EnableMemoryInProcess final : public EnableMemory {
public:
    // Replaces an enable already kept for this fan, so the caller must make sure not to pass the
    // manual value itself.
    void keep(int fan, std::int64_t enable) override { kept_[fan] = enable; }
    std::optional<std::int64_t> kept(int fan) const override {
        const auto found = kept_.find(fan);
        if (found == kept_.end()) return std::nullopt;
        return found->second;
    }
    void forget(int fan) override { kept_.erase(fan); }

private:
    // Keyed by the fan's position in the transport, the i of its "Fi" keys, not by the number in
    // its file name.
    std::map<int, std::int64_t> kept_;
};

// Serves both drivers; the differences lie in the fan records. The functions in the table capture
// copies of paths and records, never `this` or the caller's list, so the list may go once the
// constructor returns. The table does not change afterwards, which keeps the pointers from find
// valid.
class FanKeyTransport final : public SMCTransport {
public:
    FanKeyTransport(const std::vector<FanFiles>& fans, bool writable, std::shared_ptr<EnableMemory> memory,
                    std::string refusal)
        : writable_(writable), memory_(std::move(memory)), refusal_(std::move(refusal)) {
        // "#KEY" counts itself, so it is added first with the total filled in at the end.
        add("#KEY", "ui32", 4, nullptr);
        // Fits one byte because both factories stop at maxFans.
        const auto count = static_cast<std::uint8_t>(fans.size());
        add("FNum", "ui8 ", 1, [count] { return Bytes{count}; });
        for (std::size_t i = 0; i < fans.size(); ++i) addFan(static_cast<int>(i), fans[i]);
        const auto total = static_cast<std::uint32_t>(keys_.size());
        // Only now is the number of keys known, and until this line "#KEY" has no function to
        // call. A single fan with all five attributes gives 2 + 5 = 7 keys, read as 00 00 00 07.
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
        // A caller asking for another size gets nothing rather than a cut or padded value.
        if (!found || found->size != size) return std::nullopt;
        return found->read();
    }

    Status writeKey(std::uint32_t key, const Bytes& bytes) override {
        const Key* found = find(key);
        // Comes before the key is judged, so a read-only transport gives its refusal even for a
        // key it does not have.
        if (!writable_) return Error{"cannot write SMC key " + SMC::typeText(key) + ": " + refusal_};
        if (!found || !found->write) return Error{"SMC key " + SMC::typeText(key) + " cannot be written here"};
        // The writers read bytes[0], or bytes[0] to bytes[3] through floatOf, without a check of
        // their own; this line keeps them within bounds.
        if (bytes.size() != found->size) return Error{"SMC key " + SMC::typeText(key) + " takes another size"};
        return found->write(bytes);
    }

    // Positions follow the order of adding: 0 is "#KEY", 1 is "FNum", then each fan's Ac, Mn, Mx,
    // Tg and Md as far as it has them, with no gaps.
    std::optional<std::uint32_t> keyAt(std::uint32_t index) override {
        if (index >= keys_.size()) return std::nullopt;
        return keys_[index].code;
    }

private:
    void add(const std::string& key, std::string_view type, std::uint32_t size,
             std::function<std::optional<Bytes>()> read, std::function<Status(const Bytes&)> write = {}) {
        keys_.push_back({SMC::keyCode(key), SMC::keyCode(type), size, std::move(read), std::move(write)});
    }

    void addSpeed(const std::string& key, const std::string& path, const std::string& device,
                  std::function<Status(const Bytes&)> write = {}) {
        // An attribute that does not exist leaves no key behind, so keyInfo reports it as unknown
        // instead of failing at every read.
        if (path.empty()) return;
        add(key, "flt ", 4, [path, device]() -> std::optional<Bytes> {
            // Has to come before the file is opened, since the read itself could wake the device.
            // A sleeping device gives no value, the same as a failed read.
            if (Hwmon::suspended(device)) return std::nullopt;
            const auto rpm = PseudoFile::readInteger(path);
            if (!rpm) return std::nullopt;
            return floatBytes(static_cast<double>(*rpm));
        }, std::move(write));
    }

    void addFan(int i, const FanFiles& fan) {
        const std::string prefix = "F" + std::to_string(i);
        addSpeed(prefix + "Ac", fan.speed, fan.device);
        addSpeed(prefix + "Mn", fan.minimum, fan.device);
        if (!fan.maximum.empty()) {
            addSpeed(prefix + "Mx", fan.maximum, fan.device);
        } else if (fan.configuredMaximum) {
            // Needs no check for a sleeping device, because the value comes from the configuration
            // and no file is touched.
            add(prefix + "Mx", "flt ", 4, [rpm = *fan.configuredMaximum] { return std::optional(floatBytes(rpm)); });
        }
        addTarget(prefix + "Tg", fan);
        addMode(prefix + "Md", i, fan);
    }

    void addTarget(const std::string& key, const FanFiles& fan) {
        if (!fan.target.empty()) {
            addSpeed(key, fan.target, fan.device, [path = fan.target](const Bytes& bytes) {
                const double rpm = floatOf(bytes);
                // Rejected before rounding, as llround has no defined result for NaN or infinity.
                if (!std::isfinite(rpm) || rpm < 0) return Status(Error{"no fan turns at " + std::to_string(rpm) + " rpm"});
                return writeNumber(path, std::llround(rpm));
            });
            return;
        }
        // A duty can only be turned into a speed, or back, with a maximum; without one the fan
        // gets no target key at all.
        if (fan.pwm.empty() || (fan.maximum.empty() && !fan.configuredMaximum)) return;
        add(key, "flt ", 4, [fan]() -> std::optional<Bytes> {
            if (Hwmon::suspended(fan.device)) return std::nullopt;
            const auto duty = PseudoFile::readInteger(fan.pwm);
            const auto maximum = maximumOf(fan);
            if (!duty || !maximum) return std::nullopt;
            // With a maximum of 2000 rpm, a duty of 128 reads as 128 × 2000 / 255, about 1004 rpm.
            return floatBytes(static_cast<double>(*duty) * *maximum / 255);
        }, [fan](const Bytes& bytes) {
            const double rpm = floatOf(bytes);
            const auto maximum = maximumOf(fan);
            // The maximum is read again for each write and may be 0, which would make the division
            // below meaningless.
            if (!maximum || !(*maximum > 0)) return Status(Error{fan.pwm + ": the fan reports no speed range"});
            if (!std::isfinite(rpm)) return Status(Error{fan.pwm + ": the speed is not a number"});
            // Rounding to whole duty steps means a speed does not read back exactly: 1000 of 2000
            // rpm is 127.5, written as 128. The clamp must come before the cast, because a huge
            // quotient would not fit the integer; a speed above the maximum ends at 255.
            const double duty = std::round(255 * rpm / *maximum);
            return writeNumber(fan.pwm, static_cast<std::int64_t>(std::clamp(duty, 0.0, 255.0)));
        });
    }

    void addMode(const std::string& key, int i, const FanFiles& fan) {
        if (fan.modeKind == ModeFile::none) return;
        const bool pwm = fan.modeKind == ModeFile::pwmEnable;
        std::function<Status(const Bytes&)> write;
        if (pwm) {
            write = [memory = memory_, path = fan.mode, i](const Bytes& bytes) -> Status {
                if (bytes[0] == 1) {
                    const auto current = PseudoFile::readInteger(path);
                    // Kept before the switch, so the old value is already stored if the process
                    // dies right after the write. A fan already at 1 is not recorded, otherwise a
                    // second request for manual mode would replace the automatic setting to go
                    // back to.
                    if (current && *current != 1) memory->keep(i, *current);
                    return writeNumber(path, 1);
                }
                if (bytes[0] != 0) return Error{path + " takes 1 (manual) or 0 (automatic)"};
                auto status = writeNumber(path, memory->kept(i).value_or(2));
                // Forgotten only after the write succeeded; after a failure the kept value remains
                // and giving the fan back can be tried again.
                if (status) memory->forget(i);
                return status;
            };
        } else {
            write = [path = fan.mode](const Bytes& bytes) -> Status {
                if (bytes[0] > 1) return Error{path + " takes 1 (manual) or 0 (automatic)"};
                return writeNumber(path, bytes[0]);
            };
        }
        add(key, "ui8 ", 1, [fan, pwm]() -> std::optional<Bytes> {
            if (Hwmon::suspended(fan.device)) return std::nullopt;
            const auto mode = PseudoFile::readInteger(fan.mode);
            if (!mode) return std::nullopt;
            const bool manual = pwm ? *mode == 1 : *mode != 0;
            return Bytes{static_cast<std::uint8_t>(manual ? 1 : 0)};
        }, std::move(write));
    }

    // A linear search is enough for at most 2 + 10 × 5 = 52 keys.
    const Key* find(std::uint32_t code) const {
        for (const auto& key : keys_) {
            if (key.code == code) return &key;
        }
        return nullptr;
    }

    std::vector<Key> keys_;
    bool writable_;
    std::shared_ptr<EnableMemory> memory_;
    std::string refusal_;
};

/// The configured maxima by "<chip name>/fan<N>"; empty when the file is missing or not of that shape.
std::map<std::string, double> configuredMaxima(const std::string& path) {
    std::map<std::string, double> maxima;
    const auto text = PseudoFile::readFile(path);
    const auto parsed = text ? Json::parse(*text) : std::nullopt;
    const auto table = parsed ? Json::get<nlohmann::json>(*parsed, "maxRPM") : std::nullopt;
    if (!table || !table->is_object()) return maxima;
    for (const auto& [name, value] : table->items()) {
        const auto rpm = Json::as<double>(value);
        // An entry that is no positive, finite number is left out by itself; the others stay in
        // use. This also keeps a zero out of the divisions by the maximum.
        if (rpm && std::isfinite(*rpm) && *rpm > 0) maxima[name] = *rpm;
    }
    return maxima;
}

}  // namespace

std::unique_ptr<SMCTransport> appleSMC(const std::string& root, bool writable) {
    const std::string device = PseudoFile::below(root, "sys", "devices/platform/applesmc.768");
    std::error_code error;
    // Decides between no transport and an empty one: with the folder there but no fans, the
    // transport still answers, with "FNum" 0.
    if (!std::filesystem::is_directory(device, error)) return nullptr;
    std::vector<FanFiles> fans;
    for (const int n : Hwmon::indices(device, "fan", "_input")) {
        if (fans.size() == maxFans) break;
        const std::string base = device + "/fan" + std::to_string(n);
        const std::string manual = existing(base + "_manual");
        fans.push_back({.speed = base + "_input",
                        .minimum = existing(base + "_min"),
                        .maximum = existing(base + "_max"),
                        .target = existing(base + "_output"),
                        .mode = manual,
                        .modeKind = manual.empty() ? ModeFile::none : ModeFile::manual,
                        .device = device});
    }
    // The null memory is never used, since these fans have mode kind `manual` or `none` and only
    // the pwm writer captures it to call it.
    return std::make_unique<FanKeyTransport>(
        fans, writable, nullptr, "the applesmc driver is only read here; fan control goes through the privileged helper");
}

std::unique_ptr<SMCTransport> hwmon(const std::string& root, bool writable, std::shared_ptr<EnableMemory> memory,
                                    const std::string& fanConfig) {
    const auto maxima = configuredMaxima(fanConfig.empty() ? PseudoFile::below(root, "etc", "okrat/fans.json") : fanConfig);
    std::vector<FanFiles> fans;
    for (const auto& chip : Hwmon::chips(root)) {
        for (const int n : Hwmon::indices(chip.folder, "fan", "_input")) {
            // Leaves only the inner loop; the chips that follow stop at their first fan in the
            // same way.
            if (fans.size() == maxFans) break;
            const std::string base = chip.folder + "/fan" + std::to_string(n);
            const std::string pwm = chip.folder + "/pwm" + std::to_string(n);
            const std::string enable = existing(pwm + "_enable");
            FanFiles fan{ .speed = base + "_input",
                         .minimum = existing(base + "_min"),
                         .maximum = existing(base + "_max"),
                         .target = existing(base + "_target"),
                         .pwm = existing(pwm),
                         .mode = enable,
                         .modeKind = enable.empty() ? ModeFile::none : ModeFile::pwmEnable,
                         .device = chip.device};
            // The configuration is looked up only where the chip has no maximum file. Fan 2 of a
            // chip named "nct6775" is found under "nct6775/fan2".
            if (fan.maximum.empty() && !chip.name.empty()) {
                const auto configured = maxima.find(chip.name + "/fan" + std::to_string(n));
                if (configured != maxima.end()) fan.configuredMaximum = configured->second;
            }
            // The position in this list becomes the i of the keys and of the enable memory. If the
            // first chip has fan1 and fan2 and the second has fan1, that last fan is F2.
            fans.push_back(std::move(fan));
        }
    }
    if (fans.empty()) return nullptr;
    if (!memory) memory = std::make_shared<EnableMemoryInProcess>();
    return std::make_unique<FanKeyTransport>(
        fans, writable, std::move(memory), "hwmon fans are only read here; fan control goes through the privileged helper");
}

}  // namespace vorna::SysfsSMC
