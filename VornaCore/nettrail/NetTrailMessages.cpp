// NetTrailMessages: settings load and save, message lines, command lines, the collapse key and alert texts.
#include "VornaCore/nettrail/NetTrailMessages.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/nettrail/NetTrailFiles.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <system_error>

namespace vorna {
namespace {

// Turns the trail's settings, messages and commands into text and back, and builds the collapse
// key and alert texts. A message travels as one line of JSON: line encodes what toJson builds, and
// parse decodes the text and hands it to fromJson, which returns either a whole message or none.
// Commands are plain words instead, matched after trimming, two of them with an owner's name
// behind the verb. Settings that do not decode are replaced by the defaults as a whole, not field
// by field.
constexpr auto messageDates = Json::DateForm::iso8601;

// Serves both directions, encoding in toJson and decoding in fromJson. A new kind needs a row here
// and a higher count in the type.
constexpr Json::CaseNames<NetTrailMessage::Kind, 5> messageKindNames{{
    {NetTrailMessage::Kind::health, "health"},
    {NetTrailMessage::Kind::alert, "alert"},
    {NetTrailMessage::Kind::learned, "learned"},
    {NetTrailMessage::Kind::tampered, "tampered"},
    {NetTrailMessage::Kind::ready, "ready"},
}};

/// The rest of `graphemes` after `verb` (compared character by character), or none when the line does not
/// begin with it.
std::optional<std::string> afterVerb(const std::vector<std::string>& graphemes, std::string_view verb) {
    const std::vector<std::string> wanted = Text::graphemes(verb);
    // The loop below indexes `graphemes` up to the verb's length, so a shorter line has to leave
    // here.
    if (graphemes.size() < wanted.size()) return std::nullopt;
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        // Whole characters are compared, not bytes: a combining accent right after "expect " joins
        // the space into one character, and the verb no longer matches.
        if (graphemes[index] != wanted[index]) return std::nullopt;
    }
    std::string rest;
    for (std::size_t index = wanted.size(); index < graphemes.size(); ++index) rest += graphemes[index];
    return rest;
}

}  // namespace

// ---- Settings ----

std::filesystem::path NetTrailSettings::url(const std::filesystem::path& store) { return NetTrailFiles::settings(store); }

NetTrailSettings NetTrailSettings::load(const std::filesystem::path& store) {
    return NetTrailFiles::read<NetTrailSettings>(url(store)).value_or(NetTrailSettings{});
}

void NetTrailSettings::save(const std::filesystem::path& store) const { NetTrailFiles::write(*this, url(store), store); }

nlohmann::json NetTrailSettings::toJson() const {
    nlohmann::json json = {{"enabled", enabled}, {"notifyMac", notifyMac}};
    Json::put(json, "enabledAt", enabledAt, messageDates);
    return json;
}

std::optional<NetTrailSettings> NetTrailSettings::fromJson(const nlohmann::json& json) {
    const auto enabled = Json::get<bool>(json, "enabled");
    const auto notifyMac = Json::get<bool>(json, "notifyMac");
    // Both flags are required. A file with "enabled" true and no "notifyMac" gives no settings,
    // and load then returns the defaults, with `enabled` false.
    if (!enabled || !notifyMac) return std::nullopt;
    NetTrailSettings settings{*enabled, *notifyMac, {}};
    // A failure here rejects the record instead of dropping just the date.
    if (!Json::readOptionalDate(json, "enabledAt", messageDates, settings.enabledAt)) return std::nullopt;
    return settings;
}

// ---- Messages ----

std::string NetTrailMessage::line() const { return NetTrailFiles::encode(toJson()).value_or(std::string()); }

std::optional<NetTrailMessage> NetTrailMessage::parse(std::string_view line) {
    const auto json = NetTrailFiles::decode(line);
    if (!json) return std::nullopt;
    return fromJson(*json);
}

nlohmann::json NetTrailMessage::toJson() const {
    nlohmann::json json = {{"type", Json::encodeEnum(type, messageKindNames)}};
    if (health) json["health"] = health->toJson();
    if (alert) json["alert"] = alert->toJson();
    Json::put(json, "owners", owners);
    return json;
}

std::optional<NetTrailMessage> NetTrailMessage::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find("type");
    if (found == json.end()) return std::nullopt;
    const auto type = Json::decodeEnum(*found, messageKindNames);
    if (!type) return std::nullopt;
    NetTrailMessage message;
    message.type = *type;
    // Nothing ties the payloads to the type, so a receiver has to test `health`, `alert` or
    // `owners` before using it, whatever `type` says.
    if (!Json::readOptional(json, "health", message.health) || !Json::readOptional(json, "alert", message.alert) ||
        !Json::readOptional(json, "owners", message.owners)) {
        return std::nullopt;
    }
    return message;
}

// ---- Commands ----

std::string NetTrailCommand::line() const {
    switch (kind) {
    case Kind::expect: return "expect " + owner;
    case Kind::unexpect: return "unexpect " + owner;
    case Kind::restartLearning: return "restart-learning";
    case Kind::selfTest: return "selftest";
    case Kind::reload: return "reload";
    }
    // Reached only by a value outside the listed kinds.
    return {};
}

std::optional<NetTrailCommand> NetTrailCommand::parse(std::string_view line) {
    const std::string text = Text::trimmed(line);
    const std::vector<std::string> graphemes = Text::graphemes(text);
    // The verb with its space is 7 characters, so more than 7 means a name of at least one:
    // "expect A" has 8 and names "A".
    if (auto name = afterVerb(graphemes, "expect "); name && graphemes.size() > 7) {
        return NetTrailCommand{Kind::expect, std::move(*name)};
    }
    // This verb with its space is 9 characters, so 10 again asks for a name of at least one.
    if (auto name = afterVerb(graphemes, "unexpect "); name && graphemes.size() >= 10) {
        return NetTrailCommand{Kind::unexpect, std::move(*name)};
    }
    // These verbs take no payload and must be the entire trimmed line: "reload now" is no command.
    if (text == "restart-learning") return NetTrailCommand{Kind::restartLearning, {}};
    if (text == "selftest") return NetTrailCommand{Kind::selfTest, {}};
    if (text == "reload") return NetTrailCommand{Kind::reload, {}};
    return std::nullopt;
}

// ---- Texts ----

namespace NetTrailText {

std::string collapseKey() {
    constexpr std::size_t letters = 14;
    // 234 = 9 × 26: bytes below it fall on every letter equally often; the rest are drawn again.
    constexpr unsigned char fairLimit = 234;
    std::string key = "nt";
    // Refused bytes add no letter, so the number of rounds is not fixed; a batch of 32 for 14
    // letters usually needs one.
    while (key.size() < 2 + letters) {
        std::array<unsigned char, 32> bytes{};
        // Without random bytes the caller gets an exception, not a shorter or predictable key.
        if (!Random::fill(bytes.data(), bytes.size())) throw std::system_error(errno, std::generic_category(), "getrandom");
        for (const unsigned char byte : bytes) {
            // Byte 233 gives 233 % 26 = 25, a "z". Letting 234 to 255 through would give "a" to
            // "v" one chance more than the rest. The second test passes over what is left of the
            // batch once the key is full.
            if (byte >= fairLimit || key.size() == 2 + letters) continue;
            key += static_cast<char>('a' + byte % 26);
        }
    }
    return key;
}

AlertText alert(const NetTrailAlert& alert, std::string_view language) {
    const std::string agent = NetTrailSession::agentName(alert.agent);
    std::string owner = alert.owner;
    // The name is joined on before the language is chosen, so all three texts show the owner in
    // the same form.
    if (alert.name) owner += " (" + *alert.name + ")";
    // Codes are compared exactly, so "ru-RU" gets the English text.
    if (language == "ru") {
        return {agent + ": новый владелец сети",
                "Сессия " + agent + " впервые обратилась к " + owner + ". Раньше ни одна ИИ-сессия туда не ходила."};
    }
    if (language == "he") {
        return {agent + ": בעל רשת חדש", "סשן " + agent + " פנה לראשונה אל " + owner + ". אף סשן AI לא פנה לשם קודם."};
    }
    return {agent + ": new network owner",
            "A " + agent + " session reached " + owner + " for the first time. No AI session went there before."};
}

}  // namespace NetTrailText

}  // namespace vorna
