// TestFlight: telling a TestFlight build apart from an App Store one by its receipt.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorna::TestFlight {

/// The receipt inside an app bundle, after the bundle's path.
inline constexpr std::string_view receiptSuffix = "/Contents/_MASReceipt/receipt";

/// The largest receipt read: real ones are a few kilobytes, and a larger file is no TestFlight receipt.
inline constexpr std::size_t receiptLimit = 1024 * 1024;

/// Whether the App Store receipt of the app at `appPath` is a sandbox (TestFlight) one: it holds the bytes
/// "ProductionSandbox". False when the receipt is missing, not a regular file, unreadable or over the limit.
bool isTestFlight(std::string_view appPath);

}  // namespace vorna::TestFlight
