// NetTrailSelfTest: the connections a test process made against those the collector saw, as failure texts.
#pragma once

#include "VornaCore/nettrail/NetAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorna::NetTrailSelfTest {

/// One connection as the collector saw it.
struct Seen {
    std::int32_t pid = 0;
    NetAddress address;
    std::uint16_t port = 0;
    std::uint64_t tx = 0;
    std::int32_t proto = 0;
};

/// One connection the test process made; `tx` 0 means its bytes are not compared.
struct Expected {
    std::string label;
    NetAddress address;
    std::uint16_t port = 0;
    std::int32_t proto = 0;
    std::uint64_t tx = 0;
};

/// One text per expected connection that failed, in the expected order ("label: not seen", ": address
/// differs", ": bytes differ", ": seen under another pid"); empty when the test passes. Bytes pass within
/// [0.9 × tx, 1.1 × tx + 200].
std::vector<std::string> failures(const std::vector<Expected>& expected, const std::vector<Seen>& seen,
                                  std::int32_t child);

}  // namespace vorna::NetTrailSelfTest
