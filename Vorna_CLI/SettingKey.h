// SettingKey: one key of the host app's defaults suite as `rureredo settings` lists, checks and stores it.
#pragma once

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli {

struct SettingKey {
    std::string key;
    /// What it sets, for people: "the most heavy jobs the queue runs at once".
    std::string meaning;
    /// What the key takes, for people: "a whole number from 1 up", "true or false".
    std::string range;
    /// The value a command-line text stores, with the type its reader reads, or why the text is refused.
    std::function<Result<Defaults::Value>(std::string_view text)> parse;
    /// The value its reader takes from the suite: stored, clamped or the default.
    std::function<Defaults::Value(const Defaults& suite)> effective;

    /// A whole number from `lowest` to `highest` (no upper end when absent).
    static SettingKey integer(std::string key, std::string meaning, std::int64_t lowest, std::optional<std::int64_t> highest,
                              std::function<std::int64_t(const Defaults&)> effective);
    /// "true" or "false".
    static SettingKey boolean(std::string key, std::string meaning, std::function<bool(const Defaults&)> effective);
    /// A text that `valid` accepts.
    static SettingKey text(std::string key, std::string meaning, std::string range,
                           std::function<bool(std::string_view)> valid,
                           std::function<std::string(const Defaults&)> effective);
    /// A path that must be absolute ("an absolute path"): programs are started without a search and sockets
    /// and files are opened as given, never against the current folder.
    static SettingKey absolutePath(std::string key, std::string meaning,
                                  std::function<std::string(const Defaults&)> effective);
    /// A list written with commas between its items ("a,b,c"), stored as a list of texts, that `valid` accepts.
    static SettingKey list(std::string key, std::string meaning, std::string range,
                           std::function<bool(const std::vector<std::string>&)> valid,
                           std::function<std::vector<std::string>(const Defaults&)> effective);
};

}  // namespace vorna::cli
