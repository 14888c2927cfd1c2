// AIQuota: the AI tools' rate-limit windows per tool, their display rules, JSON form and answer parsers.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorna {

/// Why a tool's answer gave no windows; the quota reader stores the message as the tool's `error`.
struct QuotaError {
    std::string message;
    explicit QuotaError(std::string text) : message(std::move(text)) {}
    bool operator==(const QuotaError&) const = default;
};

/// The quotas of all tools, in the order the quota reader keeps them (claude, codex, agy, then others).
/// Plain values throughout: any thread may make, copy and read them.
struct AIQuota {
    struct Window {
        enum class Kind { fiveHour, week };
        /// "fiveHour" or "week".
        static std::string_view rawValue(Kind kind);
        /// The kind named exactly so (case-sensitive); absent for any other text.
        static std::optional<Kind> kindNamed(std::string_view rawValue);

        Kind kind = Kind::fiveHour;
        std::optional<std::string> scope;  ///< absent for the tool's overall window
        std::int64_t remaining = 0;        ///< percent left; 0 to 100 when made here, as stored when decoded
        std::optional<Date> resets;

        /// Clamps `remaining` into 0 to 100; decoding keeps the stored value as it is.
        static Window make(Kind kind, std::optional<std::string> scope, std::int64_t remaining,
                           std::optional<Date> resets = std::nullopt);
        /// The kind's raw value, "|", then the scope (nothing when absent): "fiveHour|", "week|Model A".
        std::string id() const;
        bool operator==(const Window&) const = default;
    };

    /// What a display may say about one window at a given moment.
    struct WindowState {
        enum class Case { known, needsRefresh, unknown };
        Case state = Case::unknown;
        std::int64_t remaining = 0;  ///< only for `known`
        static WindowState known(std::int64_t remaining) { return {Case::known, remaining}; }
        static WindowState needsRefresh() { return {Case::needsRefresh, 0}; }
        static WindowState unknown() { return {Case::unknown, 0}; }
        bool operator==(const WindowState& other) const {
            return state == other.state && (state != Case::known || remaining == other.remaining);
        }
    };

    struct Provider {
        std::string id;               ///< "claude", "codex", "agy"; any other text is kept as it is
        std::vector<Window> windows;  ///< of the last good reading, in the parser's order
        std::optional<Date> readAt;   ///< of the last good reading
        std::optional<std::string> error;  ///< of the last attempt, when it failed
        std::optional<Date> triedAt;       ///< of the last attempt, good or failed

        /// "Claude", "Codex", "Gemini" for the three known ids (exact match), else the id itself.
        std::string name() const;
        /// Only `readAt` and the window's `resets` and `remaining` count: `w` need not be one of ours.
        WindowState state(const Window& w, Date now) const;
        /// The windows without scope (all of them when none lacks one), five-hour windows first, stable.
        std::vector<Window> main() const;
        /// The known main window with the least left; the earliest in `main` order wins a tie.
        std::optional<Window> tightest(Date now) const;
        bool operator==(const Provider&) const = default;
    };

    std::vector<Provider> providers;

    /// The tools this library knows how to read, in rank order.
    static constexpr std::array<std::string_view, 3> knownProviders{"claude", "codex", "agy"};

    /// The first provider whose id is exactly `id`.
    const Provider* operator[](std::string_view id) const;
    bool operator==(const AIQuota&) const = default;

    // ---- JSON form: the store coder's (ISO 8601 whole seconds, absent optionals left out) ----
    nlohmann::json toJson() const;
    /// Absent when a required key is missing, a value has the wrong type or a "kind" is unknown.
    static std::optional<AIQuota> fromJson(const nlohmann::json& value);
    static nlohmann::json toJson(const Window& window);
    static std::optional<Window> windowFromJson(const nlohmann::json& value);

    // ---- Answer parsers: pure, thread-safe; a line that does not fit is skipped ----
    template <class T>
    using Parsed = std::variant<T, QuotaError>;
    /// The usage text in Claude Code's JSON answer ("result"), or why there is none.
    static Parsed<std::string> claudeText(std::string_view json);
    /// The "Current ..." lines of Claude Code's usage text; reset times in the system's zone unless a line
    /// names one in parentheses.
    static Parsed<std::vector<Window>> parseClaude(std::string_view text, Date now);
    /// agy's tab-separated limit lines; the first name met gives the overall windows, others are scopes.
    static Parsed<std::vector<Window>> parseAgy(std::string_view text);
    struct CodexReading {
        std::vector<Window> windows;
        std::optional<Date> at;
    };
    /// The newest rate-limit reading in the end of a Codex session log (JSON Lines, first line maybe cut).
    static std::optional<CodexReading> parseCodex(std::string_view tail);

    /// The rounded number just before the first "%" (digits of any script and "."), absent when none reads.
    static std::optional<std::int64_t> percentNumber(std::string_view text);
    /// A reset time as Claude Code words it ("3pm (Europe/Paris)", "Jan 20 at 10:30am"), seen from `now`.
    static std::optional<Date> resetDate(std::string_view text, Date now);
};

}  // namespace vorna
