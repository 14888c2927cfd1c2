// FanService: the fan queue, the held record around each engine call, and the lapse watch.
#include "Vorna_Helper/FanService.h"

#include "VornaCore/helper/FanHelperIDs.h"
#include "VornaCore/sampling/SysfsSMCTransport.h"

#include <nlohmann/json.hpp>

#include <future>
#include <iostream>

namespace vorna::helper {

FanService::FanService(Opener open, std::filesystem::path stateFolder, std::chrono::milliseconds lapse,
                       FanEngine::Sleep sleep)
    : open_(std::move(open)),
      sleep_(std::move(sleep)),
      held_(std::make_shared<HeldFans>(std::move(stateFolder))),
      watch_(lapse, [this] {
          if (!held_->fans().empty()) giveBack();
      }) {
    // An earlier run that died may have left fans in manual mode.
    if (!held_->fans().empty()) onQueue([this] { giveBackHeld(); });
}

FanService::~FanService() = default;

template <class Work>
auto FanService::onQueue(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    queue_.submit([shared] { (*shared)(); });
    return result.get();
}

FanEngine* FanService::engine() {
    if (!engine_) {
        if (auto controller = open_(held_)) {
            engine_.emplace(std::move(controller->smc), sleep_);
            // The service's journal keeps what the engine did.
            engine_->log = [](const std::string& line) { std::cerr << line << std::endl; };
            transport_ = std::move(controller->transport);
        }
    }
    return engine_ ? &*engine_ : nullptr;
}

nlohmann::json FanService::status() {
    return onQueue([this] {
        auto fans = nlohmann::json::array();
        nlohmann::json transport = nullptr;
        if (auto* fanEngine = engine()) {
            for (const auto& fan : fanEngine->fans()) fans.push_back(fan.toJson());
            transport = transport_;
        }
        return nlohmann::json{{"version", FanHelperIDs::version}, {"fans", fans}, {"transport", transport},
                              {"held", held_->fans()}};
    });
}

FanEngine::Outcome FanService::setFan(int fan, bool manual, double rpm) {
    watch_.touch();
    auto outcome = onQueue([&]() -> FanEngine::Outcome {
        auto* fanEngine = engine();
        if (!fanEngine) return {false, "no fan " + std::to_string(fan)};
        if (!manual) {
            auto given = fanEngine->setAuto(fan);
            if (given.first) held_->release(fan);
            return given;
        }
        auto taken = fanEngine->setManual(fan, rpm);
        if (taken.first) held_->hold(fan);
        return taken;
    });
    watch_.touch();
    return outcome;
}

bool FanService::resetAll() {
    watch_.touch();
    return onQueue([this] {
        auto* fanEngine = engine();
        if (!fanEngine) return true;
        const bool all = fanEngine->resetAll();
        for (const auto& fan : fanEngine->fans()) {
            if (!fan.manual) held_->release(fan.id);
        }
        return all;
    });
}

void FanService::heartbeat() { watch_.touch(); }

void FanService::giveBack() {
    onQueue([this] { giveBackHeld(); });
}

void FanService::serially(const std::function<void()>& work) { onQueue(work); }

void FanService::giveBackHeld() {
    const auto fans = held_->fans();
    if (fans.empty()) return;
    auto* fanEngine = engine();
    if (!fanEngine) return;
    for (const int fan : fans) {
        if (fanEngine->setAuto(fan).first) held_->release(fan);
    }
}

FanService::Opener FanService::machine(std::string root, std::string fanConfig) {
    return [root = std::move(root), fanConfig = std::move(fanConfig)](
               std::shared_ptr<HeldFans> held) -> std::optional<Controller> {
        if (auto transport = SysfsSMC::appleSMC(root, true)) return Controller{SMC(std::move(transport)), "applesmc"};
        if (auto transport = SysfsSMC::hwmon(root, true, std::move(held), fanConfig)) {
            return Controller{SMC(std::move(transport)), "hwmon"};
        }
        return std::nullopt;
    };
}

}  // namespace vorna::helper
