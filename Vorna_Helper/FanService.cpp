// FanService: the fan queue, the held record around each engine call, and the lapse watch.
#include "Vorna_Helper/FanService.h"

#include "VornaCore/helper/FanHelperIDs.h"
#include "VornaCore/sampling/SysfsSMCTransport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <iostream>

namespace vorna::helper {

namespace {

/// The holder of fans an earlier run left: no caller has this uid.
constexpr uid_t fanServiceNobody = static_cast<uid_t>(-1);

}  // namespace

// Puts the calls that touch the fans on one serial queue and blocks each caller until its turn is
// done. The engine is opened on first need and then kept. A successful manual call enters the fan
// in held_, which outlives the process, and in holders_, which does not; a successful return to
// automatic clears both. The watch's thread queues giveBackOf for a holder gone silent. Work
// already on the queue calls engine, giveBackHeld and giveBackOf directly, since onQueue from
// there would wait for itself.
FanService::FanService(Opener open, std::filesystem::path stateFolder, std::chrono::milliseconds lapse,
                       FanEngine::Sleep sleep)
    : open_(std::move(open)),
      sleep_(std::move(sleep)),
      held_(std::make_shared<HeldFans>(std::move(stateFolder))),
      watch_(lapse, [this](uid_t holder) { onQueue([this, holder] { giveBackOf(holder); }); }) {
    // An earlier run that died may have left fans in manual mode; what cannot go back now is tried again after a
    // lapse.
    if (!held_->fans().empty()) {
        onQueue([this] { giveBackHeld(); });
        if (!held_->fans().empty()) watch_.touch(fanServiceNobody);
    }
}

// Members go in reverse order, so watch_ joins its thread while queue_ and the engine still exist
// for a lapse under way.
FanService::~FanService() = default;

template <class Work>
auto FanService::onQueue(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    // A packaged_task can only be moved; the shared pointer makes the submitted lambda copyable.
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    queue_.submit([shared] { (*shared)(); });
    // Rethrows here what the work threw. The wait also keeps alive the locals that setFan's lambda
    // captures by reference.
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

FanEngine::Outcome FanService::setFan(uid_t holder, int fan, bool manual, double rpm) {
    watch_.touch(holder);
    auto outcome = onQueue([&]() -> FanEngine::Outcome {
        auto* fanEngine = engine();
        if (!fanEngine) return {false, "no fan " + std::to_string(fan)};
        if (!manual) {
            auto given = fanEngine->setAuto(fan);
            // A fan that refused automatic mode stays on record, so a later give-back can still
            // try it.
            if (given.first) {
                held_->release(fan);
                holders_.erase(fan);
            }
            return given;
        }
        auto taken = fanEngine->setManual(fan, rpm);
        if (taken.first) {
            held_->hold(fan);
            // The last taker owns the fan: after uid 1000 and then uid 1001 set fan 0, a lapse of
            // 1000 leaves it alone.
            holders_[fan] = holder;
        }
        return taken;
    });
    // The work may have waited for its turn or slept between tries, so the span counts anew from
    // here.
    watch_.touch(holder);
    return outcome;
}

bool FanService::resetAll(uid_t holder) {
    watch_.touch(holder);
    return onQueue([this, holder] {
        auto* fanEngine = engine();
        if (!fanEngine) return true;
        // Another holder's fans are not this caller's to reset.
        const bool shared = std::any_of(holders_.begin(), holders_.end(),
                                        [holder](const auto& held) { return held.second != holder; });
        if (shared) return giveBackOf(holder);
        const bool all = fanEngine->resetAll();
        // Reads the fans again after the reset and clears only those no longer manual, so a
        // partial failure keeps the rest on record.
        for (const auto& fan : fanEngine->fans()) {
            if (fan.manual) continue;
            held_->release(fan.id);
            holders_.erase(fan.id);
        }
        return all;
    });
}

void FanService::heartbeat(uid_t holder) { watch_.touch(holder); }

void FanService::giveBack() {
    onQueue([this] { giveBackHeld(); });
}

void FanService::serially(const std::function<void()>& work) { onQueue(work); }

void FanService::giveBackHeld() {
    // A copy of the list, so the releases below can change the record while the loop runs.
    const auto fans = held_->fans();
    if (fans.empty()) return;
    auto* fanEngine = engine();
    if (!fanEngine) return;
    for (const int fan : fans) {
        if (!fanEngine->setAuto(fan).first) continue;
        held_->release(fan);
        holders_.erase(fan);
    }
}

bool FanService::giveBackOf(uid_t holder) {
    auto* fanEngine = engine();
    if (!fanEngine) return true;
    bool all = true;
    for (const int fan : held_->fans()) {
        const auto found = holders_.find(fan);
        // A recorded fan without an entry in holders_ goes back with whichever holder comes first:
        // with fan 0 held by 1000, fan 1 by 1001 and fan 2 by none, giveBackOf(1000) returns 0 and
        // 2.
        if (found != holders_.end() && found->second != holder) continue;
        if (!fanEngine->setAuto(fan).first) {
            all = false;
            continue;
        }
        held_->release(fan);
        if (found != holders_.end()) holders_.erase(found);
    }
    return all;
}

FanService::Opener FanService::machine(std::string root, std::string fanConfig) {
    return [root = std::move(root), fanConfig = std::move(fanConfig)](
               std::shared_ptr<HeldFans> held) -> std::optional<Controller> {
        // applesmc is preferred; hwmon is tried only when that gives no transport, and only it
        // receives the held record.
        if (auto transport = SysfsSMC::appleSMC(root, true)) return Controller{SMC(std::move(transport)), "applesmc"};
        if (auto transport = SysfsSMC::hwmon(root, true, std::move(held), fanConfig)) {
            return Controller{SMC(std::move(transport)), "hwmon"};
        }
        return std::nullopt;
    };
}

}  // namespace vorna::helper
