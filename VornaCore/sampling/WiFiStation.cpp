// WiFiStation: nl80211 interface, station and survey dumps over libnl-genl, and the number conversions.
#include "VornaCore/sampling/WiFiStation.h"

#include "VornaCore/base/SysFs.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <linux/nl80211.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace vorna::WiFiStation {

namespace {

// Lets Socket free the libnl socket on every return path of read(); unique_ptr does not call a
// deleter on null, so a failed allocation needs no special case.
struct SocketDeleter {
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
struct MessageDeleter {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

using Handler = std::function<void(nlattr** attributes)>;

// libnl calls this for each valid message of a dump, with the address of the Handler that dump()
// registered as the argument. The attribute pointers lead into the message buffer, so a handler
// must copy what it wants to keep before it returns.
int onValid(nl_msg* message, void* argument) {
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(message)));
    // The table is indexed by attribute number, hence the one extra slot. An attribute missing
    // from the message stays null, which is why the handlers test a slot before reading it.
    std::array<nlattr*, NL80211_ATTR_MAX + 1> attributes{};
    if (nla_parse(attributes.data(), NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                  nullptr) == 0) {
        (*static_cast<Handler*>(argument))(attributes.data());
    }
    // A message that does not parse is passed over as well, and the dump goes on with the next
    // one.
    return NL_SKIP;
}

/// One nl80211 dump, each answer handed to `handler`; false when the kernel refused it.
bool dump(nl_sock* socket, int family, std::uint8_t command, std::optional<std::uint32_t> interfaceIndex,
          Handler handler) {
    // The message stays owned here: nl_send_auto sends it without taking it over, so it is freed
    // on success and on failure alike.
    const std::unique_ptr<nl_msg, MessageDeleter> message(nlmsg_alloc());
    if (!message || !genlmsg_put(message.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, command, 0)) {
        return false;
    }
    // Interface dumps pass no index and cover all interfaces; station and survey dumps are
    // narrowed to one.
    if (interfaceIndex && nla_put_u32(message.get(), NL80211_ATTR_IFINDEX, *interfaceIndex) < 0) return false;
    // The callback keeps a plain pointer to this call's own `handler`, which lives until the
    // receive below has returned. Each dump puts its own handler in place before it sends, so the
    // pointer of an earlier dump is not used again.
    nl_socket_modify_cb(socket, NL_CB_VALID, NL_CB_CUSTOM, onValid, &handler);
    if (nl_send_auto(socket, message.get()) < 0) return false;
    // Receives the whole multipart answer, so the handler has seen its last message by the time
    // this returns and callers can read the variables it captured.
    return nl_recvmsgs_default(socket) >= 0;
}

struct Interface {
    std::string name;
    std::uint32_t index = 0;
    std::optional<std::uint32_t> frequencyMHz;
    std::optional<std::uint32_t> widthCode;
};

struct Station {
    std::optional<std::int64_t> signal;
    std::optional<double> txMbps;
    Modulation modulation = Modulation::legacy;
};

struct Rate {
    std::optional<double> mbps;
    Modulation modulation = Modulation::legacy;
};

// Reads one nested bitrate attribute. If it is missing or malformed, the result has no rate and
// counts as legacy, the lowest modulation, so it cannot outrank the other direction when station()
// compares the two.
Rate rateOf(nlattr* nested) {
    Rate rate;
    std::array<nlattr*, NL80211_RATE_INFO_MAX + 1> info{};
    if (!nested || nla_parse_nested(info.data(), NL80211_RATE_INFO_MAX, nested, nullptr) != 0) return rate;
    // Units of 100 kbit/s; the 16-bit form is all that drivers older than VHT fill in.
    if (info[NL80211_RATE_INFO_BITRATE32]) {
        // A raw value of 8667 becomes 866.7 Mbit/s.
        rate.mbps = nla_get_u32(info[NL80211_RATE_INFO_BITRATE32]) / 10.0;
    } else if (info[NL80211_RATE_INFO_BITRATE]) {
        rate.mbps = nla_get_u16(info[NL80211_RATE_INFO_BITRATE]) / 10.0;
    }
    // The modulation follows from which MCS attribute is present, tested from newest to oldest;
    // with none of them the rate stays legacy.
    if (info[NL80211_RATE_INFO_EHT_MCS]) {
        rate.modulation = Modulation::eht;
    } else if (info[NL80211_RATE_INFO_HE_MCS]) {
        rate.modulation = Modulation::he;
    } else if (info[NL80211_RATE_INFO_VHT_MCS]) {
        rate.modulation = Modulation::vht;
    } else if (info[NL80211_RATE_INFO_MCS]) {
        rate.modulation = Modulation::ht;
    }
    return rate;
}

// The kernel gives the interface flags as hexadecimal text, and bit 0 is IFF_UP: "0x1003" is up,
// "0x1002" is down. Flags that cannot be read count as down.
bool isUp(const std::string& name) {
    const auto flags = SysFs::readValue("class/net/" + name + "/flags");
    if (!flags) return false;
    return (std::strtoul(flags->c_str(), nullptr, 16) & 0x1) != 0;
}

// Collects the station-mode interfaces first and chooses afterwards, so sysfs is read only once
// the dump is over. A dump that was refused and one without a match both end in an empty result.
std::optional<Interface> stationInterface(nl_sock* socket, int family) {
    std::vector<Interface> interfaces;
    dump(socket, family, NL80211_CMD_GET_INTERFACE, std::nullopt, [&](nlattr** attributes) {
        if (!attributes[NL80211_ATTR_IFNAME] || !attributes[NL80211_ATTR_IFINDEX] ||
            !attributes[NL80211_ATTR_IFTYPE] || nla_get_u32(attributes[NL80211_ATTR_IFTYPE]) != NL80211_IFTYPE_STATION) {
            return;
        }
        Interface interface;
        interface.name = nla_get_string(attributes[NL80211_ATTR_IFNAME]);
        interface.index = nla_get_u32(attributes[NL80211_ATTR_IFINDEX]);
        if (attributes[NL80211_ATTR_WIPHY_FREQ]) interface.frequencyMHz = nla_get_u32(attributes[NL80211_ATTR_WIPHY_FREQ]);
        if (attributes[NL80211_ATTR_CHANNEL_WIDTH]) interface.widthCode = nla_get_u32(attributes[NL80211_ATTR_CHANNEL_WIDTH]);
        interfaces.push_back(std::move(interface));
    });
    std::optional<Interface> chosen;
    for (auto& interface : interfaces) {
        if (!isUp(interface.name)) continue;
        // A reported frequency marks an interface that is on a channel, so the first such
        // interface that is up wins at once. Failing that, the first one that is up is kept, and
        // its reading has no band, channel or width.
        if (interface.frequencyMHz) return interface;
        if (!chosen) chosen = interface;
    }
    return chosen;
}

// Keeps the first station entry that parses and ignores later ones; in station mode that peer is
// the access point. Empty when there is no such entry.
std::optional<Station> station(nl_sock* socket, int family, std::uint32_t interfaceIndex) {
    std::optional<Station> found;
    dump(socket, family, NL80211_CMD_GET_STATION, interfaceIndex, [&](nlattr** attributes) {
        std::array<nlattr*, NL80211_STA_INFO_MAX + 1> info{};
        if (found || !attributes[NL80211_ATTR_STA_INFO] ||
            nla_parse_nested(info.data(), NL80211_STA_INFO_MAX, attributes[NL80211_ATTR_STA_INFO], nullptr) != 0) {
            return;
        }
        Station result;
        // The attribute is an unsigned byte holding a signed dBm value: 196 (0xC4) must become
        // -60, so the cast to int8_t has to come before the widening.
        if (info[NL80211_STA_INFO_SIGNAL]) result.signal = static_cast<std::int8_t>(nla_get_u8(info[NL80211_STA_INFO_SIGNAL]));
        const Rate transmit = rateOf(info[NL80211_STA_INFO_TX_BITRATE]);
        const Rate receive = rateOf(info[NL80211_STA_INFO_RX_BITRATE]);
        result.txMbps = transmit.mbps;
        // std::max relies on Modulation being declared from oldest to newest. An idle link may
        // send at a legacy rate while it still receives at HE, and then counts as HE.
        result.modulation = std::max(transmit.modulation, receive.modulation);
        found = result;
    });
    return found;
}

// The survey has an entry per channel, so only the one marked as in use counts. Entries without
// that mark or without a noise value leave `found` empty and the search continues.
std::optional<std::int64_t> noise(nl_sock* socket, int family, std::uint32_t interfaceIndex) {
    std::optional<std::int64_t> found;
    dump(socket, family, NL80211_CMD_GET_SURVEY, interfaceIndex, [&](nlattr** attributes) {
        std::array<nlattr*, NL80211_SURVEY_INFO_MAX + 1> info{};
        if (found || !attributes[NL80211_ATTR_SURVEY_INFO] ||
            nla_parse_nested(info.data(), NL80211_SURVEY_INFO_MAX, attributes[NL80211_ATTR_SURVEY_INFO], nullptr) != 0) {
            return;
        }
        if (info[NL80211_SURVEY_INFO_IN_USE] && info[NL80211_SURVEY_INFO_NOISE]) {
            found = static_cast<std::int8_t>(nla_get_u8(info[NL80211_SURVEY_INFO_NOISE]));
        }
    });
    return found;
}

// Treats a level of 0 dBm as no measurement. An empty optional does not equal 0 and comes back
// empty.
std::optional<std::int64_t> nonZero(std::optional<std::int64_t> value) {
    return value == 0 ? std::nullopt : value;
}

}  // namespace

int phyMode(Modulation modulation, const std::optional<std::string>& bandGHz, double rateMbps) {
    switch (modulation) {
        case Modulation::eht: return 7;
        case Modulation::he: return 6;
        case Modulation::vht: return 5;
        case Modulation::ht: return 4;
        case Modulation::legacy: break;
    }
    // Only legacy rates get here, and the band has to tell the standards apart. On 2.4 GHz, 5.5
    // Mbit/s gives 2 and 54 gives 3; an unknown rate arrives as 0 and also gives 3. A missing band
    // or 6 GHz gives 0.
    if (bandGHz == "5") return 1;
    if (bandGHz == "2.4") return rateMbps > 0 && rateMbps <= 11 ? 2 : 3;
    return 0;
}

std::optional<std::string> band(std::uint32_t frequencyMHz) {
    if (frequencyMHz >= 2400 && frequencyMHz < 2500) return "2.4";
    // The ranges meet at 5925 MHz, which belongs to the 6 GHz band; channel() splits at the same
    // frequency.
    if (frequencyMHz >= 4900 && frequencyMHz < 5925) return "5";
    if (frequencyMHz >= 5925 && frequencyMHz <= 7125) return "6";
    return std::nullopt;
}

std::optional<std::int64_t> channel(std::uint32_t frequencyMHz) {
    const auto mhz = static_cast<std::int64_t>(frequencyMHz);
    // Channel 14 lies off the 5 MHz grid, where the formula below would give 15.
    if (mhz == 2484) return 14;
    // 2437 MHz gives (2437 - 2407) / 5 = 6.
    if (mhz >= 2412 && mhz < 2484) return (mhz - 2407) / 5;
    // These channels count from 4000 MHz, so 4920 MHz is 184; from 5000 MHz up the base changes,
    // and 5180 MHz is 36.
    if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
    if (mhz >= 5000 && mhz < 5925) return (mhz - 5000) / 5;
    // The 6 GHz band counts from 5950 MHz; 5935 MHz is its one channel below that.
    if (mhz == 5935) return 2;
    // 5955 MHz gives 1. Other frequencies between 5925 and 5949 MHz have no number.
    if (mhz >= 5950 && mhz <= 7125) return (mhz - 5950) / 5;
    return std::nullopt;
}

std::optional<std::int64_t> widthMHz(std::uint32_t widthCode) {
    switch (widthCode) {
        case NL80211_CHAN_WIDTH_20_NOHT:
        case NL80211_CHAN_WIDTH_20: return 20;
        case NL80211_CHAN_WIDTH_40: return 40;
        case NL80211_CHAN_WIDTH_80: return 80;
        case NL80211_CHAN_WIDTH_160: return 160;
        // 80+80 MHz also ends here, so it is reported as absent and not as 160.
        default: return std::nullopt;
    }
}

std::optional<Network::WiFiReading> read() {
    const Socket socket(nl_socket_alloc());
    if (!socket || genl_connect(socket.get()) != 0) return std::nullopt;
    // The kernel answers at once; the limit only guards against an answer that never comes.
    const timeval limit{1, 0};
    // Set before the family lookup, so the one-second limit covers that receive and those of the
    // dumps after it.
    setsockopt(nl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int family = genl_ctrl_resolve(socket.get(), "nl80211");
    if (family < 0) return std::nullopt;

    const auto interface = stationInterface(socket.get(), family);
    if (!interface) return std::nullopt;
    Network::WiFiReading reading;
    reading.name = interface->name;
    if (interface->frequencyMHz) {
        reading.details.bandGHz = band(*interface->frequencyMHz);
        reading.details.channel = channel(*interface->frequencyMHz);
        if (interface->widthCode) reading.details.widthMHz = widthMHz(*interface->widthCode);
    }
    if (const auto link = station(socket.get(), family, interface->index)) {
        // An empty optional compares as less than 0.0, so a missing rate and a rate of zero both
        // leave the reading's rate unset.
        if (link->txMbps > 0.0) reading.txMbps = link->txMbps;
        reading.details.rssi = nonZero(link->signal);
        // Needs the band set above, since a legacy rate cannot be classified without it.
        reading.details.standard =
            Network::wifiStandard(phyMode(link->modulation, reading.details.bandGHz, link->txMbps.value_or(0)),
                                  reading.details.bandGHz);
    }
    reading.details.noise = nonZero(noise(socket.get(), family, interface->index));
    return reading;
}

}  // namespace vorna::WiFiStation
