// DiskUsage: the records of a disk scan (size tree, big files, volume, changes, advice, report) and the kind
// of a path (what it is, how safe it is to remove, what to do about it).
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::DiskUsage {

/// Why a folder was not measured; stored as its case name.
enum class Lock { privacy, noAccess };

/// How safe it is to clear a folder, in rising order (safe < review < keep); stored as its case name.
enum class Safety { safe, review, keep };

std::string_view name(Lock lock);
std::string_view name(Safety safety);

/// What the owner can do about a folder: {"case":{}} or {"case":{"_0":payload}}.
struct Action {
    enum class Case { cleanup, uninstall, reveal, settings, none };
    Case kind = Case::none;
    std::string payload;  ///< the app, path or settings link; empty for cleanup and none

    static Action cleanup() { return {Case::cleanup, {}}; }
    static Action uninstall(std::string path) { return {Case::uninstall, std::move(path)}; }
    static Action reveal(std::string path) { return {Case::reveal, std::move(path)}; }
    static Action settings(std::string link) { return {Case::settings, std::move(link)}; }
    static Action none() { return {Case::none, {}}; }

    nlohmann::json toJson() const;
    /// Absent for anything but one known case key holding an object (with a text "_0" for the cases that
    /// carry one); see `decodeError` for the message.
    static std::optional<Action> fromJson(const nlohmann::json& json);
    /// Why `json` is no action, as the decoder says it; empty when it is one.
    static std::string decodeError(const nlohmann::json& json);
    bool operator==(const Action&) const = default;
};

/// What a folder is and what to do with it, in English and Russian.
struct Kind {
    Safety safety = Safety::review;
    std::string what;
    std::string whatRu;
    std::string how;
    std::string howRu;
    Action action;

    /// False for the twelve generic labels ("Your files", "Cache", "App", ...), beside which a view shows
    /// the folder's own name.
    bool namesItself() const;

    nlohmann::json toJson() const;
    static std::optional<Kind> fromJson(const nlohmann::json& json);
    bool operator==(const Kind&) const = default;
};

/// One folder of the size tree; identified by `path`.
struct Node {
    std::string name;
    std::string path;
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::vector<Node> children;  ///< largest first
    std::optional<Lock> lock;    ///< present when the folder was not measured
    bool isFolder = true;
    std::int64_t recentBytes = 0;

    nlohmann::json toJson() const;
    static std::optional<Node> fromJson(const nlohmann::json& json);
    bool operator==(const Node&) const = default;
};

struct BigFile {
    std::string path;
    std::int64_t bytes = 0;
    std::optional<Date> modified;

    nlohmann::json toJson() const;
    static std::optional<BigFile> fromJson(const nlohmann::json& json);
    bool operator==(const BigFile&) const = default;
};

struct Volume {
    std::string path;
    std::string name;
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;
    std::int64_t purgeableBytes = 0;
    bool isStartup = false;
    bool isInternal = false;
    std::string format;

    /// `totalBytes` minus `freeBytes`, never negative.
    std::int64_t usedBytes() const;

    nlohmann::json toJson() const;
    static std::optional<Volume> fromJson(const nlohmann::json& json);
    bool operator==(const Volume&) const = default;
};

/// A folder that grew; `bytes` is the growth.
struct Change {
    std::string path;
    std::string name;
    std::int64_t bytes = 0;

    nlohmann::json toJson() const;
    static std::optional<Change> fromJson(const nlohmann::json& json);
    bool operator==(const Change&) const = default;
};

struct Advice {
    std::string path;
    std::string name;
    std::int64_t bytes = 0;
    Kind kind;

    nlohmann::json toJson() const;
    static std::optional<Advice> fromJson(const nlohmann::json& json);
    bool operator==(const Advice&) const = default;
};

/// The result of one scan. Dates in the JSON form are ISO 8601 text.
struct Report {
    Volume volume;
    Node root;
    std::vector<BigFile> bigFiles;  ///< at most 60, largest first
    std::vector<Advice> advice;
    std::vector<Node> skipped;      ///< folders not measured, in walk order
    bool fullDiskAccess = false;
    Date date;
    double seconds = 0;
    bool complete = false;
    std::vector<Change> recent;     ///< largest growth first, at most 12
    std::optional<Date> recentSince;
    std::string accessKey;

    nlohmann::json toJson() const;
    static std::optional<Report> fromJson(const nlohmann::json& json);
};

/// The kind of `path` by the fixed rule table, for the account whose home folder is `home` (no trailing
/// "/"). An ".app" bundle under one of `appRoots` is read for its bundle identifier ("Contents/Info.plist");
/// everything under `trash` (the freedesktop trash folder) is the Trash. Never fails: the last row is the default.
Kind kind(std::string_view path, std::string_view home, const std::vector<std::filesystem::path>& appRoots,
          const std::filesystem::path& trash);

/// The app roots of the host's settings ("appRoots" of its defaults suite, else the built-in ones).
std::vector<std::filesystem::path> appRoots();

/// `kind` with the host's app roots and the user's freedesktop trash.
Kind kind(std::string_view path, std::string_view home);

}  // namespace vorna::DiskUsage
