// VPNDrops: the drop list "vpn-drops.json" in the store folder, which the engine service keeps and others read.
#pragma once

#include "VornaCore/netguard/VPNWatch.h"
#include "VornaCore/store/VornaStore.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vorna::VPNDrops {

inline constexpr std::string_view fileName = "vpn-drops.json";
/// The newest drops kept.
inline constexpr std::size_t keep = 200;
/// A larger file counts as unreadable.
inline constexpr std::size_t sizeLimit = 4 * 1024 * 1024;

/// "vpn-drops.json" in the store.
std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// The stored drops, oldest first; empty when the file is missing, too large, not JSON, or any record in it
/// does not decode.
std::vector<VPNDrop> read(const std::filesystem::path& store = VornaStore::directory());

/// `drops` appended to `stored` (the list as read) and written atomically (0600), the newest `keep` kept; a
/// file that did not decode is thereby replaced by the new drops. The list written, or none when it was not.
std::optional<std::vector<VPNDrop>> append(std::vector<VPNDrop> stored, const std::vector<VPNDrop>& drops,
                                           const std::filesystem::path& store = VornaStore::directory());

}  // namespace vorna::VPNDrops
