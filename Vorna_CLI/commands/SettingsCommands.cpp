// The settings area: the keys of the host app's defaults suite that the areas register, listed and set.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace vorna::cli {

namespace {

using nlohmann::json;

// A date is the one held type given its own rule, since JSON has no form for it; other values
// convert by the JSON library's rules and keep their type.
json asJson(const Defaults::Value& value) {
    return std::visit(
        [](const auto& held) -> json {
            // held is a const reference, so its bare decltype would never equal Date; without the
            // decay a date would go down the other branch.
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Date>) {
                return Json::encodeDate(held, Json::DateForm::iso8601);
            } else {
                return held;
            }
        },
        value);
}

std::string asText(const Defaults::Value& value) {
    const json encoded = asJson(value);
    // A string goes out bare, since its JSON form would carry quotes: abc stays abc, while a
    // number or a list is printed as its JSON text.
    if (encoded.is_string()) return encoded.get<std::string>();
    return Json::write(encoded, {.escapeSlashes = false}).valueOr("");
}

// Null when no setting has exactly this key. The result points into the table's list, so it must
// not be kept across a change of that list.
const SettingKey* find(const CommandTable& table, std::string_view key) {
    const auto& keys = table.settings();
    const auto found = std::find_if(keys.begin(), keys.end(), [key](const SettingKey& each) { return each.key == key; });
    return found == keys.end() ? nullptr : &*found;
}

/// A settings file that gives no settings reads as the defaults; the reader is told, on standard error so that
/// the listing stays what it is.
void warnOfDamage(const Defaults& suite) {
    if (const auto damage = suite.damage()) {
        Output::warn(suite.file().string() + " could not be read (" + *damage +
                     "): the values shown are the defaults; the next change keeps it as " +
                     suite.file().filename().string() + ".broken-<time>");
    }
}

// Walks the registered settings, not the file's contents: a key absent from the file is listed
// with its effective value, one that no area registered is left out.
int list(const CommandTable& table, const Call& call) {
    const Defaults suite(std::string(QueueGuardSettings::suite));
    warnOfDamage(suite);
    if (call.json) {
        json values = json::object();
        for (const SettingKey& key : table.settings()) values[key.key] = asJson(key.effective(suite));
        return Output::json(values);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const SettingKey& key : table.settings()) rows.emplace_back(key.key, asText(key.effective(suite)));
    return Output::lines(Output::columns(rows));
}

// name must be a registered key: the check on KEY has refused others by then, so the pointer from
// find is used without a test. The value is parsed before the suite is opened, so a refused one
// changes nothing on disk.
int set(const CommandTable& table, const std::string& name, const std::string& text) {
    const SettingKey* key = find(table, name);
    const auto value = key->parse(text);
    if (!value) throw Output::UsageError(name + " " + value.error().message);
    Defaults suite(std::string(QueueGuardSettings::suite));
    if (const Status stored = suite.set(name, *value); !stored) return Output::fail(stored.error().message);
    if (const auto aside = suite.setAside()) {
        Output::line(suite.file().string() + " could not be read (it is not a JSON object): kept as " + aside->string() +
                     "; the new file holds only this setting");
    }
    // Reads the value back through the key, so the line shows what is now in effect, not the text
    // as typed.
    return Output::line(name + "  " + asText(key->effective(suite)));
}

}  // namespace

// The handlers hold the table by reference and look in it when they run, so settings added later
// are found too; the table must outlive the handlers.
void Areas::registerSettings(CommandTable& table) {
    table.add({.path = {"settings"},
               .kind = Kind::read,
               .summary = "Lists the engine's settings (the file $XDG_CONFIG_HOME/okrat/" +
                          std::string(QueueGuardSettings::suite) + ".json) with the values in effect.",
               .synopsis = "settings [--json]",
               .setup = [&table](CLI::App&) -> Handler {
                   return [&table](const Call& call) { return list(table, call); };
               }});
    table.add({.path = {"settings", "set"},
               .kind = Kind::action,
               .summary = "Stores one setting, checked against its type and range.",
               .synopsis = "settings set KEY VALUE",
               .setup = [&table](CLI::App& app) -> Handler {
                   // Parsing fills these after setup has returned. The options refer to the
                   // strings and the handler shares their ownership, which keeps them alive until
                   // it runs.
                   auto key = std::make_shared<std::string>();
                   auto value = std::make_shared<std::string>();
                   const CLI::Validator known(
                       [&table](std::string& name) {
                           return find(table, name) ? std::string() : "no setting is named '" + name + "'";
                       },
                       "KEY");
                   app.add_option("KEY", *key, "A key that 'rureredo settings' lists.")
                       ->required()
                       ->check(known)
                       ->check(Checks::offers({std::string(Checks::settingKeys)}));
                   app.add_option("VALUE", *value, "Its new value; the manual page lists each key's range.")
                       ->required();
                   return [&table, key, value](const Call&) { return set(table, *key, *value); };
               }});
}

}  // namespace vorna::cli
