// GuestPacer: step by step, whether a guest job keeps running, is paused for the owner or for heat, resumes,
// or gives the machine back.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/lending/LendRule.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Json {
enum class DateForm;
}

namespace vorna {

/// A value its caller keeps between steps, steps one call at a time and whose actions it carries out; it holds
/// no lock and does no input or output. After a give-back it answers further steps by the same rules.
class GuestPacer {
public:
    /// Thresholds of `step`, in seconds unless said otherwise.
    struct Limits {
        double shortTouch = 15;     ///< how long the owner may work during an owner pause
        double quietToResume = 60;  ///< owner idle time that ends an owner pause
        double ownerGrace = 120;    ///< longest owner pause
        std::int64_t maxOwnerPauses = 3;
        double coolAtLeast = 180;   ///< shortest heat pause once the heat has only fallen to fair
        double longestCool = 600;   ///< longest heat pause
        double heatShare = 0.5;     ///< share of the heat window heat pauses may take
        double heatWindow = 1800;
        std::uint64_t pausedBytes = 4294967296;  ///< most memory a paused job may hold

        nlohmann::json toJson() const;
        static Result<Limits> fromJson(const nlohmann::json& json);
        bool operator==(const Limits&) const = default;
    };
    /// The defaults above.
    static const Limits standard;

    enum class PauseReason { owner, heat };

    struct Pause {
        PauseReason reason = PauseReason::owner;
        Date since;
        bool operator==(const Pause&) const = default;
    };

    /// Running, or paused with a reason since a moment. JSON: {"running":{}} or
    /// {"paused":{"_0":"owner"|"heat","since":date}}.
    struct Mode {
        std::optional<Pause> pause;  ///< absent while running

        static Mode running() { return {}; }
        static Mode paused(PauseReason reason, Date since) { return {Pause{reason, since}}; }

        nlohmann::json toJson(Json::DateForm form) const;
        /// Fails with "Invalid number of keys found, expected one." for an object without exactly one key.
        static Result<Mode> fromJson(const nlohmann::json& json, Json::DateForm form);
        bool operator==(const Mode&) const = default;
    };

    /// What the caller is to do: pause the job, give the machine back (with a reason for people), or resume.
    struct Action {
        enum class Kind { pause, giveBack, resume };
        Kind kind = Kind::resume;
        PauseReason reason = PauseReason::owner;  ///< of `pause` only
        std::string text;                         ///< of `giveBack` only

        static Action pauseFor(PauseReason reason) { return {Kind::pause, reason, {}}; }
        static Action giveBack(std::string text) { return {Kind::giveBack, PauseReason::owner, std::move(text)}; }
        static Action resume() { return {}; }
        /// Equal when of the same case with equal payloads.
        bool operator==(const Action& other) const;
    };

    /// One finished heat pause.
    struct Span {
        Date start;
        Date end;
        nlohmann::json toJson(Json::DateForm form) const;
        static Result<Span> fromJson(const nlohmann::json& json, Json::DateForm form);
        bool operator==(const Span&) const = default;
    };

    explicit GuestPacer(Limits chosen = standard) : limits(chosen) {}

    Limits limits;  ///< may be replaced between steps

    const Mode& mode() const { return mode_; }
    std::int64_t ownerPauses() const { return ownerPauses_; }
    std::int64_t heatPauseCount() const { return heatPauseCount_; }
    /// Finished heat pauses that end within the heat window of the last step, oldest first.
    const std::vector<Span>& heatPauses() const { return heatPauses_; }
    bool isPaused() const { return mode_.pause.has_value(); }
    std::optional<PauseReason> pauseReason() const;
    std::int64_t pauses() const { return ownerPauses_ + heatPauseCount_; }
    /// Every finished pause, plus the current one up to `now` (none when it begins after `now`).
    double pausedSeconds(Date now) const;

    /// The owner is at the machine: idle under 60 s (fixed, not `quietToResume`) with the screen unlocked.
    static bool ownerHere(const LendInputs& inputs);

    /// One step at `now` with the memory the paused job holds; the action to carry out, if any. A comparison
    /// with a value that is not a number is false.
    std::optional<Action> step(const LendInputs& inputs, std::uint64_t pausedBytes, Date now);

    /// "limits", "mode", "ownerPauses", "heatPauseCount", "heatPauses", "pausedDone"; moments in `form`.
    nlohmann::json toJson(Json::DateForm form) const;
    /// Every key is required.
    static Result<GuestPacer> fromJson(const nlohmann::json& json, Json::DateForm form);

    bool operator==(const GuestPacer&) const = default;

private:
    Mode mode_;
    std::int64_t ownerPauses_ = 0;
    std::int64_t heatPauseCount_ = 0;
    std::vector<Span> heatPauses_;
    double pausedDone_ = 0;

    void endPause(Date now);
    double heatSeconds(Date now) const;
    /// Ends the current pause; a hot machine goes on paused for heat (no action), else the job resumes.
    std::optional<Action> ownerLeft(const LendInputs& inputs, Date now);
};

std::string_view rawValue(GuestPacer::PauseReason reason);
std::optional<GuestPacer::PauseReason> pauseReasonFromRawValue(std::string_view text);

}  // namespace vorna
