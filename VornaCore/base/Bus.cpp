// Bus: opening a connection, building method calls and reading any reply into JSON.
#include "VornaCore/base/Bus.h"

#include <nlohmann/json.hpp>
#include <systemd/sd-bus.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorna {

namespace {

using nlohmann::json;

// Takes an error number of either sign, because sd-bus returns negative ones while `errno` and
// EINVAL are positive: -22 and 22 give the same text.
Error failure(const std::string& what, int code) { return Error{what + ": " + std::strerror(code < 0 ? -code : code)}; }

/// The time-out in microseconds; sd-bus takes 0 as its own default of 25 s, so nothing below 1 µs is passed.
std::uint64_t microseconds(double seconds) {
    // NaN and both infinities land here together with zero and negative values, so an infinite
    // time-out means 1 µs and not an endless wait.
    if (!std::isfinite(seconds) || seconds <= 0) return 1;
    // The cap of 365 days keeps the product far inside 64 bits. The added 1 keeps a tiny time-out
    // from being truncated to 0: 1e-7 s is 0.1 µs, which becomes 0 and then 1, while 0.5 s becomes
    // 500001.
    return static_cast<std::uint64_t>(std::fmin(seconds, 86400.0 * 365) * 1e6) + 1;
}

// Writes one argument at the message's end in the D-Bus type that belongs to the variant's current
// alternative. Returns sd-bus's code, negative on failure.
int appendArgument(sd_bus_message* message, const BusArgument& argument) {
    return std::visit(
        [message](const auto& value) -> int {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                // sd-bus reads a boolean through a pointer to `int`, so the address of a one-byte
                // `bool` would make it read past the value.
                const int flag = value ? 1 : 0;
                return sd_bus_message_append_basic(message, SD_BUS_TYPE_BOOLEAN, &flag);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // For text sd-bus expects the character pointer itself, unlike the numbers below,
                // which are handed over by address.
                return sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, value.c_str());
            } else {
                // The last case takes whatever was not matched before as a double. A new
                // alternative in `BusArgument` therefore needs its own line here, or its bytes
                // would be sent under the wrong type.
                constexpr char type = std::is_same_v<T, std::int32_t>    ? SD_BUS_TYPE_INT32
                                      : std::is_same_v<T, std::uint32_t> ? SD_BUS_TYPE_UINT32
                                      : std::is_same_v<T, std::int64_t>  ? SD_BUS_TYPE_INT64
                                      : std::is_same_v<T, std::uint64_t> ? SD_BUS_TYPE_UINT64
                                                                         : SD_BUS_TYPE_DOUBLE;
                return sd_bus_message_append_basic(message, type, &value);
            }
        },
        argument);
}

/// The length of the complete type at the start of `signature`; 0 when it holds none.
std::size_t completeType(std::string_view signature) {
    if (signature.empty()) return 0;
    // An array's type is the letter plus one complete element type: "a{sv}" measures 1 + 4 = 5. An
    // "a" with nothing after it has no element and gives 0.
    if (signature[0] == SD_BUS_TYPE_ARRAY) {
        const std::size_t element = completeType(signature.substr(1));
        return element == 0 ? 0 : element + 1;
    }
    // Any other character counts as a type of length 1 without a check of what it is;
    // `appendTyped` refuses the codes it does not know.
    if (signature[0] != SD_BUS_TYPE_STRUCT_BEGIN && signature[0] != SD_BUS_TYPE_DICT_ENTRY_BEGIN) return 1;
    const char close = signature[0] == SD_BUS_TYPE_STRUCT_BEGIN ? SD_BUS_TYPE_STRUCT_END : SD_BUS_TYPE_DICT_ENTRY_END;
    std::size_t at = 1;
    // Steps over whole fields, so a nested bracket is not taken for this one's end. In "(sa(sv))u"
    // the position goes from 1 to 2 after "s", to 7 after "a(sv)", finds the closing bracket there
    // and gives 8, leaving "u" for the caller.
    while (at < signature.size() && signature[at] != close) {
        const std::size_t field = completeType(signature.substr(at));
        if (field == 0) return 0;
        at += field;
    }
    // Running off the end means the closing bracket is absent, and the type counts as incomplete.
    return at < signature.size() ? at + 1 : 0;
}

// `T` must have exactly the width of the D-Bus type `type`, since sd-bus copies that many bytes
// from the address it is given.
template <class T>
int appendNumber(sd_bus_message* message, char type, const json& value) {
    // Checked first because `get` throws on text or null; this way a mismatch travels as an error
    // code like the others.
    if (!value.is_number()) return -EINVAL;
    const T number = value.get<T>();
    return sd_bus_message_append_basic(message, type, &number);
}

/// `value` written as the one complete type `type`.
int appendTyped(sd_bus_message* message, std::string_view type, const json& value) {
    const std::string contents(type.size() > 1 ? type.substr(1) : std::string_view());
    // `type` must not be empty, as its first character is read at once. The container cases call
    // this function again for their contents, so nesting in the signature is followed by nesting
    // in the JSON.
    switch (type[0]) {
        case SD_BUS_TYPE_BYTE: return appendNumber<std::uint8_t>(message, type[0], value);
        case SD_BUS_TYPE_INT16: return appendNumber<std::int16_t>(message, type[0], value);
        case SD_BUS_TYPE_UINT16: return appendNumber<std::uint16_t>(message, type[0], value);
        case SD_BUS_TYPE_INT32: return appendNumber<std::int32_t>(message, type[0], value);
        case SD_BUS_TYPE_UINT32: return appendNumber<std::uint32_t>(message, type[0], value);
        case SD_BUS_TYPE_INT64: return appendNumber<std::int64_t>(message, type[0], value);
        case SD_BUS_TYPE_UINT64: return appendNumber<std::uint64_t>(message, type[0], value);
        case SD_BUS_TYPE_DOUBLE: return appendNumber<double>(message, type[0], value);
        case SD_BUS_TYPE_BOOLEAN: {
            if (!value.is_boolean()) return -EINVAL;
            const int flag = value.get<bool>() ? 1 : 0;
            return sd_bus_message_append_basic(message, type[0], &flag);
        }
        case SD_BUS_TYPE_STRING:
        case SD_BUS_TYPE_OBJECT_PATH:
        case SD_BUS_TYPE_SIGNATURE:
            if (!value.is_string()) return -EINVAL;
            return sd_bus_message_append_basic(message, type[0], value.get_ref<const std::string&>().c_str());
        case SD_BUS_TYPE_VARIANT: {
            // A variant comes as a pair such as ["t", 5]: the container is opened for "t" and 5 is
            // written as a 64-bit number. The signature must be one complete type and no more, so
            // "tt" fails because its first type measures 1 of 2 characters.
            if (!value.is_array() || value.size() != 2 || !value[0].is_string()) return -EINVAL;
            const auto& inner = value[0].get_ref<const std::string&>();
            if (inner.empty() || completeType(inner) != inner.size()) return -EINVAL;
            int r = sd_bus_message_open_container(message, SD_BUS_TYPE_VARIANT, inner.c_str());
            if (r >= 0) r = appendTyped(message, inner, value[1]);
            // On an error the container stays open, which does no harm because `send` then gives
            // up the whole request.
            return r < 0 ? r : sd_bus_message_close_container(message);
        }
        case SD_BUS_TYPE_STRUCT_BEGIN: {
            // Drops the brackets: "(sv)" becomes "sv", the form in which sd-bus wants a
            // structure's contents.
            const std::string fields = std::string(type.substr(1, type.size() - 2));
            if (!value.is_array()) return -EINVAL;
            int r = sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, fields.c_str());
            std::string_view rest = fields;
            // Takes one complete type off `rest` for each element: with "sa{sv}" element 0 is
            // written as "s" and element 1 as "a{sv}". Too few elements give -EINVAL.
            for (std::size_t i = 0; r >= 0 && !rest.empty(); ++i) {
                const std::size_t length = completeType(rest);
                if (length == 0 || i >= value.size()) return -EINVAL;
                r = appendTyped(message, rest.substr(0, length), value[i]);
                rest.remove_prefix(length);
            }
            return r < 0 ? r : sd_bus_message_close_container(message);
        }
        case SD_BUS_TYPE_ARRAY: {
            // An element type that opens with a brace makes the array a dictionary: for "a{sv}"
            // `contents` is "{sv}".
            const bool dictionary = contents[0] == SD_BUS_TYPE_DICT_ENTRY_BEGIN;
            if (dictionary ? !value.is_object() : !value.is_array()) return -EINVAL;
            int r = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, contents.c_str());
            if (!dictionary) {
                // An empty array skips the loop but is still opened and closed, so the receiver
                // gets an array of the right element type with no entries.
                for (auto it = value.begin(); r >= 0 && it != value.end(); ++it) r = appendTyped(message, contents, *it);
                return r < 0 ? r : sd_bus_message_close_container(message);
            }
            // Splits the entry type into key and value: "{sa(sv)}" becomes "sa(sv)", whose key
            // length is 1, so the key is "s" and the value "a(sv)".
            const std::string entry = contents.substr(1, contents.size() - 2);
            const std::size_t keyLength = completeType(entry);
            for (auto it = value.begin(); r >= 0 && it != value.end(); ++it) {
                r = sd_bus_message_open_container(message, SD_BUS_TYPE_DICT_ENTRY, entry.c_str());
                // JSON object keys are text, so this works for keys of a text type; a numeric key
                // type ends in -EINVAL in `appendNumber`.
                if (r >= 0) r = appendTyped(message, std::string_view(entry).substr(0, keyLength), it.key());
                if (r >= 0) r = appendTyped(message, std::string_view(entry).substr(keyLength), it.value());
                if (r >= 0) r = sd_bus_message_close_container(message);
            }
            return r < 0 ? r : sd_bus_message_close_container(message);
        }
        // Refuses the types without a case above, file descriptors among them: this path can read
        // one as null but cannot send one.
        default: return -EINVAL;
    }
}

/// How a variant is read: its bare value, or the pair of its signature and value that `appendTyped` writes.
enum class Variants { bare, typed };

// Declared early because `readArray` and `readValue` call each other for nested values.
int readValue(sd_bus_message* message, json& out, Variants variants);

/// The entries of an array (dictionaries as objects) after its element type `contents`.
int readArray(sd_bus_message* message, const char* contents, json& out, Variants variants) {
    int r = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, contents);
    if (r < 0) return r;
    const bool dictionary = contents[0] == SD_BUS_TYPE_DICT_ENTRY_BEGIN;
    out = dictionary ? json::object() : json::array();
    const std::string entry = dictionary ? std::string(contents + 1, std::strlen(contents) - 2) : std::string();
    // The 0 asks about the container just entered and not the whole message. The answer is 0 while
    // entries remain, positive at the end and negative on an error, which is why `r` is tested
    // again after the loop.
    while ((r = sd_bus_message_at_end(message, 0)) == 0) {
        if (!dictionary) {
            json value;
            if ((r = readValue(message, value, variants)) < 0) return r;
            out.push_back(std::move(value));
            continue;
        }
        if ((r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, entry.c_str())) < 0) return r;
        json key;
        json value;
        if ((r = readValue(message, key, variants)) < 0 || (r = readValue(message, value, variants)) < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        // A key that is not text is stored as its JSON text, so the number 5 becomes "5". If a key
        // comes twice, the later value replaces the earlier one.
        out[key.is_string() ? key.get<std::string>() : key.dump()] = std::move(value);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

// `T` must match the width of `type`, because sd-bus writes the value through the pointer. On
// failure `out` is left as it was.
template <class T>
int readBasic(sd_bus_message* message, char type, json& out) {
    T value{};
    const int r = sd_bus_message_read_basic(message, type, &value);
    if (r >= 0) out = value;
    return r;
}

/// One complete value at the read position.
int readValue(sd_bus_message* message, json& out, Variants variants) {
    char type = 0;
    const char* contents = nullptr;
    // Peeking does not move the read position; it gives the type code and, for containers, the
    // signature of the contents, which entering the container needs. A result of 0 means no value
    // is left where the caller expected one, so it becomes -EBADMSG.
    int r = sd_bus_message_peek_type(message, &type, &contents);
    if (r <= 0) return r < 0 ? r : -EBADMSG;
    switch (type) {
        case SD_BUS_TYPE_BYTE: return readBasic<std::uint8_t>(message, type, out);
        case SD_BUS_TYPE_INT16: return readBasic<std::int16_t>(message, type, out);
        case SD_BUS_TYPE_UINT16: return readBasic<std::uint16_t>(message, type, out);
        case SD_BUS_TYPE_INT32: return readBasic<std::int32_t>(message, type, out);
        case SD_BUS_TYPE_UINT32: return readBasic<std::uint32_t>(message, type, out);
        case SD_BUS_TYPE_INT64: return readBasic<std::int64_t>(message, type, out);
        case SD_BUS_TYPE_UINT64: return readBasic<std::uint64_t>(message, type, out);
        case SD_BUS_TYPE_DOUBLE: return readBasic<double>(message, type, out);
        case SD_BUS_TYPE_BOOLEAN: {
            // sd-bus stores a boolean as an `int`, so it needs a full `int` to write into.
            int value = 0;
            r = sd_bus_message_read_basic(message, type, &value);
            if (r >= 0) out = value != 0;
            return r;
        }
        case SD_BUS_TYPE_STRING:
        case SD_BUS_TYPE_OBJECT_PATH:
        case SD_BUS_TYPE_SIGNATURE: {
            // The text belongs to the message and is gone when the message is released, so it is
            // copied.
            const char* text = nullptr;
            r = sd_bus_message_read_basic(message, type, &text);
            if (r >= 0) out = std::string(text ? text : "");
            return r;
        }
        case SD_BUS_TYPE_UNIX_FD: {
            int fd = -1;
            r = sd_bus_message_read_basic(message, type, &fd);
            // The descriptor belongs to the message and is closed with it, so its number would be
            // meaningless to the caller. `descriptorCall` is the way to keep one.
            out = nullptr;
            return r;
        }
        case SD_BUS_TYPE_ARRAY: return readArray(message, contents, out, variants);
        case SD_BUS_TYPE_VARIANT:
        case SD_BUS_TYPE_STRUCT: {
            if ((r = sd_bus_message_enter_container(message, type, contents)) < 0) return r;
            // The typed form keeps the signature next to the value, as in ["t", 5]. The mode is
            // passed down, so variants inside variants become pairs too.
            if (type == SD_BUS_TYPE_VARIANT && variants == Variants::typed) {
                json value;
                r = readValue(message, value, variants);
                out = json::array({std::string(contents ? contents : ""), std::move(value)});
            } else if (type == SD_BUS_TYPE_VARIANT) {
                r = readValue(message, out, variants);
            } else {
                out = json::array();
                // A structure's fields are read until its own end, whatever their types. A failed
                // field makes `r` negative, which ends the loop and is returned below, so the
                // partly filled `out` must not be used.
                while (r >= 0 && (r = sd_bus_message_at_end(message, 0)) == 0) {
                    json value;
                    r = readValue(message, value, variants);
                    out.push_back(std::move(value));
                }
            }
            if (r < 0) return r;
            return sd_bus_message_exit_container(message);
        }
        default: return -EBADMSG;
    }
}

// Owns one reference to a message and drops it on destruction, so each early return in `send` and
// its callers releases what it holds. The move constructor empties its source and rules out
// copying, so a reference is not dropped twice; releasing a null message does nothing.
struct MessageRef {
    sd_bus_message* message = nullptr;
    MessageRef() = default;
    MessageRef(MessageRef&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
    MessageRef& operator=(MessageRef&&) = delete;
    ~MessageRef() { sd_bus_message_unref(message); }
};

/// Sends `method` with its arguments, then `values` in the types of `signature`, and waits for the reply.
Result<MessageRef> send(sd_bus* connection, const Bus::Method& method, std::string_view signature,
                        const nlohmann::json& values, double timeout, const std::string& what) {
    MessageRef request;
    // An empty destination is passed as null, which leaves that field out of the message header.
    int r = sd_bus_message_new_method_call(connection, &request.message,
                                           method.destination.empty() ? nullptr : method.destination.c_str(),
                                           method.path.c_str(), method.interface.c_str(), method.member.c_str());
    if (r < 0) return failure(what, r);
    for (const auto& argument : method.arguments) {
        if ((r = appendArgument(request.message, argument)) < 0) return failure(what, r);
    }
    std::size_t index = 0;
    // Pairs each complete type with the next element: "sa(sv)" writes `values[0]` as "s", then
    // `values[1]` as "a(sv)". A broken signature or too few values fail before anything is sent.
    while (!signature.empty()) {
        const std::size_t length = completeType(signature);
        if (length == 0 || !values.is_array() || index >= values.size()) return failure(what, EINVAL);
        if ((r = appendTyped(request.message, signature.substr(0, length), values[index++])) < 0) return failure(what, r);
        signature.remove_prefix(length);
    }
    // Left-over values are an error too. A null `values`, which `descriptorCall` passes, is not an
    // array and counts as no values.
    if (values.is_array() && index != values.size()) return failure(what, EINVAL);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    MessageRef reply;
    r = sd_bus_call(connection, request.message, microseconds(timeout), &error, &reply.message);
    if (r < 0) {
        // Prefers the text the service sent and falls back to the error number's. It is copied
        // before the error that owns it is freed.
        std::string message = what + ": " + (error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return Error{std::move(message)};
    }
    return reply;
}

}  // namespace

// Flushes first, so messages still queued for sending go out before the connection closes.
// `unique_ptr` does not call this for a null connection.
void Bus::Release::operator()(sd_bus* connection) const { sd_bus_flush_close_unref(connection); }

Bus::Bus(sd_bus* connection) : connection_(connection) {}
// Moving leaves the source with a null connection; `fd` and `events` answer for such an object,
// but calls need a connected one.
Bus::Bus(Bus&&) noexcept = default;
Bus& Bus::operator=(Bus&&) noexcept = default;
Bus::~Bus() = default;

Result<Bus> Bus::system() {
    sd_bus* connection = nullptr;
    if (const int r = sd_bus_open_system(&connection); r < 0) return failure("not connected to the system bus", r);
    return Bus(connection);
}

Result<Bus> Bus::session() {
    sd_bus* connection = nullptr;
    if (const int r = sd_bus_open_user(&connection); r < 0) return failure("not connected to the session bus", r);
    return Bus(connection);
}

Result<Bus> Bus::at(const std::string& address) {
    sd_bus* connection = nullptr;
    if (const int r = sd_bus_new(&connection); r < 0) return failure("not connected to " + address, r);
    // Ownership is taken before the set-up steps, so a failure in one of them still releases the
    // connection.
    Bus bus(connection);
    int r = sd_bus_set_address(connection, address.c_str());
    // Makes sd-bus greet the bus and obtain a unique name; without it the other end would be
    // treated as a direct peer. This and the address must be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(connection, 1);
    if (r >= 0) r = sd_bus_start(connection);
    if (r < 0) return failure("not connected to " + address, r);
    return bus;
}

Result<nlohmann::json> Bus::call(const Method& method, double timeout) const {
    // An empty signature with an empty array adds nothing after `method.arguments` and passes the
    // count check in `send`.
    return call(method, {}, json::array(), timeout);
}

Result<nlohmann::json> Bus::call(const Method& method, std::string_view signature, const nlohmann::json& values,
                                 double timeout) const {
    return invoke(method, signature, values, timeout, false);
}

Result<nlohmann::json> Bus::typedCall(const Method& method, std::string_view signature, const nlohmann::json& values,
                                      double timeout) const {
    return invoke(method, signature, values, timeout, true);
}

Result<nlohmann::json> Bus::invoke(const Method& method, std::string_view signature, const nlohmann::json& values,
                                   double timeout, bool typedVariants) const {
    // Begins each error text of this call, for example "org.freedesktop.DBus.Properties.Get: ...".
    const std::string what = method.interface + "." + method.member;
    auto reply = send(connection_.get(), method, signature, values, timeout, what);
    if (!reply) return reply.error();
    int r = 0;
    json answer = json::array();
    // The 1 asks for the end of the whole message, not of a container. A reply without values
    // gives an empty array, and a negative `r` from this check or from a value is reported after
    // the loop.
    while ((r = sd_bus_message_at_end(reply->message, 1)) == 0) {
        json value;
        if ((r = readValue(reply->message, value, typedVariants ? Variants::typed : Variants::bare)) < 0) break;
        answer.push_back(std::move(value));
    }
    if (r < 0) return failure(what + " gave an unreadable reply", r);
    return answer;
}

Result<nlohmann::json> Bus::property(const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& name, double timeout) const {
    // `Get` answers with one variant, which `call` unwraps, so the reply array holds the bare
    // value as its one element.
    auto reply = call({destination, path, "org.freedesktop.DBus.Properties", "Get", {interface, name}}, timeout);
    if (!reply) return reply.error();
    if (reply->size() != 1) return Error{"Properties.Get of " + name + " gave no value"};
    return std::move((*reply)[0]);
}

Result<nlohmann::json> Bus::properties(const std::string& destination, const std::string& path,
                                       const std::string& interface, double timeout) const {
    auto reply = call({destination, path, "org.freedesktop.DBus.Properties", "GetAll", {interface}}, timeout);
    if (!reply) return reply.error();
    // `GetAll` answers with one dictionary, which arrives as an object whose variants are already
    // unwrapped.
    if (reply->size() != 1 || !(*reply)[0].is_object()) return Error{"Properties.GetAll gave no dictionary"};
    return std::move((*reply)[0]);
}

Result<bool> Bus::nameHasOwner(const std::string& name, double timeout) const {
    // The question goes to the bus itself, so a name without an owner is a successful answer of
    // false and an error means the question failed.
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", {name}},
                      timeout);
    if (!reply) return reply.error();
    if (reply->size() != 1 || !(*reply)[0].is_boolean()) return Error{"NameHasOwner gave no answer"};
    return (*reply)[0].get<bool>();
}

Result<UniqueFd> Bus::descriptorCall(const Method& method, double timeout) const {
    const std::string what = method.interface + "." + method.member;
    auto reply = send(connection_.get(), method, {}, nlohmann::json(), timeout, what);
    if (!reply) return reply.error();
    int borrowed = -1;
    // Gives 0 for a reply without values and a negative code when the first value has another
    // type. The duplicate made below is numbered 3 or higher, which keeps it off the standard
    // streams.
    if (sd_bus_message_read_basic(reply->message, SD_BUS_TYPE_UNIX_FD, &borrowed) <= 0) {
        return Error{what + " gave no file descriptor"};
    }
    // The reply owns `borrowed` and closes it with the message.
    UniqueFd owned(::fcntl(borrowed, F_DUPFD_CLOEXEC, 3));
    if (!owned) return failure(what + ": cannot keep its file descriptor", errno);
    return owned;
}

Status Bus::match(const std::string& sender, const std::string& interface, const std::string& member,
                  double timeout) const {
    // No transport time-stamps messages today; asked for all the same, so one that does is used.
    sd_bus_negotiate_timestamp(connection_.get(), 1);
    const std::string rule = "type='signal',sender='" + sender + "',interface='" + interface + "',member='" + member + "'";
    // Waits for the bus's answer, so the rule is in force once this returns without an error.
    // Signals that arrive during this or another call are queued by sd-bus for `receive`.
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch", {rule}},
                      timeout);
    if (!reply) return reply.error();
    return {};
}

int Bus::fd() const { return connection_ ? sd_bus_get_fd(connection_.get()) : -1; }

short Bus::events() const {
    // The wanted events change with the connection's state, so they are to be asked for again
    // before each wait. An error or an absent connection gives 0.
    const int wanted = connection_ ? sd_bus_get_events(connection_.get()) : 0;
    return static_cast<short>(wanted < 0 ? 0 : wanted);
}

Result<std::optional<Bus::Signal>> Bus::receive() {
    for (;;) {
        MessageRef message;
        // Each round does one step of work: a negative result is a broken connection, 0 means
        // nothing is left, and a positive one may come without a message. The loop goes on until 0
        // or a signal, because sd-bus may hold messages already read from the socket, which
        // waiting on `fd` would not show.
        const int r = sd_bus_process(connection_.get(), &message.message);
        if (r < 0) return failure("the bus connection", r);
        if (r == 0) return std::optional<Signal>();
        if (!message.message || !sd_bus_message_is_signal(message.message, nullptr, nullptr)) continue;
        Signal signal;
        std::uint64_t stamp = 0;
        // The stamp is in microseconds and `Date` takes seconds, so 1500000 becomes 1.5. A
        // negative result means the message carries no stamp.
        signal.received = sd_bus_message_get_realtime_usec(message.message, &stamp) >= 0
                              ? Date::fromSince1970(static_cast<double>(stamp) / 1e6)
                              : Date::now();
        // A header field the message lacks comes back as null, which `std::string` must not be
        // built from.
        const auto text = [](const char* value) { return std::string(value ? value : ""); };
        signal.sender = text(sd_bus_message_get_sender(message.message));
        signal.path = text(sd_bus_message_get_path(message.message));
        signal.interface = text(sd_bus_message_get_interface(message.message));
        signal.member = text(sd_bus_message_get_member(message.message));
        int read = 0;
        while (read >= 0 && (read = sd_bus_message_at_end(message.message, 1)) == 0) {
            json value;
            // Variants are read bare, so a variant around a plain value is passed on as that
            // value.
            if ((read = readValue(message.message, value, Variants::bare)) < 0) break;
            if (value.is_boolean()) {
                signal.values.emplace_back(value.get<bool>());
            } else if (value.is_number_unsigned()) {
                // Tested before the signed case, because the JSON library counts unsigned numbers
                // as integers too. Bytes and unsigned types thus arrive as `std::uint64_t`, signed
                // ones as `std::int64_t`.
                signal.values.emplace_back(value.get<std::uint64_t>());
            } else if (value.is_number_integer()) {
                signal.values.emplace_back(value.get<std::int64_t>());
            } else if (value.is_number_float()) {
                signal.values.emplace_back(value.get<double>());
            } else if (value.is_string()) {
                signal.values.emplace_back(value.get<std::string>());
            } else {
                // Arrays, objects and the null of a file descriptor have no place in
                // `BusArgument`, so the whole signal is dropped instead of being passed on with a
                // gap.
                read = -EBADMSG;
            }
        }
        if (read < 0) continue;  // a body that cannot be read, or one with containers, says nothing sure
        return std::optional<Signal>(std::move(signal));
    }
}

Result<std::string> Bus::nameOwner(const std::string& name, double timeout) const {
    // Unlike `NameHasOwner`, the bus answers this with an error when the name has no owner, so
    // that case comes back as a failure. The unique name it gives can be compared with
    // `Signal::sender`.
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", {name}},
                      timeout);
    if (!reply) return reply.error();
    if (reply->size() != 1 || !(*reply)[0].is_string()) return Error{"GetNameOwner gave no answer"};
    return (*reply)[0].get<std::string>();
}

}  // namespace vorna
