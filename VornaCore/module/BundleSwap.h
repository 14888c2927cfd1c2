// BundleSwap: replacing an installed app bundle with another in one step, and settling what an interrupted
// replacement left beside it.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/module/ModuleScript.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::BundleSwap {

/// The places beside the installed bundle, in its own folder (the app root): where the incoming bundle is
/// brought before it takes the installed one's place (".<name>.new", which then holds the replaced bundle until
/// it is removed), where earlier versions of the updater kept the replaced bundle (".<name>.old"), and the
/// record of the folders a replacement owns while it runs (".<name>.swap", see BundleSwapRecord).
std::filesystem::path incomingPath(const std::filesystem::path& installed);
std::filesystem::path backupPath(const std::filesystem::path& installed);
std::filesystem::path recordPath(const std::filesystem::path& installed);

/// Why the app root `folder` cannot take a replacement: "<folder> is not writable" (`isWritable`), or "<folder>
/// can be written by other users" (it belongs to another user than this one and root, or its group or everyone
/// may write it: another user could put anything where the incoming bundle goes). None when it can.
std::optional<std::string> refusal(const std::filesystem::path& folder,
                                   const ModuleScript::WritableCheck& isWritable = ModuleScript::isWritable);

/// The points `replace` passes, in this order; `copying` after every file copied when the incoming bundle lies
/// on another file system.
enum class Step { locked, settled, recorded, copying, incoming, exchanged, removed };

/// Called at every step; tests end the process there, as a logout or the out-of-memory killer would.
using StepHook = std::function<void(Step)>;

/// Puts the bundle `staged` in the place of `installed`, a folder. Under an exclusive lock on the app root,
/// which must pass `refusal`: settles what an interrupted replacement left, refuses to start while anything
/// nobody recorded stands at the incoming path or the record's ("<path> is in the way: move it away"),
/// records the incoming folder and the installed bundle, brings `staged` to the incoming path (a rename, which
/// keeps the recorded folder, or a copy of its files, folders and links from another file system into a
/// folder made and recorded first), flushes the file system, exchanges the incoming and the installed bundle
/// in one step (renameat2 RENAME_EXCHANGE) and removes the replaced bundle (and `staged`, when it was copied),
/// then the record. Killed at any point, `installed` holds one whole bundle, the old or the new one, and
/// `settle` clears the rest. On failure the installed bundle is as it was and the incoming folder is removed.
Status replace(const std::filesystem::path& installed, const std::filesystem::path& staged,
               const ModuleScript::WritableCheck& isWritable = ModuleScript::isWritable,
               const StepHook& step = {});

/// Finishes or rolls back a replacement of `root`/`name` that was interrupted: with the installed bundle in
/// place, a folder at the incoming path is removed when it is one the record names (a partial copy, the
/// bundle brought in, or the replaced one), and then the record; with no installed bundle (an earlier updater
/// moved it aside before bringing the new one in), the backup is put back. Nothing nobody recorded is ever
/// removed: a folder at the incoming or backup path, or a file at the record's that is no record, stays and
/// the failure names each ("<path> is left as it is: no update recorded it"). Does nothing while a
/// replacement holds the root's lock. Fails with `refusal`'s reason too, or when a leftover cannot be removed.
Status settle(const std::filesystem::path& root, std::string_view name);

/// Whether `settle` may have something to finish beside `root`/`name`: a record, or a backup with no
/// installed bundle. At most three stats, for starts that must stay cheap.
bool needsSettling(const std::filesystem::path& root, std::string_view name);

/// At a program's start, `settle`s the bundle `name` where `needsSettling` finds a leftover: in the app root of
/// the program `executable` (the folder of the ".app" bundle it runs from, else "<prefix>/lib/okrat" for
/// "<prefix>/bin/<program>") and in "<home>/Applications" (`home` absent: $HOME; empty: none). A link and a few
/// stats when nothing is left; failures are left for the updater to report.
void settleAtStart(std::string_view name, const std::filesystem::path& executable = "/proc/self/exe",
                   std::optional<std::string_view> home = std::nullopt);

}  // namespace vorna::BundleSwap
