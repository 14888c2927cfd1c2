// Cleanup sizes and free space: measuring the offered items, and the free space a run frees.
#pragma once

#include "VornaCore/cleanup/CleanupItem.h"

#include <cstdint>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// Sets the size of every item that has none. An item of more than 50 paths is measured path by path: a folder
/// by du within 20 s (8 such du at a time), anything else by its allocated blocks, a path that cannot be read as 0.
/// Every other (item, path) pair runs du at once with `timeout` seconds (NaN and negative count as 0), one thread
/// each (at most 64 at a time); an item's size is the sum of its paths that measured, absent when none did.
/// Blocks until every measurement has ended.
void measureSizes(std::vector<Item>& items, double timeout, const Context& context);

/// The space free to this user on the file systems holding "/", the home folder and the temporary folder, each
/// file system counted once; one that cannot be read counts 0.
std::int64_t freeBytes(const Context& context);

}  // namespace vorna::Cleanup
