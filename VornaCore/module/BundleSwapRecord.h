// BundleSwapRecord: which folders a replacement of an installed bundle owns, kept beside the bundle while it
// runs, so that whoever settles an interrupted one removes those folders and no other.
#pragma once

#include "VornaCore/base/Result.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorna::BundleSwapRecord {

/// A file or folder told from every other while it exists: its file system's device number and its inode.
/// A rename keeps both.
struct Entry {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static Entry of(const struct stat& status);
    bool operator==(const Entry&) const = default;
};

/// What a replacement may leave at the incoming name: the folder it brings in, or the installed bundle, which
/// the exchange puts there.
struct Record {
    Entry incoming;
    Entry replaced;

    bool owns(const Entry& folder) const { return folder == incoming || folder == replaced; }
    bool operator==(const Record&) const = default;

    nlohmann::json toJson() const;
    static std::optional<Record> fromJson(const nlohmann::json& json);
};

/// A record as it was read, and the file it was read from.
struct Stored {
    Record record;
    Entry file;
};

/// The record `name` in the folder open as `root`: absent when there is none, and when the entry of that name
/// is no record (a link, not a regular file, more than a few kilobytes, or not a record's JSON).
std::optional<Stored> read(int root, const std::string& name);

/// Writes `record` as `name` in the folder open as `root` in one step, so that a kill leaves the earlier
/// file or the whole new one; `shown` names it in errors. Gives the file written.
Result<Entry> write(int root, const std::string& name, const Record& record, const std::filesystem::path& shown);

}  // namespace vorna::BundleSwapRecord
