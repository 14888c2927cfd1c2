// DiskUsage: the records of a disk scan (size tree, big files, volume, changes, advice, access, report) and the
// kind of a path (what it is, how safe it is to remove, what to do about it).
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Xdg.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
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

/// What the owner allows a scan to read. Not stored; two scans compare only when their `key`s are equal.
struct Access {
    bool fullDiskAccess = false;
    bool userFolders = false;        ///< the owner's consent to Desktop, Documents and Downloads
    std::set<std::string, std::less<>> allowed;  ///< folders the owner opened one by one

    /// "fda" or "-", then "+user" with the consent, then the allowed folders in `Text::compare` order joined
    /// by ",": "-+user/Volumes/A,/Volumes/B".
    std::string key() const;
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

/// The folders of an account that the kind table reads besides its home.
struct KindPlaces {
    std::vector<std::filesystem::path> appRoots;  ///< an ".app" bundle under one is an app
    std::filesystem::path trash;                  ///< the freedesktop trash folder
    std::optional<Xdg::UserDirs> userDirs;        ///< absent: the English folders under home
};

/// The host's app roots, the user's freedesktop trash and the user's folders of `home` (read now).
KindPlaces kindPlaces(std::string_view home);

/// The kind of `path` by the fixed rule table, for the account whose home folder is `home` (no trailing
/// "/"). An ".app" bundle under one of the app roots is read for its bundle identifier ("Contents/Info.plist");
/// everything under the trash is the Trash, and the download folder is Downloads. A cache home set in home
/// (XDG_CACHE_HOME other than ~/.cache) holds tool caches as ~/.cache does. Never fails: the last row is the
/// default.
Kind kind(std::string_view path, std::string_view home, const KindPlaces& places);
Kind kind(std::string_view path, std::string_view home, const std::vector<std::filesystem::path>& appRoots,
          const std::filesystem::path& trash, const std::optional<Xdg::UserDirs>& userDirs = std::nullopt);

/// The app roots of the host's settings ("appRoots" of its defaults suite, else the built-in ones).
std::vector<std::filesystem::path> appRoots();

/// `kind` with the host's app roots, the user's freedesktop trash and the user's folders of `home`, these read
/// once per home and kept.
Kind kind(std::string_view path, std::string_view home);

}  // namespace vorna::DiskUsage
