// FakeNetworkManager: "org.freedesktop.NetworkManager" served from the test process on a private test bus, with
// devices, active connections, IPv4 configurations, applied connections and a Reapply that records its calls.
#pragma once

#include "tests/support/TestBus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorna::test {

// Answers D-Bus calls from tables that a test fills in, so that code talking to NetworkManager can
// run against known devices and connections. The test adds devices and active connections;
// answer() looks up the path of an incoming call in the same tables and builds the reply. An
// accepted Reapply is recorded and also written back into its device, so a later
// GetAppliedConnection shows the new metrics. One mutex guards the tables, since a call may be
// answered while the test changes them.
class FakeNetworkManager {
public:
    struct Device {
        std::string interface;
        std::string ipInterface;
        std::uint32_t type = 1;
        bool managed = true;
        // "/" stands for no connection, as a D-Bus object path cannot be empty. Adding an Active
        // does not change this field; the test sets it to the object it wants reported.
        std::string activeConnection = "/";
        std::int64_t ipv4Metric = -1;  ///< the applied connection's "route-metric"s
        std::int64_t ipv6Metric = -1;
        // Goes up by 1 on an accepted Reapply and by 10 on a reconnect, and is sent last in
        // GetAppliedConnection. The number a Reapply brings is recorded but not compared with this
        // one.
        std::uint64_t versionId = 1;
    };
    struct Active {
        std::string id;
        std::string type;
        bool vpn = false;
        std::vector<std::string> devices;  ///< device objects
        // When this is empty the connection reports "/" as its Ip4Config.
        std::vector<std::string> addresses;
    };
    // What one accepted Reapply carried. A metric missing from the call stays 0, which differs
    // from the -1 a fresh device has.
    struct Reapplied {
        std::string device;
        std::int64_t ipv4Metric = 0;
        std::int64_t ipv6Metric = 0;
        std::uint64_t versionId = 0;

        bool operator==(const Reapplied&) const = default;
    };

    explicit FakeNetworkManager(const TestBus& bus) : service_(bus, "org.freedesktop.NetworkManager", [this](sd_bus_message* call) { answer(call); }) {}

    /// Adds a device under /org/freedesktop/NetworkManager/Devices/N and returns its object.
    std::string add(const Device& device) {
        std::lock_guard lock(mutex_);
        // Devices are not removed, so size + 1 is a fresh number: Devices/1, then Devices/2.
        const std::string path = "/org/freedesktop/NetworkManager/Devices/" + std::to_string(devices_.size() + 1);
        devices_[path] = device;
        // The map sorts paths as text, Devices/10 before Devices/2; this list keeps the order of
        // adding for GetDevices.
        order_.push_back(path);
        return path;
    }
    /// Adds an active connection (and its IPv4 configuration) and returns its object.
    std::string add(const Active& active) {
        std::lock_guard lock(mutex_);
        // The number is the index in actives_ plus 1, which answer() relies on to pair a
        // connection with its IP4Config object.
        const std::string path = "/org/freedesktop/NetworkManager/ActiveConnection/" + std::to_string(actives_.size() + 1);
        actives_.emplace_back(path, active);
        return path;
    }
    /// The device on `interface` connects again: its applied connection is read from its profile once more.
    void reconnect(const std::string& interface) {
        std::lock_guard lock(mutex_);
        for (auto& [path, device] : devices_) {
            if (device.interface != interface) continue;
            device.ipv4Metric = device.ipv6Metric = -1;
            // A device at version 1 that was reapplied once stands at 2, and at 12 after this, so
            // a version read before the reconnect no longer matches.
            device.versionId += 10;
        }
    }
    // Counts from the next Reapply: a refused call gets an error, is not recorded and leaves the
    // device as it was.
    void refuseReapply(bool refuse) { std::lock_guard lock(mutex_); refuse_ = refuse; }
    std::vector<Reapplied> reapplied() const { std::lock_guard lock(mutex_); return reapplied_; }

private:
    static void appendPaths(sd_bus_message* reply, const std::vector<std::string>& paths) {
        sd_bus_message_open_container(reply, 'a', "o");
        for (const auto& path : paths) sd_bus_message_append_basic(reply, 'o', path.c_str());
        sd_bus_message_close_container(reply);
    }
    // With a null bus the message goes out on the bus it belongs to. The caller's reference is
    // dropped here, so the reply must not be used afterwards.
    static void send(sd_bus_message* reply) {
        sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
    }

    // Holds the mutex until the reply is made, so answerDevice() must not lock it again:
    // std::mutex is not recursive. Calls are told apart by member and path; their D-Bus interface
    // is not looked at.
    void answer(sd_bus_message* call) {
        std::lock_guard lock(mutex_);
        const std::string member = sd_bus_message_get_member(call);
        const std::string path = sd_bus_message_get_path(call);
        sd_bus_message* reply = nullptr;
        if (member == "GetDevices") {
            sd_bus_message_new_method_return(call, &reply);
            appendPaths(reply, order_);
            return send(reply);
        }
        // The property name is not read: any Get on the manager object gives the active
        // connections. A property is returned as a variant, hence the "v" around the list.
        if (member == "Get" && path == "/org/freedesktop/NetworkManager") {
            sd_bus_message_new_method_return(call, &reply);
            sd_bus_message_open_container(reply, 'v', "ao");
            std::vector<std::string> paths;
            for (const auto& [activePath, active] : actives_) paths.push_back(activePath);
            appendPaths(reply, paths);
            sd_bus_message_close_container(reply);
            return send(reply);
        }
        if (const auto device = devices_.find(path); device != devices_.end()) return answerDevice(call, member, path, device->second);
        // Members other than GetAll skip the loop and end in the UnknownObject error, even on the
        // path of a known connection.
        for (std::size_t i = 0; member == "GetAll" && i < actives_.size(); ++i) {
            const auto& [activePath, active] = actives_[i];
            const std::string config = "/org/freedesktop/NetworkManager/IP4Config/" + std::to_string(i + 1);
            if (path == activePath) {
                sd_bus_message_new_method_return(call, &reply);
                sd_bus_message_open_container(reply, 'a', "{sv}");
                sd_bus_message_append(reply, "{sv}{sv}{sv}", "Id", "s", active.id.c_str(), "Type", "s",
                                      active.type.c_str(), "Vpn", "b", active.vpn ? 1 : 0);
                sd_bus_message_append(reply, "{sv}", "Ip4Config", "o", active.addresses.empty() ? "/" : config.c_str());
                // The number of devices varies at run time, so this entry is built by hand instead
                // of through the fixed arguments of sd_bus_message_append.
                sd_bus_message_open_container(reply, 'e', "sv");
                sd_bus_message_append_basic(reply, 's', "Devices");
                sd_bus_message_open_container(reply, 'v', "ao");
                appendPaths(reply, active.devices);
                sd_bus_message_close_container(reply);
                sd_bus_message_close_container(reply);
                sd_bus_message_close_container(reply);
                return send(reply);
            }
            if (path == config) {
                sd_bus_message_new_method_return(call, &reply);
                sd_bus_message_open_container(reply, 'a', "{sv}");
                sd_bus_message_open_container(reply, 'e', "sv");
                sd_bus_message_append_basic(reply, 's', "AddressData");
                sd_bus_message_open_container(reply, 'v', "aa{sv}");
                sd_bus_message_open_container(reply, 'a', "a{sv}");
                for (const auto& address : active.addresses) {
                    // The 2 counts the entries of this dictionary and must match the arguments
                    // after it.
                    sd_bus_message_append(reply, "a{sv}", 2, "address", "s", address.c_str(), "prefix", "u", 24u);
                }
                sd_bus_message_close_container(reply);
                sd_bus_message_close_container(reply);
                sd_bus_message_close_container(reply);
                sd_bus_message_close_container(reply);
                return send(reply);
            }
        }
        sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownObject", "no %s", path.c_str());
    }

    // `device` refers into devices_, so what a Reapply changes here lasts beyond the call.
    void answerDevice(sd_bus_message* call, const std::string& member, const std::string& path, Device& device) {
        if (member == "GetAll") {
            sd_bus_reply_method_return(call, "a{sv}", 6, "Interface", "s", device.interface.c_str(), "IpInterface", "s",
                                       device.ipInterface.c_str(), "DeviceType", "u", device.type, "Managed", "b",
                                       device.managed ? 1 : 0, "State", "u", 100u, "ActiveConnection", "o",
                                       device.activeConnection.c_str());
        } else if (member == "GetAppliedConnection") {
            // The counts 3, 1, 2 and 1 give the settings and the entries in each; a new entry
            // needs its count raised too, or the arguments are read out of step.
            sd_bus_reply_method_return(call, "a{sa{sv}}t", 3, "connection", 1, "id", "s", device.interface.c_str(),
                                       "ipv4", 2, "route-metric", "x", device.ipv4Metric, "method", "s", "auto",
                                       "ipv6", 1, "route-metric", "x", device.ipv6Metric, device.versionId);
        } else if (member == "Reapply") {
            if (refuse_) {
                sd_bus_reply_method_errorf(call, "org.freedesktop.NetworkManager.PermissionDenied", "not allowed");
                return;
            }
            // Read before the reply, and then taken over by the device: a metric the call left out
            // becomes 0 here as well.
            reapplied_.push_back(readReapply(call, path));
            device.ipv4Metric = reapplied_.back().ipv4Metric;
            device.ipv6Metric = reapplied_.back().ipv6Metric;
            ++device.versionId;
            sd_bus_reply_method_return(call, "");
        } else {
            sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownMethod", "no %s", member.c_str());
        }
    }

    static Reapplied readReapply(sd_bus_message* call, const std::string& path) {
        Reapplied seen{path};
        sd_bus_message_enter_container(call, 'a', "{sa{sv}}");
        // Entering gives 0 at the end of the array and a negative number on an error; both end the
        // loop.
        while (sd_bus_message_enter_container(call, 'e', "sa{sv}") > 0) {
            const char* setting = nullptr;
            sd_bus_message_read_basic(call, 's', &setting);
            const std::string name = setting;
            sd_bus_message_enter_container(call, 'a', "{sv}");
            while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read_basic(call, 's', &key);
                // A "route-metric" in a setting other than "ipv4" is taken as the IPv6 one.
                if (std::strcmp(key, "route-metric") == 0) {
                    std::int64_t metric = 0;
                    sd_bus_message_read(call, "v", "x", &metric);
                    (name == "ipv4" ? seen.ipv4Metric : seen.ipv6Metric) = metric;
                } else {
                    // An unread value would keep the entry from being left, and the walk would
                    // stop advancing.
                    sd_bus_message_skip(call, "v");
                }
                sd_bus_message_exit_container(call);
            }
            sd_bus_message_exit_container(call);
            sd_bus_message_exit_container(call);
        }
        sd_bus_message_exit_container(call);
        sd_bus_message_read(call, "t", &seen.versionId);
        return seen;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Device> devices_;
    std::vector<std::string> order_;
    std::vector<std::pair<std::string, Active>> actives_;
    std::vector<Reapplied> reapplied_;
    bool refuse_ = false;
    // Declared last, so it is built after the tables its handler uses and destroyed before them.
    TestBus::Service service_;
};

}  // namespace vorna::test
