// ScreenBeacon: the screen-sharing streams open right now, in one small store file that another process of the
// family reads to show that the screen is being viewed.
//
// On Linux the process that records streams is one that follows the xdg-desktop-portal ScreenCast sessions
// (the PipeWire streams the portal opens) and calls `opened` and `closed` as they come and go.
//
// The file belongs to its last writer: `opened` and `closed` keep only the streams of a file this process wrote
// and drop any other process's whole, so a second writing process takes the file over without notice. Readers
// take the streams only while the writer lives. Within a process `opened` and `closed` run one at a time under
// one lock, whatever the file; between processes there is none, and the atomic replace keeps readers from ever
// seeing half a file. Nothing here throws or reports: a missing, unreadable or malformed file counts as empty,
// and a write that fails leaves the old file in place.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::ScreenBeacon {

/// One open stream, identified by its id.
struct Stream {
    std::string id;
    std::string name;  ///< for people: the notch shows it
    Date since;        ///< the moment given to `opened`

    bool operator==(const Stream&) const = default;
};

/// The whole file.
struct File {
    std::int32_t pid = 0;          ///< the process that last wrote it
    std::vector<Stream> streams;   ///< in the order they were opened

    bool operator==(const File&) const = default;
};

inline constexpr std::string_view fileName = "screen-streams.json";

/// "screen-streams.json" in the store.
std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// The streams of `file` while its writer lives (a process of another user counts: it exists); empty when
/// the file is missing, does not decode, names a pid of 0 or below, or its writer is gone. Takes no lock.
std::vector<Stream> load(const std::filesystem::path& file);

/// Records that the stream `id` opened now: any stream with that id leaves, the new one goes to the end.
void opened(std::string_view id, std::string_view name, Date now, const std::filesystem::path& file);

/// Records that the stream `id` closed; the file is rewritten (under this process's pid) even when no stream
/// had the id.
void closed(std::string_view id, const std::filesystem::path& file);

// ---- The file's form ----

/// {"pid":…,"streams":[{"id":…,"name":…,"since":…}]}: compact, keys in this order, dates as seconds since
/// 2001. Fails on a date that is not finite.
Result<std::string> encode(const File& file);
/// The file in `text`; absent when a key is missing anywhere or holds a value of another type (a pid beyond
/// 32 bits, a number written as text).
std::optional<File> decode(std::string_view text);

}  // namespace vorna::ScreenBeacon
