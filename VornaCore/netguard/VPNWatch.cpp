// VPNWatch: the update that follows sessions and dates and explains each drop; the drop record's JSON form.
#include "VornaCore/netguard/VPNWatch.h"

#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace vorna {
namespace {

// Writing and reading share this table. A changed name makes records already stored under the old
// one fail to decode, and one such record empties the whole list in VPNDrops::read.
constexpr Json::CaseNames<VPNDrop::Cause, 4> causeNames{{
    {VPNDrop::Cause::sleep, "sleep"},
    {VPNDrop::Cause::network, "network"},
    {VPNDrop::Cause::quiet, "quiet"},
    {VPNDrop::Cause::unknown, "unknown"},
}};

/// The bytes one direction moved: the step of the low 32 bits, which absorbs a 32-bit wrap; a step too
/// large to be traffic is a reset.
std::uint64_t moved(std::uint64_t now, std::uint64_t before) {
    // Unsigned subtraction wraps: from 4294967000 to 200 gives 496, the true step. A counter that
    // restarts, say from 5000000 to 1000, gives 4289968296, which is above largestStep and so
    // counts as 0.
    const auto step = static_cast<std::uint32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(before));
    return step > VPNWatch::largestStep ? 0 : step;
}

/// A number the way the drop's identity writes it: the shortest text that reads back, with ".0" when whole.
std::string numberText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Infinity and not-a-number hold neither "." nor "e", so the finite test keeps ".0" off them.
    // A whole 787305600 becomes "787305600.0", while a text with an exponent stays as it is.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

/// Whole seconds of a duration as people read them: a hand-edited list may hold any number, so what lies
/// beyond the 64-bit range stands at its end, and a negative or not-a-number duration at 0.
std::int64_t wholeSeconds(double seconds) {
    constexpr double beyond = 9'223'372'036'854'775'808.0;  // 2^63, the first double past the range
    // Written as a negation so that not-a-number, for which every comparison is false, ends here
    // too.
    if (!(seconds > 0)) return 0;
    if (seconds >= beyond) return std::numeric_limits<std::int64_t>::max();
    // The fraction is cut off, not rounded: 7200.9 gives 7200. The two tests above keep the value
    // in range, without which the cast would be undefined.
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

std::string_view caseName(VPNDrop::Cause cause) { return Json::caseName(cause, causeNames); }

std::string VPNDrop::summary() const {
    return "after " + std::to_string(wholeSeconds(lasted)) + " s, " + std::string(caseName(cause)) + ", " +
           std::to_string(recentBytes) + " bytes in its last ten minutes";
}

std::string VPNDrop::id() const { return numberText(date.since2001()) + " " + name; }

nlohmann::json VPNDrop::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["name"] = name;
    json["date"] = Json::encodeDate(date, Json::DateForm::since2001);
    json["lasted"] = lasted;
    json["cause"] = Json::encodeEnum(cause, causeNames);
    json["recentBytes"] = recentBytes;
    json["sameLength"] = sameLength;
    return json;
}

std::optional<VPNDrop> VPNDrop::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto date = Json::getDate(json, "date", Json::DateForm::since2001);
    const auto lasted = Json::get<double>(json, "lasted");
    // The key must be known to exist first, because operator[] on a constant JSON value may not be
    // used with a missing key.
    const auto cause = json.is_object() && json.contains("cause") ? Json::decodeEnum(json["cause"], causeNames)
                                                                   : std::nullopt;
    const auto recentBytes = Json::get<std::uint64_t>(json, "recentBytes");
    const auto sameLength = Json::get<std::int64_t>(json, "sameLength");
    if (!name || !date || !lasted || !cause || !recentBytes || !sameLength) return std::nullopt;
    return VPNDrop{std::move(*name), *date, *lasted, *cause, *recentBytes, *sameLength};
}

// Clearing the earlier wake leaves the new sleep open-ended: until didWake or a long gap sets one,
// update() uses the current time as its end.
void VPNWatch::willSleep(Date at) {
    sleepStarted = at;
    woke.reset();
}

void VPNWatch::didWake(Date at) { woke = at; }

// If the tunnel is still in the next reading, update() starts a new session for it and reports it
// as up.
void VPNWatch::forget(const std::string& name) { sessions.erase(name); }

// Notes sleeps and network changes first, then refreshes the sessions in the reading, then judges
// the missing ones, since the causes rest on the dates set before. New drops are returned but not
// added to `history`.
VPNWatch::Changes VPNWatch::update(const VPNDetect::Reading& reading, const std::vector<VPNDrop>& history, Date now) {
    Changes changes;
    // Looks at 100 and 400 are 300 s apart, so a sleep from 100 to 400 is assumed. An announced
    // start is kept if it is no older than the last look. A clock set back gives a negative gap
    // and passes by.
    if (lastLook && now - *lastLook > sleepGap) {
        if (!sleepStarted || *sleepStarted < *lastLook) sleepStarted = lastLook;
        woke = now;
    }
    lastLook = now;
    // The first reading has nothing to compare with and so is no change. The date is that of the
    // update which noticed it.
    if (underlay && *underlay != reading.underlay) networkChanged = now;
    underlay = reading.underlay;

    std::set<std::string> seen;
    for (const auto& tunnel : reading.tunnels) {
        seen.insert(tunnel.name);
        auto found = sessions.find(tunnel.name);
        if (found == sessions.end()) {
            // Tunnels already there at the first update are followed but not reported as having
            // come up.
            if (started) changes.up.push_back(tunnel.name);
            // The session starts from the present counters, so its first traffic entry is 0 and
            // bytes moved before it was seen are not counted.
            found = sessions.emplace(tunnel.name, Session{tunnel.name, now, {tunnel.inBytes, tunnel.outBytes}, {}, {}})
                        .first;
        }
        Session& session = found->second;
        session.traffic.emplace_back(now, moved(tunnel.inBytes, session.last.first) +
                                              moved(tunnel.outBytes, session.last.second));
        std::erase_if(session.traffic, [now](const auto& entry) { return now - entry.first > trafficWindow; });
        session.last = {tunnel.inBytes, tunnel.outBytes};
        // A tunnel back before its drop was recorded carries on in the same session, with neither
        // a drop nor an "up".
        session.missingSince.reset();
    }
    started = true;

    for (auto it = sessions.begin(); it != sessions.end();) {
        Session& session = it->second;
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        // The first miss is kept through later updates. Missed at 100, 105 and 110, the tunnel
        // waits at 105 (5 s) and drops at 110 (10 s), dated 100.
        const Date missing = session.missingSince.value_or(now);
        session.missingSince = missing;
        if (now - missing < debounce) {
            ++it;
            continue;
        }
        VPNDrop drop;
        drop.name = session.name;
        drop.date = missing;
        for (const auto& entry : session.traffic) drop.recentBytes += entry.second;
        // The sleep must have begun after the session did, or an old sleep could claim a newer
        // session. With a sleep from 1000 to 5000, losses from 940 to 5060 are put down to it.
        const bool bySleep = sleepStarted && *sleepStarted > session.since && missing >= *sleepStarted - sleepWindow &&
                             missing <= woke.value_or(now) + sleepWindow;
        // A loss noticed only after the wake ends the session at the start of the sleep, so the
        // hours asleep do not lengthen it.
        const Date end = bySleep && *sleepStarted < missing ? *sleepStarted : missing;
        drop.lasted = std::max(0.0, end - session.since);
        // The order decides when several causes fit: sleep comes before network, and network
        // before quiet. The distance to the network change is taken both ways, since it may be
        // noticed before or after the loss.
        if (bySleep) {
            drop.cause = VPNDrop::Cause::sleep;
        } else if (reading.underlay.empty() ||
                   (networkChanged && *networkChanged > session.since &&
                    std::fabs(*networkChanged - missing) <= networkWindow)) {
            drop.cause = VPNDrop::Cause::network;
        } else if (drop.lasted >= quietAfter && drop.recentBytes < quietBytes) {
            drop.cause = VPNDrop::Cause::quiet;
        } else {
            drop.cause = VPNDrop::Cause::unknown;
        }
        if (!bySleep) {
            for (const auto& earlier : history) {
                // For a drop after 7200 s, an earlier one of 7000 s counts, while 7600 s is too
                // far off and 1500 s too short.
                if (earlier.name == drop.name && earlier.cause != VPNDrop::Cause::sleep && earlier.lasted > sameOver &&
                    std::fabs(earlier.lasted - drop.lasted) <= sameWithin) {
                    ++drop.sameLength;
                }
            }
        }
        changes.drops.push_back(std::move(drop));
        // With the session gone, the same name in a later reading starts afresh and is reported as
        // up.
        it = sessions.erase(it);
    }
    return changes;
}

}  // namespace vorna
