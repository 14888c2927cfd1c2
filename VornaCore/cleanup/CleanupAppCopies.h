// Older copies of installed apps: the copies of one bundle id but the newest, and their move to the trash.
#pragma once

#include <string>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// The app bundles in the context's app roots (and, with `userFolders`, the download and desktop folders) that
/// share a bundle id with a newer copy, sorted. The newest copy is the first in name order of those with the
/// highest version (no version reads as the empty list); a copy with that same version, a running copy and one
/// holding a path of `userPaths` stay.
std::vector<std::string> oldAppCopies(bool userFolders, const std::vector<std::string>& userPaths,
                                      const Context& context);

/// Moves each path to the trash when it ends in ".app" and lies directly below an app root outside home or
/// passes the safety test; gives "<path>: refused" or "<path>: <reason>" for each that did not go.
std::vector<std::string> removeOldAppCopies(const std::vector<std::string>& paths, const Context& context);

}  // namespace vorna::Cleanup
