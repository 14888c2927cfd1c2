// Relocation preview: which big home folders could move to another disk, onto which disks, and what has moved
// already, as a small JSON answer for AI agents.
#pragma once

#include <nlohmann/json.hpp>

namespace vorna::Relocation {

struct Context;

/// Which big folders of the home could move to another disk, onto which disks, and what has moved already;
/// measures the folders for at most 60 s and changes nothing.
nlohmann::json previewJson(const Context& context);
/// The move preview of this machine (`Context::live()`).
nlohmann::json previewJson();

}  // namespace vorna::Relocation
