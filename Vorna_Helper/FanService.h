// FanService: the helper's fan calls, one at a time on one queue, and the giving back of the fans it holds.
#pragma once

#include "VornaCore/base/Executor.h"
#include "VornaCore/fans/FanEngine.h"
#include "Vorna_Helper/HeldFans.h"
#include "Vorna_Helper/LapseWatch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorna::helper {

/// The engine is not re-entrant, so every use of it (the status's fan reading included) runs on one serial
/// queue; the callers wait for their turn. Fans taken into manual mode are held until given back: by a call,
/// after `lapse` without a heartbeat or fan call, by `giveBack` (the stop signals), and at construction when
/// an earlier run left some held.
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
    /// `manual` at `rpm` (finite), else automatic.
    FanEngine::Outcome setFan(int fan, bool manual, double rpm);
    bool resetAll();
    void heartbeat();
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

    Opener open_;
    FanEngine::Sleep sleep_;
    std::shared_ptr<HeldFans> held_;
    std::optional<FanEngine> engine_;
    std::string transport_;

    Executor::SerialQueue queue_{"helper.fans"};
    LapseWatch watch_;
};

}  // namespace vorna::helper
