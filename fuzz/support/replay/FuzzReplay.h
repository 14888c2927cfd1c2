// FuzzReplay: the fuzz targets as the ordinary build links them, for replaying their saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorna::fuzz {

/// One target: its folder name below fuzz/, its entry point and its initialiser (none for most targets).
struct ReplayTarget {
    const char* name;
    int (*entry)(const std::uint8_t* data, std::size_t size);
    int (*initialise)(int* argc, char*** argv);
};

/// Every target of fuzz/, as the build found them.
const std::vector<ReplayTarget>& replayTargets();

}  // namespace vorna::fuzz
