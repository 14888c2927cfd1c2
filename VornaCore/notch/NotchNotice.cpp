// NotchNotice: the stored names of kinds and groups, each kind's group, the id and the printed form.
#include "VornaCore/notch/NotchNotice.h"

#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

namespace vorna {

namespace {

using NoticeKind = NotchNotice::Kind;
using NoticeGroup = NotchNotice::Group;

// Read in both directions, by `caseName` for output and by `kindNamed` for input, so changing a
// spelling here changes the ids, the printed "kind" and the text accepted back. A new kind needs a
// row here with the count raised, a place in `allKinds` and a case in `group()`.
constexpr Json::CaseNames<NoticeKind, 26> noticeKindNames = {{
    {NoticeKind::jobSilent, "jobSilent"},
    {NoticeKind::simulatorsDown, "simulatorsDown"},
    {NoticeKind::jobFailed, "jobFailed"},
    {NoticeKind::jobLost, "jobLost"},
    {NoticeKind::overloaded, "overloaded"},
    {NoticeKind::aiPaused, "aiPaused"},
    {NoticeKind::aiSlowed, "aiSlowed"},
    {NoticeKind::quitProposal, "quitProposal"},
    {NoticeKind::lowDisk, "lowDisk"},
    {NoticeKind::upsOnBattery, "upsOnBattery"},
    {NoticeKind::batteryLow, "batteryLow"},
    {NoticeKind::deviceLow, "deviceLow"},
    {NoticeKind::diskHealth, "diskHealth"},
    {NoticeKind::hot, "hot"},
    {NoticeKind::update, "update"},
    {NoticeKind::internetDown, "internetDown"},
    {NoticeKind::backupLink, "backupLink"},
    {NoticeKind::guardPaused, "guardPaused"},
    {NoticeKind::vpnDropped, "vpnDropped"},
    {NoticeKind::screenViewed, "screenViewed"},
    {NoticeKind::remoteClaude, "remoteClaude"},
    {NoticeKind::scriptFailed, "scriptFailed"},
    {NoticeKind::buildReady, "buildReady"},
    {NoticeKind::buildFailed, "buildFailed"},
    {NoticeKind::checksFailed, "checksFailed"},
    {NoticeKind::macOverloaded, "macOverloaded"},
}};

constexpr Json::CaseNames<NoticeGroup, 7> noticeGroupNames = {{
    {NoticeGroup::queue, "queue"},
    {NoticeGroup::mac, "mac"},
    {NoticeGroup::network, "network"},
    {NoticeGroup::scripts, "scripts"},
    {NoticeGroup::dev, "dev"},
    {NoticeGroup::github, "github"},
    {NoticeGroup::macs, "macs"},
}};

}  // namespace

std::string_view caseName(NotchNotice::Kind kind) { return Json::caseName(kind, noticeKindNames); }
std::string_view caseName(NotchNotice::Group group) { return Json::caseName(group, noticeGroupNames); }

// Inverse of `caseName` through the same table. This holds only while the names are distinct: if
// two rows shared one, a single lookup could not give back both kinds.
std::optional<NotchNotice::Kind> NotchNotice::kindNamed(std::string_view name) {
    return Json::caseNamed(name, noticeKindNames);
}

// The range is checked on the full 64-bit value before the cast, because `Level` is one byte wide:
// 256 would otherwise narrow to 0 and pass as info.
std::optional<NotchNotice::Level> NotchNotice::levelOf(std::int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Level>(raw);
}

std::optional<NotchNotice::Group> NotchNotice::groupNamed(std::string_view name) {
    return Json::caseNamed(name, noticeGroupNames);
}

// `ref` wins because names can repeat between records: a failed job labelled "build" with ref "42"
// gives "jobFailed:42". Notices made without a ref, such as vpnDropped, are told apart by name.
std::string NotchNotice::id() const {
    std::string id(caseName(kind));
    id += ':';
    id += ref.empty() ? name : ref;
    return id;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// kind added without a group.
NotchNotice::Group NotchNotice::group() const {
    switch (kind) {
    case Kind::jobSilent:
    case Kind::simulatorsDown:
    case Kind::jobFailed:
    case Kind::jobLost: return Group::queue;
    case Kind::overloaded:
    case Kind::aiPaused:
    case Kind::aiSlowed:
    case Kind::quitProposal:
    case Kind::lowDisk:
    case Kind::upsOnBattery:
    case Kind::batteryLow:
    case Kind::deviceLow:
    case Kind::diskHealth:
    case Kind::hot:
    case Kind::update: return Group::mac;
    case Kind::internetDown:
    case Kind::backupLink:
    case Kind::guardPaused:
    case Kind::vpnDropped:
    case Kind::screenViewed:
    case Kind::remoteClaude: return Group::network;
    case Kind::scriptFailed: return Group::scripts;
    case Kind::buildReady:
    case Kind::buildFailed: return Group::dev;
    case Kind::checksFailed: return Group::github;
    case Kind::macOverloaded: return Group::macs;
    }
    // Reached only by a value that is no enumerator, such as one cast from a raw byte; without it
    // control would run off the end, which is undefined behaviour.
    return Group::mac;
}

nlohmann::json NotchNotice::toJson() const {
    // Each inner list is a pair led by a string, which makes nlohmann build an object, not an
    // array. Empty texts stay as "", and neither the id nor the group is written.
    nlohmann::json json{{"kind", std::string(caseName(kind))},
                        {"level", raw(level)},
                        {"name", name},
                        {"text", text},
                        {"ref", ref}};
    // The two numbers are independent: a backupLink with a start time but no usage prints
    // "number2" without "number", so readers must go by key.
    Json::put(json, "number", number);
    Json::put(json, "number2", number2);
    return json;
}

}  // namespace vorna
