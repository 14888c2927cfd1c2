// Cleanup path safety and item building: the tilde rule, the test every finder and removal applies to a path,
// the owner's protected folders, the running process names and the item builder with its busy test.
#pragma once

#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/cleanup/CleanupTarget.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// The text of a path the safety test or the opening beneath home refused.
std::string refusal(std::string_view path);

/// A leading "~" replaced by home: "~/x" is "<home>/x" and "~other/x" is "<home>other/x". No other "~".
std::string expandTilde(std::string_view path, const Context& context);

/// The path after the tilde rule in its lexical standard form (see `Paths::standardized`).
std::string standardizedPath(std::string_view path, const Context& context);

/// Whether the path may be removed: after `standardizedPath` it lies below home, at least three characters
/// longer than home (home itself and one-letter names directly inside never qualify), and no component below
/// home is a link: its real path is the real home followed by the rest, so a home reached through a link
/// (/home → /var/home) still qualifies. A path holding a NUL never does.
bool isSafePath(std::string_view path, const Context& context);

/// Whether `path` is a folder (links followed) that passes `isSafePath`: one the finders may search.
bool isSafeFolder(const std::string& path, const Context& context);

/// Whether `path` lies strictly below `folder` (text comparison at a separator).
bool isBelow(std::string_view path, std::string_view folder);

/// Whether the absolute `path` is one of the desktop, documents and download folders or lies inside one
/// (exact text comparison, case included).
bool isInProtectedFolder(std::string_view path, const Context& context);

/// The names of the running processes; a process that cannot be read is passed over.
std::set<std::string> runningNames(const Context& context);

/// The item of `target` over `paths`: held back ("<name> is running", the smallest busy name that runs) when a
/// process of the target's busy set runs; no size, no command.
Item makeItem(const Target& target, std::vector<std::string> paths, const std::set<std::string>& running);

}  // namespace vorna::Cleanup
