// WiFiStation: the Wi-Fi radio's link as nl80211 reports it, and the conversions of its numbers.
#pragma once

#include "VornaCore/sampling/Network.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::WiFiStation {

/// The newest modulation seen in the link's last transmit and receive rates.
enum class Modulation { legacy, ht, vht, he, eht };

/// The PHY mode as `Network::wifiStandard` numbers it: HT 4, VHT 5, HE 6, EHT 7; a legacy rate gives
/// 1 (802.11a) on 5 GHz, 2 (802.11b) on 2.4 GHz at 11 Mbit/s or less, else 3 (802.11g); 0 when unknown.
int phyMode(Modulation modulation, const std::optional<std::string>& bandGHz, double rateMbps);

/// "2.4", "5" or "6" for a centre frequency in MHz; absent for other bands.
std::optional<std::string> band(std::uint32_t frequencyMHz);

/// The IEEE channel number of a centre frequency in MHz on the 2.4, 5 and 6 GHz bands.
std::optional<std::int64_t> channel(std::uint32_t frequencyMHz);

/// 20, 40, 80 or 160 for an nl80211 channel-width code; absent for the others.
std::optional<std::int64_t> widthMHz(std::uint32_t widthCode);

/// The first station-mode Wi-Fi interface that is up, preferring an associated one; absent when there
/// is none or nl80211 is not there.
std::optional<Network::WiFiReading> read();

}  // namespace vorna::WiFiStation
