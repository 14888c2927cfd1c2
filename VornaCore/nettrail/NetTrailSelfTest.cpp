// NetTrailSelfTest: matching expected connections of the test process with the connections seen.
#include "VornaCore/nettrail/NetTrailSelfTest.h"

#include <algorithm>

namespace vorna::NetTrailSelfTest {

// Each expected connection passes through up to three checks, and the first that fails adds its
// one text and ends the work on it. Pid, protocol and port select the candidates, then a candidate
// must have the wanted address, then one must have sent a fitting number of bytes. Seen
// connections are not used up by a match, so one of them can satisfy several expected ones.
std::vector<std::string> failures(const std::vector<Expected>& expected, const std::vector<Seen>& seen,
                                  std::int32_t child) {
    std::vector<std::string> texts;
    for (const Expected& wanted : expected) {
        std::vector<const Seen*> mine;
        for (const Seen& connection : seen) {
            if (connection.pid == child && connection.proto == wanted.proto && connection.port == wanted.port) {
                mine.push_back(&connection);
            }
        }
        if (mine.empty()) {
            const bool elsewhere = std::any_of(seen.begin(), seen.end(), [&wanted](const Seen& connection) {
                return connection.address == wanted.address && connection.port == wanted.port;
            });
            texts.push_back(wanted.label + (elsewhere ? ": seen under another pid" : ": not seen"));
            continue;
        }
        if (std::none_of(mine.begin(), mine.end(), [&wanted](const Seen* c) { return c->address == wanted.address; })) {
            texts.push_back(wanted.label + ": address differs");
            continue;
        }
        if (wanted.tx == 0) continue;
        const double low = 0.9 * static_cast<double>(wanted.tx);
        // The flat 200 matters for small transfers: a tx of 10 accepts 9 to 211 bytes, while 1000
        // accepts 900 to 1300.
        const double high = 1.1 * static_cast<double>(wanted.tx) + 200;
        const bool inRange = std::any_of(mine.begin(), mine.end(), [low, high](const Seen* c) {
            const auto bytes = static_cast<double>(c->tx);
            return bytes >= low && bytes <= high;
        });
        if (!inRange) texts.push_back(wanted.label + ": bytes differ");
    }
    return texts;
}

}  // namespace vorna::NetTrailSelfTest
