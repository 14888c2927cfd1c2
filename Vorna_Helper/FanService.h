// FanService: the helper's fan calls, one at a time on one queue, and the giving back of the fans it holds.
#pragma once

#include "VornaCore/base/Executor.h"
#include "VornaCore/fans/FanEngine.h"
#include "Vorna_Helper/HeldFans.h"
#include "Vorna_Helper/LapseWatch.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorna::helper {

/// The engine is not re-entrant, so every use of it (the status's fan reading included) runs on one serial
/// queue; the callers wait for their turn. The group's members share the machine's fans: any of them may set
/// any fan, and a fan taken into manual mode is held by the caller (its uid) that took it last, until given
/// back: by a call, after `lapse` without a heartbeat or fan call of its holder (whoever else calls), by the
/// holder's `resetAll`, by `giveBack` (the stop signals), and at construction when an earlier run left some
/// held.
class FanService {
public:
    /// The controller the engine drives and the name of its transport ("applesmc", "hwmon").
    struct Controller {
        SMC smc;
        std::string transport;
    };
    /// Opens the machine's controller, writable, with `held` as the hwmon transport's memory; absent when
    /// there is none. Tried again at each call until one opens.
    using Opener = std::function<std::optional<Controller>(std::shared_ptr<HeldFans> held)>;

    /// `sleep` is the engine's wait between tries of a write the controller has not taken yet (empty: a real
    /// sleep).
    FanService(Opener open, std::filesystem::path stateFolder, std::chrono::milliseconds lapse,
               FanEngine::Sleep sleep = {});
    ~FanService();
    FanService(const FanService&) = delete;
    FanService& operator=(const FanService&) = delete;

    /// "version", "fans", "transport" (null without a controller) and "held".
    nlohmann::json status();
    /// `manual` at `rpm` (finite), else automatic; `holder` holds the fan after a manual call.
    FanEngine::Outcome setFan(uid_t holder, int fan, bool manual, double rpm);
    /// Gives back the fans `holder` holds; when no other holder holds any, every fan, as the engine's reset
    /// does. True when every fan it gave back went.
    bool resetAll(uid_t holder);
    void heartbeat(uid_t holder);
    /// Gives every held fan back now.
    void giveBack();
    /// Runs `work` on the fan queue and waits for it: the helper's other calls that act on the machine take
    /// their turn there too.
    void serially(const std::function<void()>& work);

    /// The machine's own controller below `root` (`fanConfig` as for `SysfsSMC::hwmon`).
    static Opener machine(std::string root, std::string fanConfig);

private:
    /// Runs `work` on the fan queue and waits for it.
    template <class Work>
    auto onQueue(Work work) -> decltype(work());
    /// On the fan queue: the engine, opened when it is not yet.
    FanEngine* engine();
    void giveBackHeld();
    /// On the fan queue: gives back the fans `holder` holds and those held by no one here (left by an earlier
    /// run); true when all went.
    bool giveBackOf(uid_t holder);

    Opener open_;
    FanEngine::Sleep sleep_;
    std::shared_ptr<HeldFans> held_;
    std::optional<FanEngine> engine_;
    std::string transport_;
    std::map<int, uid_t> holders_;  ///< by fan; on the fan queue

    Executor::SerialQueue queue_{"helper.fans"};
    LapseWatch watch_;
};

}  // namespace vorna::helper
