// Fuzz target: the privileged helper's requests as a caller of another user sends them, each line parsed and
// answered as its server does, against a small writable fan tree and SMART access that reads nothing; and the
// same bytes as the held-rankings record an earlier run of the helper left.
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/SmartAccess.h"
#include "Vorna_Helper/FanService.h"
#include "Vorna_Helper/HeldRankings.h"
#include "Vorna_Helper/RankService.h"
#include "Vorna_Helper/Requests.h"
#include "fuzz/support/Scratch.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

class NoSmartData final : public SmartAccess {
public:
    std::optional<nlohmann::json> report(const std::string&) const override { return std::nullopt; }
    std::optional<std::vector<std::uint8_t>> diagnosticPage(const std::string&, std::uint8_t,
                                                             std::uint16_t) const override {
        return std::nullopt;
    }
};

/// A machine without interface ranking: the requests' checks run, and nothing is sent to any bus.
class NoRanking final : public NetGuardRanker {
public:
    bool available() override { return false; }
    std::optional<std::string> rankLast(const std::string&) override { return std::nullopt; }
    void release(const std::string&) override {}
};

/// One hwmon fan and an enclosure, beneath the scratch folder.
struct Machine {
    fs::path root = fuzz::scratch() / "machine";
    NoSmartData smart;
    // The engine's waits for a write the controller has not taken are the helper's to bound, not a hang.
    helper::FanService fans{helper::FanService::machine(root.string(), ""), fuzz::scratch() / "state",
                            std::chrono::hours(1), [](double) {}};
    helper::RankService ranks{[](std::shared_ptr<helper::HeldRankings>) { return std::make_unique<NoRanking>(); },
                              fans, fuzz::scratch() / "state", std::chrono::hours(1)};
    helper::Services services{fans, ranks, smart, root.string()};

    Machine() {
        const fs::path chip = root / "sys/class/hwmon/hwmon0";
        fs::create_directories(chip);
        fs::create_directories(root / "sys/class/nvme/nvme0");
        fs::create_directories(root / "sys/class/scsi_generic/sg0/device");
        fuzz::put(root / "sys/class/scsi_generic/sg0/device/type", "13\n");
        for (const char* file : {"name", "fan1_input", "fan1_max", "pwm1", "pwm1_enable"}) fuzz::put(chip / file, "1\n");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Machine machine;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const fs::path held = [] {
        const fs::path folder = fuzz::scratch() / "held";
        fs::create_directories(folder);
        return folder;
    }();
    fuzz::put(held / "held-rankings.json", text);
    (void)helper::HeldRankings(held).names();
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const auto request = Json::parse(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!request || !request->is_object()) continue;
        if (const auto reply = helper::answer(*request, machine.services, 65534)) (void)Json::write(*reply);
    }
    return 0;
}
