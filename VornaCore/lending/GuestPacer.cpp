// GuestPacer: the steps of pausing and giving back, and the pacer's JSON form.
#include "VornaCore/lending/GuestPacer.h"

#include "VornaCore/base/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorna {
namespace {

using Reason = GuestPacer::PauseReason;

// Decides, one `step` at a time, whether a lent job goes on, pauses, resumes or is given back. A
// step takes a snapshot of the machine and the time from its caller, tests first what ends the
// lending at once, and then moves `mode_` between running and paused. Pause counts, finished heat
// spans and paused seconds build up across steps and limit later decisions. The returned action is
// left to the caller to carry out, and no action means the job stays as it is, even where the
// reason for its pause has changed. The JSON functions save and restore this state, so a decoded
// pacer can go on in the middle of a pause.
constexpr Json::CaseNames<Reason, 2> pauseReasonNames{{{Reason::owner, "owner"}, {Reason::heat, "heat"}}};

constexpr std::string_view ownerIsBack = "the owner is back";

Error pacerKeyError(std::string_view record, std::string_view key) {
    return Error{std::string(record) + ": \"" + std::string(key) + "\" is missing or holds a value of the wrong type"};
}

/// The first condition that ends a lending at once, whatever the pacer's state.
std::optional<std::string_view> immediateGiveBack(const LendInputs& inputs) {
    // The order picks the text when several conditions hold: a closed lid on battery reports the
    // lid.
    if (!inputs.lidOpen) return "the lid was closed";
    if (!inputs.onAC) return "on battery";
    if (inputs.displayAssertion) return "a call or a video";
    if (inputs.memoryPressure == MemoryPressureLevel::critical) return "memory critical";
    if (inputs.ownQueueBusy) return "this machine's own AI work";
    // Only `critical` ends the lending here; `step` answers `serious` with a heat pause.
    if (inputs.thermal == Thermal::critical) return "too hot";
    return std::nullopt;
}

/// Whole minutes of `seconds`, fraction dropped, held to what a 64-bit count can say (limits far beyond any
/// real one, or not a number, would make the conversion undefined).
std::int64_t wholeMinutes(double seconds) {
    // Truncation goes towards zero: 119 seconds give 1 minute, -119 give -1.
    const double minutes = std::trunc(seconds / 60.0);
    // Comparisons with NaN are false, so it would pass both range tests below and reach the cast.
    if (std::isnan(minutes)) return 0;
    constexpr double beyond = 9223372036854775808.0;  // 2^63, exact as a double
    // 2^63 is one more than the largest 64-bit value, hence `>=` here; -2^63 can still be
    // represented, hence the plain `<` in the next test.
    if (minutes >= beyond) return std::numeric_limits<std::int64_t>::max();
    if (minutes < -beyond) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(minutes);
}

/// The start of a pause the owner began: their last input, `idle` seconds ago, never after `now`.
Date ownerSince(const LendInputs& inputs, Date now) { return now - std::max(0.0, inputs.idleSeconds); }

}  // namespace

const GuestPacer::Limits GuestPacer::standard{};

std::string_view rawValue(GuestPacer::PauseReason reason) { return Json::caseName(reason, pauseReasonNames); }
std::optional<GuestPacer::PauseReason> pauseReasonFromRawValue(std::string_view text) {
    return Json::caseNamed(text, pauseReasonNames);
}

// Only the field that belongs to the kind is compared, so two pauses with the same reason are
// equal whatever their `text` holds.
bool GuestPacer::Action::operator==(const Action& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::pause: return reason == other.reason;
        case Kind::giveBack: return text == other.text;
        case Kind::resume: return true;
    }
    return false;
}

std::optional<GuestPacer::PauseReason> GuestPacer::pauseReason() const {
    if (!mode_.pause) return std::nullopt;
    return mode_.pause->reason;
}

// Adds the pause still going on to the finished ones: 100 seconds done and a pause begun 40
// seconds ago give 140. A clock set back to before the pause began adds 0 instead of lowering the
// total.
double GuestPacer::pausedSeconds(Date now) const {
    if (!mode_.pause) return pausedDone_;
    return pausedDone_ + std::max(0.0, now - mode_.pause->since);
}

// A locked screen counts as away even right after an input; with the screen unlocked, 59 idle
// seconds mean here and 60 mean away.
bool GuestPacer::ownerHere(const LendInputs& inputs) { return inputs.idleSeconds < 60.0 && !inputs.screenLocked; }

// Books the current pause before `mode_` is overwritten. Code that switches from one pause
// straight to another must call this first, or the seconds of the earlier pause, and its heat
// span, are lost. While running it changes nothing.
void GuestPacer::endPause(Date now) {
    if (mode_.pause) {
        pausedDone_ += std::max(0.0, now - mode_.pause->since);
        if (mode_.pause->reason == PauseReason::heat) heatPauses_.push_back({mode_.pause->since, now});
    }
    mode_ = Mode::running();
}

// Sums the finished heat pauses, each clipped to the part inside the window that ends at `now`.
// With a window of 3600 and `now` at 10000, a span from 6000 to 7000 counts 600 seconds, from 6400
// on. A heat pause still going on is not included, so `endPause` has to come before this call if
// it should count.
double GuestPacer::heatSeconds(Date now) const {
    const Date windowStart = now - limits.heatWindow;
    double total = 0;
    for (const auto& span : heatPauses_) total += std::max(0.0, span.end - std::max(span.start, windowStart));
    return total;
}

// Ends an owner pause. If the machine is hot by then, a heat pause takes over at once and no
// action is returned, because the job is already stopped and must stay so.
std::optional<GuestPacer::Action> GuestPacer::ownerLeft(const LendInputs& inputs, Date now) {
    endPause(now);
    if (inputs.thermal >= Thermal::serious) {
        ++heatPauseCount_;
        mode_ = Mode::paused(PauseReason::heat, now);
        return std::nullopt;
    }
    return Action::resume();
}

// Call it with times that move forward. `pausedBytes` matters only while the job is paused.
std::optional<GuestPacer::Action> GuestPacer::step(const LendInputs& inputs, std::uint64_t pausedBytes, Date now) {
    // Dropping spans that ended before the window keeps the list from growing without end; they
    // would add 0 to `heatSeconds` anyway.
    std::erase_if(heatPauses_, [&](const Span& span) { return now - span.end > limits.heatWindow; });
    // This return comes before any change of mode, so a paused pacer remains paused after it.
    if (const auto reason = immediateGiveBack(inputs)) return Action::giveBack(std::string(*reason));

    const bool ownerIsHere = ownerHere(inputs);
    if (!mode_.pause) {
        // The owner is tested before the heat, so a hot machine with its owner present gets an
        // owner pause.
        if (ownerIsHere) {
            // Tested before the count goes up: with a limit of 3, three returns of the owner pause
            // the job and the fourth gives it back. Owner pauses that replace a heat pause use up
            // the same allowance.
            if (ownerPauses_ >= limits.maxOwnerPauses) return Action::giveBack(std::string(ownerIsBack));
            ++ownerPauses_;
            // The pause is dated back to the owner's last input, so with 5 idle seconds it is
            // already 5 seconds old. The `shortTouch` test below relies on that start.
            mode_ = Mode::paused(PauseReason::owner, ownerSince(inputs, now));
            return Action::pauseFor(PauseReason::owner);
        }
        // Only `serious` can arrive here, since `critical` has already returned above.
        if (inputs.thermal >= Thermal::serious) {
            ++heatPauseCount_;
            mode_ = Mode::paused(PauseReason::heat, now);
            return Action::pauseFor(PauseReason::heat);
        }
        return std::nullopt;
    }

    const double pausedFor = now - mode_.pause->since;
    // A paused job still occupies memory, so `warning` is enough here, while a running job is
    // given back only at `critical`.
    if (inputs.memoryPressure >= MemoryPressureLevel::warning) {
        return Action::giveBack("memory pressure while paused");
    }
    // Holding exactly the limit is still allowed. The shift divides by 1048576 and drops the
    // fraction, so 1600000000 bytes read as 1525 MB.
    if (pausedBytes > limits.pausedBytes) {
        return Action::giveBack("the paused job holds " + std::to_string(pausedBytes >> 20) + " MB");
    }

    if (mode_.pause->reason == PauseReason::heat) {
        // The heat pause becomes an owner pause. `endPause` books the heat span first, and no
        // action is returned because the job stays stopped throughout.
        if (ownerIsHere) {
            if (ownerPauses_ >= limits.maxOwnerPauses) return Action::giveBack(std::string(ownerIsBack));
            endPause(now);
            ++ownerPauses_;
            mode_ = Mode::paused(PauseReason::owner, ownerSince(inputs, now));
            return std::nullopt;
        }
        // Tested before the cooling below, so a pause that has lasted `longestCool` ends in giving
        // back even if this step finds the machine cool.
        if (pausedFor >= limits.longestCool) {
            return Action::giveBack("too hot for " + std::to_string(wholeMinutes(limits.longestCool)) + " min");
        }
        // `nominal` resumes at once, `fair` only after `coolAtLeast` seconds, which keeps the job
        // from switching on and off around the threshold; `serious` goes on waiting.
        if (inputs.thermal == Thermal::nominal || (inputs.thermal == Thermal::fair && pausedFor >= limits.coolAtLeast)) {
            endPause(now);
            // The pause just ended is already booked and counts too. With a share of 0.5 and a
            // window of 3600, more than 1800 seconds of heat pauses give the job back.
            if (heatSeconds(now) > limits.heatShare * limits.heatWindow) return Action::giveBack("too hot too often");
            return Action::resume();
        }
        return std::nullopt;
    }

    // Locking the screen is a clear sign of leaving, so it needs no quiet time and goes before the
    // test for continued work.
    if (inputs.screenLocked) return ownerLeft(inputs, now);
    // The owner's latest input came more than `shortTouch` after the pause began: they kept working.
    if (pausedFor - inputs.idleSeconds > limits.shortTouch) return Action::giveBack(std::string(ownerIsBack));
    // Past the test above, the owner's last input fell within `shortTouch` of the start, so only
    // silence is awaited. A pause of 100 seconds with 95 idle had its last input 5 seconds in, and
    // ends here if `quietToResume` is 90.
    if (inputs.idleSeconds >= limits.quietToResume) return ownerLeft(inputs, now);
    // At this point the pause is shorter than `shortTouch` plus `quietToResume`, so this limit
    // takes effect only when it is set below that sum.
    if (pausedFor >= limits.ownerGrace) return Action::giveBack(std::string(ownerIsBack));
    return std::nullopt;
}

// ---- JSON ----

nlohmann::json GuestPacer::Limits::toJson() const {
    return {{"shortTouch", Json::number(shortTouch)},
            {"quietToResume", Json::number(quietToResume)},
            {"ownerGrace", Json::number(ownerGrace)},
            {"maxOwnerPauses", maxOwnerPauses},
            {"coolAtLeast", Json::number(coolAtLeast)},
            {"longestCool", Json::number(longestCool)},
            {"heatShare", Json::number(heatShare)},
            {"heatWindow", Json::number(heatWindow)},
            {"pausedBytes", pausedBytes}};
}

Result<GuestPacer::Limits> GuestPacer::Limits::fromJson(const nlohmann::json& json) {
    constexpr std::string_view record = "pacer limits";
    if (!json.is_object()) return Error{std::string(record) + ": not an object"};
    Limits limits;
    // Pairs each key with the member it fills, so one loop reads all the floating-point limits;
    // `heatShare` is a fraction of the window, not a number of seconds.
    const std::pair<const char*, double Limits::*> seconds[] = {
        {"shortTouch", &Limits::shortTouch},   {"quietToResume", &Limits::quietToResume},
        {"ownerGrace", &Limits::ownerGrace},   {"coolAtLeast", &Limits::coolAtLeast},
        {"longestCool", &Limits::longestCool}, {"heatShare", &Limits::heatShare},
        {"heatWindow", &Limits::heatWindow}};
    for (const auto& [key, field] : seconds) {
        const auto value = Json::get<double>(json, key);
        // A missing key refuses the whole record instead of leaving the default in place.
        if (!value) return pacerKeyError(record, key);
        limits.*field = *value;
    }
    const auto pauses = Json::get<std::int64_t>(json, "maxOwnerPauses");
    if (!pauses) return pacerKeyError(record, "maxOwnerPauses");
    limits.maxOwnerPauses = *pauses;
    const auto bytes = Json::get<std::uint64_t>(json, "pausedBytes");
    if (!bytes) return pacerKeyError(record, "pausedBytes");
    limits.pausedBytes = *bytes;
    return limits;
}

nlohmann::json GuestPacer::Mode::toJson(Json::DateForm form) const {
    if (!pause) return Json::encodeCase("running");
    // The reason travels as the case's payload and the start as a named field beside it;
    // `fromJson` reads them back from the same places.
    return Json::encodeCase("paused", {{std::string(Json::payloadKey), rawValue(pause->reason)},
                                       {"since", Json::encodeDate(pause->since, form)}});
}

Result<GuestPacer::Mode> GuestPacer::Mode::fromJson(const nlohmann::json& json, Json::DateForm form) {
    if (!json.is_object()) return Error{"pacer mode: not an object"};
    // The single key is the name of the case, so a second one would leave the mode ambiguous.
    if (json.size() != 1) return Error{"Invalid number of keys found, expected one."};
    const auto found = Json::decodeCase(json);
    if (!found) return Error{"pacer mode: the case holds no object"};
    if (found->name == "running") return running();
    if (found->name != "paused") return Error{"pacer mode: no case named \"" + found->name + "\""};
    const auto reasonText = found->value<std::string>();
    if (!reasonText) return pacerKeyError("pacer mode", Json::payloadKey);
    const auto reason = pauseReasonFromRawValue(*reasonText);
    if (!reason) return Error{"pacer mode: \"" + *reasonText + "\" is no pause reason"};
    const auto since = Json::getDate(found->fields, "since", form);
    if (!since) return pacerKeyError("pacer mode", "since");
    return paused(*reason, *since);
}

nlohmann::json GuestPacer::Span::toJson(Json::DateForm form) const {
    return {{"start", Json::encodeDate(start, form)}, {"end", Json::encodeDate(end, form)}};
}

Result<GuestPacer::Span> GuestPacer::Span::fromJson(const nlohmann::json& json, Json::DateForm form) {
    const auto start = Json::getDate(json, "start", form);
    if (!start) return pacerKeyError("heat span", "start");
    const auto end = Json::getDate(json, "end", form);
    if (!end) return pacerKeyError("heat span", "end");
    // The order of the dates is not checked; `heatSeconds` counts a span that ends before it
    // starts as 0.
    return Span{*start, *end};
}

// `form` applies to the mode and to every span, and `fromJson` must be given the same one to read
// the dates back.
nlohmann::json GuestPacer::toJson(Json::DateForm form) const {
    auto spans = nlohmann::json::array();
    for (const auto& span : heatPauses_) spans.push_back(span.toJson(form));
    return {{"limits", limits.toJson()},         {"mode", mode_.toJson(form)},   {"ownerPauses", ownerPauses_},
            {"heatPauseCount", heatPauseCount_}, {"heatPauses", std::move(spans)}, {"pausedDone", Json::number(pausedDone_)}};
}

Result<GuestPacer> GuestPacer::fromJson(const nlohmann::json& json, Json::DateForm form) {
    constexpr std::string_view record = "guest pacer";
    if (!json.is_object()) return Error{std::string(record) + ": not an object"};
    const auto limitsJson = json.find("limits");
    if (limitsJson == json.end()) return pacerKeyError(record, "limits");
    auto limits = Limits::fromJson(*limitsJson);
    if (!limits) return limits.error();
    const auto modeJson = json.find("mode");
    if (modeJson == json.end()) return pacerKeyError(record, "mode");
    auto mode = Mode::fromJson(*modeJson, form);
    if (!mode) return mode.error();
    const auto ownerPauses = Json::get<std::int64_t>(json, "ownerPauses");
    if (!ownerPauses) return pacerKeyError(record, "ownerPauses");
    const auto heatPauseCount = Json::get<std::int64_t>(json, "heatPauseCount");
    if (!heatPauseCount) return pacerKeyError(record, "heatPauseCount");
    const auto pausedDone = Json::get<double>(json, "pausedDone");
    if (!pausedDone) return pacerKeyError(record, "pausedDone");
    const auto spansJson = json.find("heatPauses");
    if (spansJson == json.end() || !spansJson->is_array()) return pacerKeyError(record, "heatPauses");

    GuestPacer pacer(*limits);
    for (const auto& each : *spansJson) {
        auto span = Span::fromJson(each, form);
        // One bad span refuses the whole pacer, since a shortened list would understate the recent
        // heat.
        if (!span) return span.error();
        pacer.heatPauses_.push_back(*span);
    }
    // The state is set directly and not through `step`, so restoring counts no pause and books no
    // time; a pause that was going on continues from its saved start.
    pacer.mode_ = *mode;
    pacer.ownerPauses_ = *ownerPauses;
    pacer.heatPauseCount_ = *heatPauseCount;
    pacer.pausedDone_ = *pausedDone;
    return pacer;
}

}  // namespace vorna
