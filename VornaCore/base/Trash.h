// Trash: moving a file or folder to the user's freedesktop.org trash, restorable by any desktop's file manager.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"

#include <filesystem>
#include <string_view>

namespace vorna::Trash {

/// $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share; the trash is its "Trash" folder.
std::filesystem::path defaultDataHome();

/// Moves `item` (a file, folder or link, never followed) to a trash by renaming it, and gives its path inside
/// that trash. An item on the file system of "<dataHome>/Trash" goes there, recorded in
/// "info/<name>.trashinfo" with its original absolute path. An item on another file system goes to the trash
/// of that file system's mount point $topdir: "$topdir/.Trash/$uid" when "$topdir/.Trash" is a real folder
/// (not a link) with the sticky bit, else "$topdir/.Trash-$uid", made with mode 0700 when missing; each must
/// be a real folder owned by this user, and its record's path is relative to $topdir. `deletedAt` is written
/// as local time of `calendar`. The info file is created first and exclusively, so two movers never take the
/// same name; a taken name gets ".1", ".2", ... appended. An item no trash can take is an error, never a
/// copy. A failure's `errnum` is the failed call's errno.
Result<std::filesystem::path> move(const std::filesystem::path& item,
                                   const std::filesystem::path& dataHome = defaultDataHome(),
                                   Date deletedAt = Date::now(), const Calendar& calendar = Calendar::current());

/// `move` of the entry `name` of the folder open as `folder`, for a caller that checked the folder and must
/// not have its path looked up again before the rename: the trash is chosen by the folder's file system and
/// the rename starts from the descriptor. `originalPath` (absolute) is what the info file records. A `name`
/// that is a link is moved as the link.
Result<std::filesystem::path> move(int folder, std::string_view name, const std::filesystem::path& originalPath,
                                   const std::filesystem::path& dataHome = defaultDataHome(),
                                   Date deletedAt = Date::now(), const Calendar& calendar = Calendar::current());

}  // namespace vorna::Trash
