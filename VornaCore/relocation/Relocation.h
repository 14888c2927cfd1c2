// Relocation: big home folders moved to another disk behind a link, their records and the rules of what may go.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/relocation/RelocationContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Relocation {

/// One built-in relocatable folder; `path` is relative to the home folder.
struct Target {
    std::string id;
    std::string title;
    std::string path;
    bool regrows = false;
    /// Listing it needs a privilege the program may lack, so candidates test that it can be read.
    bool protected_ = false;
    bool operator==(const Target&) const = default;
};

/// The table as written, 16 rows in their order; the folder rules compare against these paths.
const std::vector<Target>& targets();

/// The table with each row's folder where it lives on this machine (`Xdg::linuxPlace`, the cache rows below the
/// cache home), relative to `home`. A row whose place lies outside `home` is left out.
std::vector<Target> placedTargets(const std::string& home);

/// A measured folder below this is not worth moving (decimal bytes).
inline constexpr std::int64_t worthBytes = 200000000;

struct Candidate {
    std::string id;
    std::string title;
    std::string path;
    std::optional<std::int64_t> bytes;
    bool regrows = false;
    std::optional<std::string> blocked;

    nlohmann::json toJson() const;
    static std::optional<Candidate> fromJson(const nlohmann::json& json);
    bool operator==(const Candidate&) const = default;
};

/// One done move, one element of the records file.
struct Record {
    std::string id;
    std::string title;
    std::string source;
    std::string destination;
    std::string volumeName;
    std::int64_t bytes = 0;
    Date date;
    bool regrows = false;
    /// True while a temporary local folder stands at `source` because the destination is away.
    bool fallback = false;

    /// All nine keys, the date as ISO 8601.
    nlohmann::json toJson() const;
    /// Absent unless all nine keys are there with their types and the date is ISO 8601 text.
    static std::optional<Record> fromJson(const nlohmann::json& json);
    bool operator==(const Record&) const = default;
};

/// One possible destination disk.
struct Disk {
    std::string path;
    std::string name;
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;
    std::string format;
    bool encrypted = false;
    std::optional<std::string> problem;

    nlohmann::json toJson() const;
    static std::optional<Disk> fromJson(const nlohmann::json& json);
    bool operator==(const Disk&) const = default;
};

/// What `move` and `restore` throw; `what()` is the text for people.
class Failure : public std::runtime_error {
public:
    enum class Kind { refused, copyFailed, mismatch, linkFailed };
    Failure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool operator==(const Failure& other) const {
        return kind_ == other.kind_ && std::string_view(what()) == other.what();
    }

private:
    Kind kind_;
};

// ---- Records ----

/// The records file in its order; empty when it is absent or does not decode in every element.
std::vector<Record> records(const Context& context);
/// Replaces the records file with `list` (pretty, sorted keys), creating the store folder first. A file that
/// exists but does not decode is first renamed aside to "<file>.unreadable" (or "…unreadable-2" and so on),
/// so the only index of moved folders is never written over. Failures are silent, as the callers go on.
void saveRecords(const std::vector<Record>& list, const Context& context);
/// Reads the records afresh, applies `change` and saves the result, all under an exclusive lock on the
/// records file's sibling ".lock", so a move, a restore and the watch in other processes keep each other's
/// records. The list is saved only when `change` returns true.
void changeRecords(const Context& context, const std::function<bool(std::vector<Record>&)>& change);

// ---- Folders ----

/// Whether the entry itself (no link followed) is a directory.
bool isRealFolder(const std::string& path);
/// Whether the entry itself is a symbolic link.
bool isLink(const std::string& path);
/// The size in bytes of `path` by the context's du, 0 when that gave nothing.
std::int64_t size(const std::string& path, double timeout, const Context& context);

/// The targets found under `home` worth moving, largest first; unmeasured ones count as 0, ties keep table order.
std::vector<Candidate> candidates(const std::string& home, double timeout, const Context& context);

/// Why the folder must stay on this machine (the first rule that applies), or absent.
std::optional<std::string> refusal(std::string_view path, std::string_view home, const Context& context);

// ---- Disks ----

struct DiskFacts {
    bool image = false;      ///< a loop device with a backing file lies on the way to the medium
    bool encrypted = false;  ///< a dm-crypt device (LUKS, plain, BitLocker) lies on the way
};

/// What the chain of block devices behind the mount at `mountPoint` says; false and false when it cannot be
/// resolved.
DiskFacts diskFacts(std::string_view mountPoint, const Context& context);
/// The volume as a destination, with why it may not receive a folder.
Disk disk(const DiskUsage::Volume& volume, const Context& context);
/// The external volumes (neither the startup volume nor internal ones) as destinations, in the volumes' order.
std::vector<Disk> disks(const Context& context);

}  // namespace vorna::Relocation
