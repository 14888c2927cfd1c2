// Defaults: the domain file's value kinds, its cached reading and its locked read-change-write.
#include "VornaCore/base/Defaults.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Xdg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace vorna {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Keeps typed settings in one JSON file, and turns each value into JSON and back so that its kind
// survives. Getters go through value(), which takes the mutex, has contents() refresh the cached
// object if the file's identity changed, and decodes one entry. Setters and remove() end in
// store(), which takes the mutex and then a file lock, reads the file again, changes one key and
// replaces the file. The cache and its identity are shared by both paths and are touched only with
// the mutex held.
constexpr std::string_view dateTag = "date";
constexpr std::string_view dictionaryTag = "dictionary";

// Gives nothing for a shape that is none of the stored kinds, which is how such entries come to
// read as absent.
std::optional<Defaults::Value> decode(const json& entry) {
    using Value = Defaults::Value;
    switch (entry.type()) {
    case json::value_t::boolean:
        return Value(entry.get<bool>());
    case json::value_t::number_integer:
        return Value(entry.get<std::int64_t>());
    case json::value_t::number_unsigned:
        // A non-negative whole number from the parser arrives as unsigned, so an ordinary 2 takes
        // this path. 9223372036854775808, one past the largest int64, does not fit and comes back
        // as a real.
        if (const auto whole = Json::as<std::int64_t>(entry)) return Value(*whole);
        return Value(entry.get<double>());
    case json::value_t::number_float:
        return Value(entry.get<double>());
    case json::value_t::string:
        return Value(entry.get<std::string>());
    case json::value_t::array:
        if (auto list = Json::as<std::vector<std::string>>(entry)) return Value(std::move(*list));
        return std::nullopt;
    case json::value_t::object: {
        // A tagged value has its tag as the only key: {"date": 5} is a date, while {"date": 5,
        // "zone": 1} is no value at all.
        if (entry.size() != 1) return std::nullopt;
        const auto only = entry.begin();
        const std::string& tag = only.key();
        const json& inner = *only;
        if (tag == dateTag && inner.is_number()) return Value(Date::fromSince1970(inner.get<double>()));
        // The alternative is named because json converts implicitly to and from many types, so the
        // variant should not be left to pick one.
        if (tag == dictionaryTag && inner.is_object()) return Value(std::in_place_type<json>, inner);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Inverse of decode(): only dates and dictionaries need a tag, since the other kinds are told
// apart by their JSON type.
json encode(const Defaults::Value& value) {
    return std::visit(
        [](const auto& held) -> json {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, Date>) {
                // The nested braces make an object: a list of pairs that each start with a string
                // becomes key and value, not an array.
                return json{{dateTag, Json::number(held.secondsSince1970)}};
            } else if constexpr (std::is_same_v<T, json>) {
                return json{{dictionaryTag, held}};
            } else {
                // Parentheses matter here, as json{held} could wrap the value in a one-element
                // array.
                return json(held);
            }
        },
        value);
}

// Takes the value as its own copy, so the held alternative can be moved out. There is no
// conversion: a stored 1 asked for as bool gives nothing.
template <class T>
std::optional<T> alternative(std::optional<Defaults::Value> value) {
    if (!value) return std::nullopt;
    if (auto* held = std::get_if<T>(&*value)) return std::move(*held);
    return std::nullopt;
}

}  // namespace

fs::path Defaults::defaultFolder() {
    return Xdg::configHome() / "okrat";
}

Defaults::Defaults(std::string domain, fs::path folder) : domain_(std::move(domain)), folder_(std::move(folder)) {
    // A slash would lead the path out of the folder, and a NUL would cut it short where it is
    // passed on as a C string.
    if (domain_.empty() || domain_ == "." || domain_ == ".." || domain_.find('/') != std::string::npos ||
        domain_.find('\0') != std::string::npos) {
        throw std::invalid_argument("not a defaults domain: \"" + domain_ + "\"");
    }
    file_ = folder_ / (domain_ + ".json");
}

// The returned reference points at the cache, which a later call may overwrite, so callers finish
// with it before they release the mutex.
const json& Defaults::contents() const {
    // The identity is taken before the bytes are read: should the file be replaced in between, the newer
    // bytes are kept under the older identity, which only causes one more reading later.
    const auto identity = Files::identity(file_);
    if (!identity) {
        contents_ = json::object();
        identity_.reset();
        return contents_;
    }
    // An empty identity_ never equals a present one, so resetting it is enough to force a new
    // reading.
    if (identity_ == identity) return contents_;

    const auto text = Files::read(file_);
    auto parsed = text ? Json::parse(*text) : std::nullopt;
    contents_ = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
    // The identity is kept only for bytes that were read and that Files::settled accepts;
    // otherwise the next call reads the file again. Text that is no JSON object can be cached too,
    // as an empty object.
    if (text && Files::settled(*identity)) identity_ = identity;
    else identity_.reset();
    return contents_;
}

// Looks at the file itself, not the cache, and needs no mutex because file_ does not change after
// construction.
std::optional<std::string> Defaults::damage() const {
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) return errno == ENOENT ? std::nullopt : std::optional(std::string(std::strerror(errno)));
    const auto text = Files::read(file_);
    if (!text) return "it cannot be read";
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    const auto parsed = Json::parse(*text);
    if (parsed && parsed->is_object()) return std::nullopt;
    return "it is not a JSON object";
}

std::optional<std::filesystem::path> Defaults::setAside() const {
    const std::lock_guard guard(mutex_);
    return setAside_;
}

std::optional<Defaults::Value> Defaults::value(std::string_view key) const {
    const std::lock_guard guard(mutex_);
    const json& object = contents();
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return decode(*found);
}

std::vector<std::string> Defaults::keys() const {
    const std::lock_guard guard(mutex_);
    std::vector<std::string> result;
    for (const auto& [key, entry] : contents().items()) {
        if (decode(entry)) result.push_back(key);
    }
    return result;
}

std::optional<bool> Defaults::boolean(std::string_view key) const { return alternative<bool>(value(key)); }

std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    const auto stored = value(key);
    if (const auto* whole = stored ? std::get_if<std::int64_t>(&*stored) : nullptr) return *whole;
    // A stored 3.0 gives 3, while 2.5 gives nothing.
    if (const auto* number = stored ? std::get_if<double>(&*stored) : nullptr) return Json::as<std::int64_t>(*number);
    return std::nullopt;
}

std::optional<double> Defaults::real(std::string_view key) const {
    const auto stored = value(key);
    if (const auto* number = stored ? std::get_if<double>(&*stored) : nullptr) return *number;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (const auto* whole = stored ? std::get_if<std::int64_t>(&*stored) : nullptr) return static_cast<double>(*whole);
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    return alternative<std::string>(value(key));
}

std::optional<std::vector<std::string>> Defaults::stringList(std::string_view key) const {
    return alternative<std::vector<std::string>>(value(key));
}

std::optional<Date> Defaults::date(std::string_view key) const { return alternative<Date>(value(key)); }

std::optional<json> Defaults::dictionary(std::string_view key) const { return alternative<json>(value(key)); }

Status Defaults::setBoolean(std::string_view key, bool value) { return store(key, json(value)); }
Status Defaults::setInteger(std::string_view key, std::int64_t value) { return store(key, json(value)); }
Status Defaults::setReal(std::string_view key, double value) { return store(key, json(value)); }
Status Defaults::setString(std::string_view key, std::string_view value) { return store(key, json(value)); }
Status Defaults::setStringList(std::string_view key, const std::vector<std::string>& value) {
    return store(key, json(value));
}
Status Defaults::setDate(std::string_view key, Date value) { return store(key, encode(Value(value))); }

Status Defaults::setDictionary(std::string_view key, const json& object) {
    if (!object.is_object()) {
        return Error{"cannot store \"" + std::string(key) + "\" in " + file_.string() + ": not a dictionary"};
    }
    return store(key, encode(Value(std::in_place_type<json>, object)));
}

Status Defaults::set(std::string_view key, const Value& value) {
    // The json alternative can hold any JSON, so it takes the checked path: a tagged array would
    // be written but then decode to nothing.
    if (const auto* object = std::get_if<json>(&value)) return setDictionary(key, *object);
    return store(key, encode(value));
}

Status Defaults::remove(std::string_view key) { return store(key, std::nullopt); }

// Mutex first, then file lock, both held until return: the first orders threads sharing this
// object, the second orders separate processes and objects.
Status Defaults::store(std::string_view key, std::optional<json> entry) {
    const std::lock_guard guard(mutex_);
    const auto failure = [&](const std::string& why) {
        return Error{"cannot store \"" + std::string(key) + "\" in " + file_.string() + ": " + why};
    };
    if (const auto made = Files::createDirectories(folder_, 0700); !made) return failure(made.error().message);
    // The lock lives in a file of its own because the write replaces the settings file, and a lock
    // on the replaced one would not hold back a writer that opens the new one.
    const auto lock = FileLock::acquire(file_, FileLock::Create::yes, 0600);
    if (!lock) return failure(lock.error().message);

    // Read afresh under the lock, never from the cache: the change must apply to the latest version.
    json object = json::object();
    struct stat status {};
    if (::stat(file_.c_str(), &status) == 0) {
        // A file that is there but cannot be read may hold other keys; replacing it would lose them.
        const auto text = Files::read(file_);
        if (!text) return failure("the file exists but cannot be read");
        // One that holds something other than an object, such as a hand edit with a stray comma, is moved
        // aside first: its keys are still there for whoever mends it. An empty file holds none.
        if (auto parsed = Json::parse(*text); parsed && parsed->is_object()) {
            object = std::move(*parsed);
        } else if (text->find_first_not_of(" \t\r\n") != std::string::npos) {
            // The suffix counts whole seconds, so two moves within one second want the same name.
            // The rename then fails and so does the store, leaving the earlier copy intact.
            const fs::path aside = file_.string() + ".broken-" + std::to_string(::time(nullptr));
            if (const int error = Files::renameNoReplace(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str())) {
                return failure("the file is not a JSON object and cannot be moved aside: " +
                               std::string(std::strerror(error)));
            }
            setAside_ = aside;
        }
    } else if (errno != ENOENT) {
        return failure(std::strerror(errno));
    }

    if (entry) {
        object[std::string(key)] = std::move(*entry);
    } else if (object.erase(std::string(key)) == 0) {
        // An absent key ends the call before the write, though the folder and lock file have been
        // created by now.
        return {};
    }
    // The text is complete before the file is replaced, so a value that cannot be serialised
    // returns here with nothing written.
    const auto text = Json::write(object, {.escapeSlashes = false, .pretty = true});
    if (!text) return failure(text.error().message);
    if (const auto written = Files::atomicWrite(file_, *text + "\n", 0600); !written) {
        return failure(written.error().message);
    }
    contents_ = std::move(object);
    // Another process may replace the file as soon as the lock is released, so the next read goes
    // back to the file.
    identity_.reset();
    return {};
}

}  // namespace vorna
