// Fuzz target: what the simulator keeping reads from other programs and agents, chosen by the input's first
// byte, the rest being the text: simctl's list of booted simulators, `ps` listings of the service's users, of its
// process and of the booted simulators, an agent's command line, "sim-health.json" written back in its key order
// once it decodes, and process command lines as the simulator ledger's update reads them from a sample.
#include "VornaCore/base/Json.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/queue/SimulatorUse.h"
#include "VornaCore/simulators/SimService.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

/// The command line split at blanks, as a shell hands an agent's words over.
std::vector<std::string> simulatorFuzzWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
    case 0:
        SimHealth::bootedUdids(text);
        break;
    case 1: {
        QueueTicket ticket;
        ticket.state = QueueTicket::State::running;
        ticket.needs = std::vector<std::string>{"simulator"};
        ticket.folder = "/work/App";
        const std::map<std::string, std::string> names{{"8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B", "iPhone 15"}};
        SimService::usersIn(std::string(text), {ticket}, names).toJson().dump();
        break;
    }
    case 2:
        SimService::serviceProcess(text);
        break;
    case 3:
        SimulatorUse::inCommand(simulatorFuzzWords(text));
        SimulatorUse::bootTargets(text);
        SimService::killsService(text);
        break;
    case 5:
        SimLedger::bootedIn(text);
        break;
    case 6: {
        // Lines are processes: a "launchd_sim" holding the line, an AI task and a job's process holding it too.
        std::vector<ProcessSample> sample;
        std::int32_t pid = 100;
        for (const auto& line : simulatorFuzzWords(text)) {
            sample.push_back({.pid = pid, .ppid = pid - 1, .name = "launchd_sim", .arguments = line});
            sample.push_back({.pid = pid + 1, .ppid = pid, .name = "sh", .arguments = line,
                              .category = ProcessCategory::aiTask, .agentPid = 7});
            pid += 2;
        }
        SimLedger ledger{.updated = Date{1700000000}};
        ledger.claims = {{.key = "", .agent = 7, .at = Date{1700000000}}, {.key = std::string(text.substr(0, 40)), .at = Date{1700000001}}};
        ledger.update(sample, {{"8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B", "iPhone 15"}}, {{.holder = 101}}, Date{1700000005});
        ledger.update(sample, {}, {}, Date{1700000100});
        break;
    }
    default:
        if (const auto value = Json::parse(text)) {
            if (const auto health = SimHealth::fromJson(*value)) {
                // What decoded is written back in the file's key order and reads as the same record; a value the
                // writer refuses (a date beyond the numbers) is never saved, which is the writer's rule.
                if (const auto written = Json::write(health->toJson())) {
                    const auto back = Json::parse(*written);
                    if (!back || SimHealth::fromJson(*back) != health) __builtin_trap();
                }
            }
        }
        break;
    }
    return 0;
}
