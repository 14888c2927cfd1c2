// AIQuota: windows, providers, their display rules and the JSON form of "quota.json".
#include "VornaCore/quota/AIQuota.h"

#include "VornaCore/base/Json.h"

#include <algorithm>

namespace vorna {
namespace {

using Kind = AIQuota::Window::Kind;
// These names must agree with `rawValue`, which spells them again for writing; otherwise
// `windowFromJson` could not read what `toJson` wrote.
constexpr Json::CaseNames<Kind, 2> kindNames{{{Kind::fiveHour, "fiveHour"}, {Kind::week, "week"}}};
constexpr auto iso = Json::DateForm::iso8601;

std::optional<AIQuota::Provider> providerFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    AIQuota::Provider provider;
    const auto id = Json::get<std::string>(value, "id");
    const auto windows = value.find("windows");
    if (!id || windows == value.end() || !windows->is_array()) return std::nullopt;
    provider.id = *id;
    for (const auto& element : *windows) {
        auto window = AIQuota::windowFromJson(element);
        // One unreadable window rejects the whole provider, and `fromJson` then rejects the whole
        // quota, so a caller does not get a partial list.
        if (!window) return std::nullopt;
        provider.windows.push_back(std::move(*window));
    }
    if (!Json::readOptionalDate(value, "readAt", iso, provider.readAt) ||
        !Json::readOptional(value, "error", provider.error) ||
        !Json::readOptionalDate(value, "triedAt", iso, provider.triedAt)) {
        return std::nullopt;
    }
    return provider;
}

}  // namespace

std::string_view AIQuota::Window::rawValue(Kind kind) {
    // Every kind but `fiveHour` comes out as "week", so a new kind needs a case here as well as a
    // row in `kindNames`.
    return kind == Kind::fiveHour ? "fiveHour" : "week";
}

std::optional<AIQuota::Window::Kind> AIQuota::Window::kindNamed(std::string_view rawValue) {
    // The text is wrapped as a JSON value so that it goes through the same table as decoding.
    return Json::decodeEnum(nlohmann::json(rawValue), kindNames);
}

AIQuota::Window AIQuota::Window::make(Kind kind, std::optional<std::string> scope, std::int64_t remaining,
                                      std::optional<Date> resets) {
    // For example, -5 becomes 0 and 130 becomes 100.
    return Window{kind, std::move(scope), std::clamp<std::int64_t>(remaining, 0, 100), resets};
}

std::string AIQuota::Window::id() const {
    // An absent scope and an empty one give the same id, such as "week|".
    return std::string(rawValue(kind)) + "|" + scope.value_or("");
}

std::string AIQuota::Provider::name() const {
    if (id == "claude") return "Claude";
    if (id == "codex") return "Codex";
    if (id == "agy") return "Gemini";
    return id;
}

AIQuota::WindowState AIQuota::Provider::state(const Window& w, Date now) const {
    // This must come first, because the next test dereferences `readAt`.
    if (!readAt) return WindowState::unknown();
    // The percentage is out of date once the reset has passed and the reading is older than it.
    // Read at 10:00 with a reset at 12:00, it is known at 11:59 and needs a refresh from 12:00 on;
    // a reading taken at 12:00 or later is known again.
    if (w.resets && now >= *w.resets && *readAt < *w.resets) return WindowState::needsRefresh();
    return WindowState::known(w.remaining);
}

std::vector<AIQuota::Window> AIQuota::Provider::main() const {
    std::vector<Window> shown;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(shown), [](const Window& w) { return !w.scope; });
    // A tool that reports only scoped windows would otherwise show nothing.
    if (shown.empty()) shown = windows;
    // Windows of the same kind compare as equal, so the stable sort keeps them in the parser's
    // order.
    std::stable_sort(shown.begin(), shown.end(), [](const Window& a, const Window& b) {
        return a.kind == Kind::fiveHour && b.kind == Kind::week;
    });
    return shown;
}

std::optional<AIQuota::Window> AIQuota::Provider::tightest(Date now) const {
    std::optional<Window> chosen;
    for (const auto& window : main()) {
        // Windows without a current percentage are skipped; when none is known, the result is
        // absent.
        if (state(window, now).state != WindowState::Case::known) continue;
        // The strict comparison keeps the earlier window on a tie: of 40, 20 and 20, the first 20
        // is chosen.
        if (!chosen || window.remaining < chosen->remaining) chosen = window;
    }
    return chosen;
}

const AIQuota::Provider* AIQuota::operator[](std::string_view id) const {
    const auto found = std::find_if(providers.begin(), providers.end(), [id](const Provider& p) { return p.id == id; });
    // The pointer leads into `providers`, so it is valid only while this quota lives and that
    // vector is not changed.
    return found == providers.end() ? nullptr : &*found;
}

nlohmann::json AIQuota::toJson(const Window& window) {
    nlohmann::json object = {{"kind", Window::rawValue(window.kind)}, {"remaining", window.remaining}};
    Json::put(object, "scope", window.scope);
    Json::put(object, "resets", window.resets, iso);
    return object;
}

std::optional<AIQuota::Window> AIQuota::windowFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto kindValue = value.find("kind");
    const auto remaining = value.find("remaining");
    if (kindValue == value.end() || remaining == value.end()) return std::nullopt;
    const auto kind = Json::decodeEnum(*kindValue, kindNames);
    const auto number = Json::as<std::int64_t>(*remaining);
    if (!kind || !number) return std::nullopt;
    // The window is built directly, not with `make`, so a stored value outside 0 to 100 survives
    // reading and writing.
    Window window{*kind, std::nullopt, *number, std::nullopt};
    if (!Json::readOptional(value, "scope", window.scope) ||
        !Json::readOptionalDate(value, "resets", iso, window.resets)) {
        return std::nullopt;
    }
    return window;
}

nlohmann::json AIQuota::toJson() const {
    auto list = nlohmann::json::array();
    for (const auto& provider : providers) {
        auto windows = nlohmann::json::array();
        for (const auto& window : provider.windows) windows.push_back(toJson(window));
        // A braced list of pairs that each begin with a string becomes a JSON object, not an
        // array.
        nlohmann::json object = {{"id", provider.id}, {"windows", std::move(windows)}};
        Json::put(object, "readAt", provider.readAt, iso);
        Json::put(object, "error", provider.error);
        Json::put(object, "triedAt", provider.triedAt, iso);
        list.push_back(std::move(object));
    }
    return {{"providers", std::move(list)}};
}

std::optional<AIQuota> AIQuota::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto list = value.find("providers");
    // A missing or mistyped list is a failure, while an empty one gives a quota without providers.
    if (list == value.end() || !list->is_array()) return std::nullopt;
    AIQuota quota;
    for (const auto& element : *list) {
        auto provider = providerFromJson(element);
        if (!provider) return std::nullopt;
        // Providers keep the file's order and repeated ids are not merged; `operator[]` then finds
        // the first.
        quota.providers.push_back(std::move(*provider));
    }
    return quota;
}

}  // namespace vorna
