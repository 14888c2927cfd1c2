// Cleanup::Target: what an offered clean-up is built from (a built-in cache folder or a finder's find).
#pragma once

#include "VornaCore/cleanup/CleanupItem.h"

#include <set>
#include <string>
#include <vector>

namespace vorna::Cleanup {

/// Has no JSON form: targets are the engine's own table, never stored.
struct Target {
    std::string id;
    std::string title;
    std::string titleRu;
    std::vector<std::string> folders;  ///< a leading "~" stands for home; empty for finder targets
    Removal removal = Removal::contents;
    std::string after;
    std::string afterRu;
    bool recommended = false;
    std::set<std::string> busy;  ///< process names (exact, case-sensitive) that hold the item back while running
};

}  // namespace vorna::Cleanup
