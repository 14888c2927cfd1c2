// Bus: one D-Bus connection over sd-bus (system bus, session bus or a given address), method calls with a
// deadline, properties and name owners; every failure is an error value, never a crash.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/base/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct sd_bus;

namespace vorna {

/// One argument of a method call, written with its basic D-Bus type ("b", "i", "u", "x", "t", "d", "s").
using BusArgument = std::variant<bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double, std::string>;

/// A connection is used by one thread at a time.
class Bus {
public:
    struct Method {
        std::string destination;
        std::string path;
        std::string interface;
        std::string member;
        std::vector<BusArgument> arguments;
    };

    /// The system bus; "not connected" when there is none.
    static Result<Bus> system();
    /// The user's session bus.
    static Result<Bus> session();
    /// The bus listening at `address` ("unix:path=/run/...").
    static Result<Bus> at(const std::string& address);

    Bus(Bus&&) noexcept;
    Bus& operator=(Bus&&) noexcept;
    ~Bus();

    /// The reply's values as a JSON array, in order. Dictionaries become objects (keys as text), structures and
    /// arrays arrays, variants their value, object paths and signatures texts, file descriptors null.
    /// `timeout` is in seconds; a call not answered by then fails.
    Result<nlohmann::json> call(const Method& method, double timeout) const;
    /// `call` with further arguments of any type after `method.arguments`: the elements of the JSON array
    /// `values`, written by `signature` ("sa(sv)"), one complete type each. A structure is an array, a dictionary
    /// an object or an array of pairs, and a variant a pair of its signature and value (["t", 5]).
    Result<nlohmann::json> call(const Method& method, std::string_view signature, const nlohmann::json& values,
                                double timeout) const;
    /// `call` whose reply keeps every variant as the pair of its signature and value (["t", 5]), the form the
    /// signature-driven `call` writes, so a value read this way (with text keys in its dictionaries) can be sent
    /// back unchanged.
    Result<nlohmann::json> typedCall(const Method& method, std::string_view signature, const nlohmann::json& values,
                                     double timeout) const;
    /// `org.freedesktop.DBus.Properties.Get`: the property's value.
    Result<nlohmann::json> property(const std::string& destination, const std::string& path,
                                    const std::string& interface, const std::string& name, double timeout) const;
    /// `org.freedesktop.DBus.Properties.GetAll`: an object of every property of `interface`.
    Result<nlohmann::json> properties(const std::string& destination, const std::string& path,
                                      const std::string& interface, double timeout) const;
    /// `org.freedesktop.DBus.NameHasOwner`.
    Result<bool> nameHasOwner(const std::string& name, double timeout) const;
    /// `call` whose reply begins with a file descriptor ("h"), such as a lock handed out by a service: a
    /// close-on-exec duplicate of it that outlives the reply, owned by the caller. A reply without one fails.
    Result<UniqueFd> descriptorCall(const Method& method, double timeout) const;

    /// One signal as this connection received it.
    struct Signal {
        std::string sender;  ///< the unique name of the connection that sent it
        std::string path;
        std::string interface;
        std::string member;
        /// Its body's values, in order: whole numbers as `std::int64_t` or `std::uint64_t`, object paths and
        /// signatures as text. A signal whose body holds a container is not passed on.
        std::vector<BusArgument> values;
        /// The message's own time stamp where the transport gives one; else the moment `receive` read it off the
        /// connection, so a reader that waits on `fd` dates a signal by its arrival, not by when it is handled.
        Date received;
    };
    /// Asks the bus to pass on the signals `member` of `interface` sent by the owner of `sender`, and asks for the
    /// messages' time stamps. A signal sent to this connection directly passes any match: check `Signal::sender`.
    Status match(const std::string& sender, const std::string& interface, const std::string& member,
                 double timeout) const;
    /// The descriptor to wait on for `receive`, with the poll events it needs now; -1 without a connection.
    int fd() const;
    short events() const;
    /// The next signal already received, without waiting; none when no signal is waiting. Every other message
    /// that has arrived is handled or dropped on the way. An error when the connection broke.
    Result<std::optional<Signal>> receive();
    /// `org.freedesktop.DBus.GetNameOwner`: the unique name owning `name`.
    Result<std::string> nameOwner(const std::string& name, double timeout) const;

private:
    explicit Bus(sd_bus* connection);
    Result<nlohmann::json> invoke(const Method& method, std::string_view signature, const nlohmann::json& values,
                                  double timeout, bool typedVariants) const;

    struct Release {
        void operator()(sd_bus* connection) const;
    };
    std::unique_ptr<sd_bus, Release> connection_;
};

}  // namespace vorna
