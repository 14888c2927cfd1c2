// InterfaceTable: interface facts from ROOT/sys/class/net, and the cache that reads them again when the kernel
// announces a change of links or addresses.
#include "VornaCore/sampling/InterfaceTable.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/SysFs.h"
#include "VornaCore/base/UniqueFd.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <memory>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorna {

namespace {

namespace fs = std::filesystem;

// Link-layer types (ARPHRD_*) of the kernel's "type" attribute.
constexpr std::int64_t etherType = 1;
constexpr std::array<std::int64_t, 7> tunnelTypes = {
    512,    // PPP
    65534,  // no link layer: tun in IP mode, WireGuard
    768,    // IPIP
    769,    // IPv6-in-IPv6
    776,    // SIT
    778,    // GRE
    823,    // GRE over IPv6
};

bool present(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string driverName(const fs::path& interface) {
    std::error_code error;
    const fs::path target = fs::read_symlink(interface / "device" / "driver", error);
    return error ? std::string() : target.filename().string();
}

InterfaceFacts factsOf(const std::string& name, const fs::path& folder, const std::string& root) {
    InterfaceFacts facts;
    facts.hasDevice = present(folder / "device");
    std::error_code error;
    if (const fs::path master = fs::read_symlink(folder / "master", error); !error && master.has_filename()) {
        facts.master = master.filename().string();
    }
    const std::string driver = facts.hasDevice ? driverName(folder) : std::string();
    // Apple's USB tethering driver and host-to-host Thunderbolt links are the two devices whose kind
    // only the driver tells; naming them lets the kind rules see an iPhone or Thunderbolt link.
    if (driver == "ipheth") facts.displayName = "iPhone USB";
    if (driver == "thunderbolt-net") facts.displayName = "Thunderbolt Networking";

    const auto linkType = SysFs::readInteger("class/net/" + name + "/type", root);
    bool tunnel = present(folder / "tun_flags");
    for (const std::int64_t type : tunnelTypes) tunnel = tunnel || linkType == type;

    if (present(folder / "wireless") || present(folder / "phy80211")) {
        facts.type = InterfaceFacts::Type::wifi;
    } else if (tunnel) {
        facts.type = InterfaceFacts::Type::tunnel;
    } else if (linkType == etherType) {
        facts.type = InterfaceFacts::Type::ethernet;
    }
    return facts;
}

}  // namespace

InterfaceTable readInterfaceTable(const std::string& root) {
    InterfaceTable table;
    const fs::path folder = PseudoFile::below(root, "sys", "class/net");
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        table.emplace(name, factsOf(name, entry->path(), root));
    }
    return table;
}

InterfaceCache::Changes InterfaceCache::kernelChanges() {
    // Subscribed before the first read, so no change between that read and the subscription goes unheard.
    auto socket = std::make_shared<UniqueFd>(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (*socket && ::bind(socket->get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) socket->reset();
    return [socket] {
        if (!*socket) return true;
        // What an announcement says does not matter, only that one came: each is read and dropped. A queue that
        // overflowed (ENOBUFS) lost some, so it counts as a change too. A storm ends the draining early: the table
        // is read again anyway, and the rest wait for the next look.
        constexpr int mostAtOnce = 4096;
        bool changed = false;
        alignas(nlmsghdr) std::array<char, 8192> buffer{};
        for (int heard = 0; heard < mostAtOnce; ++heard) {
            const ssize_t got = ::recv(socket->get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (got >= 0) {
                changed = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return changed;
            } else if (errno != EINTR) {
                return true;
            }
        }
        return true;
    };
}

InterfaceCache::InterfaceCache(Changes changed) : changed_(std::move(changed)) {}

InterfaceTable InterfaceCache::table(const std::string& root) {
    const std::lock_guard lock(mutex_);
    // Asked every time, so the announcements heard meanwhile are used up whatever the root.
    const bool changed = changed_ ? changed_() : true;
    if (entry_ && !changed && entry_->first == root) return entry_->second;
    entry_.emplace(root, readInterfaceTable(root));
    return entry_->second;
}

InterfaceCache& InterfaceCache::shared() {
    static InterfaceCache cache;
    return cache;
}

}  // namespace vorna
