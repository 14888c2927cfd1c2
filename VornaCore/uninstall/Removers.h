// Uninstall removers: to the trash, or through the trash for good, and how a removal error is classed.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/uninstall/UninstallContext.h"
#include "VornaCore/uninstall/UninstallFailure.h"

#include <functional>
#include <string>
#include <string_view>

namespace vorna::Uninstall {

/// Removes the item at a path: true when it was deleted for good, false when it went to the trash; an error
/// when nothing was removed.
using Remover = std::function<vorna::Result<bool>(const std::string& path)>;

/// `Trash::move` into the freedesktop trash of the context's data home (or of the item's own file system). A
/// failure is the trash's error, with its errno. App bundles get no second way: nothing else can move them.
Status moveToTrash(const std::string& path, const Context& context = {});

/// Moves the item to the trash, then deletes it there without following links and removes its ".trashinfo":
/// true. When the deletion fails, what is left stays in the trash with its record, restorable: false. When the
/// move fails, `moveToTrash` is tried once more and gives false or its error.
vorna::Result<bool> deleteNow(const std::string& path, const Context& context = {});

/// `deleteNow` when `permanently`, else `moveToTrash` giving false.
Remover defaultRemover(bool permanently, const Context& context = {});

/// A refused permission (EACCES, EPERM) inside "/Library/Containers/" or "/Library/Group Containers/" is
/// `protected_`, elsewhere `permission`; any other error is `other`. Reads the errno, never the message.
Failure::Kind failureKind(const Error& error, std::string_view path);

}  // namespace vorna::Uninstall
