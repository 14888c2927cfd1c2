// NetTrailLedger: loading the known-owners ledger of the trail folder under the user's key, falling back to its
// copy and then to a ledger rebuilt from the stored days; and its signed saves to both files.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/store/VornaStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::NetTrailLedger {

struct Loaded {
    enum class Source { main, copy, rebuilt, fresh };

    KnownOwners ledger;
    Source source = Source::fresh;
    /// A ledger file was there but failed its check (changed, damaged, or signed under a key that is gone), or
    /// the key had to be made while a ledger existed: someone may have changed the ledger, and the message
    /// "tampered" says so.
    bool tampered = false;
    /// What failed and what was done instead, for the journal; empty when nothing failed.
    std::string detail;
};

/// The ledger of `store`: the main file when valid under `key`, else a valid copy, else one rebuilt from every
/// stored day with no expected owners and, as `learningSince`, the earlier of the oldest stored day's start and
/// `enabledAt` (never now: a new learning period would give whoever changed the file a silent day). Nothing of a
/// file that fails its check is carried over: its expected owners would never alert again. With no ledger files
/// and no days, a new ledger learns from `now`. `keyMade` tells that the key is new. Whatever is not the main
/// file as it stood is signed and written to both files; a copy that fails its check beside a valid main file
/// is written again from it.
Loaded load(std::string_view key, bool keyMade, std::optional<Date> enabledAt, Date now, const Calendar& calendar,
            const std::filesystem::path& store = VornaStore::directory());

/// Signs `ledger` and writes it to the main file, then to the copy; true when both were written.
bool save(KnownOwners& ledger, std::string_view key, const std::filesystem::path& store = VornaStore::directory());

}  // namespace vorna::NetTrailLedger
