// Trash: moving a file or folder to the user's freedesktop.org trash, restorable by any desktop's file manager.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"

#include <filesystem>

namespace vorna::Trash {

/// $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share; the trash is its "Trash" folder.
std::filesystem::path defaultDataHome();

/// Moves `item` (a file, folder or link, never followed) to "<dataHome>/Trash/files" and records it in
/// "<dataHome>/Trash/info/<name>.trashinfo" with its original absolute path and `deletedAt` as local time
/// of `calendar`. The info file is created first and exclusively, so two movers never take the same name;
/// a taken name gets ".1", ".2", ... appended. Only a rename is done: an item on another file system than
/// the trash is an error, not a copy. Gives the item's path inside the trash.
Result<std::filesystem::path> move(const std::filesystem::path& item,
                                   const std::filesystem::path& dataHome = defaultDataHome(),
                                   Date deletedAt = Date::now(), const Calendar& calendar = Calendar::current());

}  // namespace vorna::Trash
