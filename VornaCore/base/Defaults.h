// Defaults: the user-defaults stand-in: typed settings of one domain kept in one JSON file.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna {

/// The settings of one domain (such as "com.okrat.VelmoDay") in "<folder>/<domain>.json", shared by every
/// process of the user that opens the same domain.
///
/// File form: one JSON object from key to value, each kind written so that it reads back as the same kind:
///   Boolean      true / false
///   integer      a number without fraction or exponent            "dayWeekStart": 2
///   real         a number with a fraction or exponent            "scale": 1.5, "ratio": 2.0
///   string       a string
///   string list  an array of strings
///   date         {"date": seconds since 1970}                    "updatesCheckedAt": {"date": 1714557600.25}
///   dictionary   {"dictionary": a JSON object, kept as it is}    "fan": {"dictionary": {"boostPercent": 60}}
/// An entry of any other shape (null, a mixed array, another object) reads as absent and is kept as it is
/// when other keys are written. A missing file, and one that is not a JSON object, read as empty.
///
/// Reading asks for a kind; a value stored as another kind reads as absent, except between the two numbers:
/// an integer reads as a real, and a real reads as an integer only when it is whole and in range (no value
/// is ever cut). A Boolean never reads as a number, nor a number as a Boolean.
///
/// Each change is a read-change-write of the whole file under the flock of "<file>.lock" and replaces the
/// file atomically (mode 0600: settings are the user's own), so concurrent writers in any process keep each
/// other's keys. Reads take no lock: they see the whole old or the whole new file, and read the file again
/// whenever its identity (device, inode, size, change times) differs from the one they last read, so other
/// processes' writes are seen at once. One object may be used from several threads.
class Defaults {
public:
    /// A stored value of any kind, for copying settings between domains unchanged. The dictionary
    /// alternative is a JSON object.
    using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, Date, nlohmann::json>;

    /// "$XDG_CONFIG_HOME/okrat", or "$HOME/.config/okrat" when XDG_CONFIG_HOME is unset, empty or relative.
    static std::filesystem::path defaultFolder();

    /// Throws std::invalid_argument when `domain` is not a plain file name (empty, ".", "..", holding "/").
    explicit Defaults(std::string domain, std::filesystem::path folder = defaultFolder());
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    const std::string& domain() const { return domain_; }
    /// "<folder>/<domain>.json".
    const std::filesystem::path& file() const { return file_; }

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    /// A JSON object.
    std::optional<nlohmann::json> dictionary(std::string_view key) const;
    /// The value in whatever kind it is stored.
    std::optional<Value> value(std::string_view key) const;
    /// The keys that hold a value of one of the kinds, in byte order.
    std::vector<std::string> keys() const;

    /// Why the file, which is there, gives no settings: "it cannot be read" or "it is not a JSON object"; absent
    /// when it reads (or is missing, or empty). Its keys then read as absent, and the next change moves it aside.
    std::optional<std::string> damage() const;
    /// Where the last change of this object moved a file that was no JSON object ("<file>.broken-<time>").
    std::optional<std::filesystem::path> setAside() const;

    /// Each setter replaces the key's value. A failure (a number that is not finite, a file that exists but
    /// cannot be read, a folder that cannot be written) changes nothing and says why.
    Status setBoolean(std::string_view key, bool value);
    Status setInteger(std::string_view key, std::int64_t value);
    Status setReal(std::string_view key, double value);
    Status setString(std::string_view key, std::string_view value);
    Status setStringList(std::string_view key, const std::vector<std::string>& value);
    Status setDate(std::string_view key, Date value);
    /// `object` must be a JSON object.
    Status setDictionary(std::string_view key, const nlohmann::json& object);
    Status set(std::string_view key, const Value& value);
    /// Removing a key that is not there writes nothing.
    Status remove(std::string_view key);

private:
    /// What tells one version of the file from another.
    /// The file's current object; call with mutex_ held.
    const nlohmann::json& contents() const;
    /// Sets (or, with no value, removes) one key of the file under its lock.
    Status store(std::string_view key, std::optional<nlohmann::json> entry);

    std::string domain_;
    std::filesystem::path folder_;
    std::filesystem::path file_;

    mutable std::mutex mutex_;
    /// The object as last read or written, and the identity of the file it came from; without an identity
    /// the file is read again on the next use.
    mutable nlohmann::json contents_ = nlohmann::json::object();
    mutable std::optional<Files::Identity> identity_;
    std::optional<std::filesystem::path> setAside_;
};

}  // namespace vorna
