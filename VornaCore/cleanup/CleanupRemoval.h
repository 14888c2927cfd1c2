// Cleanup::treat: one path of an item removed by its removal kind, beneath the home folder through held folders.
#pragma once

#include "VornaCore/cleanup/CleanupItem.h"

#include <string>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// Treats `path` by `removal` and gives its error lines ("<path>: <reason>", "<path>/<entry>: <reason>").
/// The path must pass the safety test; it is then opened below the home folder, held open, without following
/// any link and without leaving home, so a component swapped for a link after the test is refused
/// ("<path>: refused (outside home or a link)", as a path failing the test is) and never followed:
/// - `contents`: every entry of the folder (hidden ones too) is removed, the folder stays;
/// - `remove`: the path is removed, a folder with everything inside;
/// - `trash`: the path is renamed into the trash of its own file system, never copied;
/// - `command`, `admin`: nothing is done per path.
/// Paths keep their own form in the lines, as the item holds them.
std::vector<std::string> treat(Removal removal, const std::string& path, const Context& context);

}  // namespace vorna::Cleanup
