// Session: facts about the running program that hold for its whole life, such as the agent it works for.
#pragma once

#include <cstdint>
#include <optional>

namespace vorna::Session {

/// The agent the running program works for: the nearest agent among this process and its ancestors, as a
/// classifier built from the store's configuration and guest jobs and a reading of the live table finds it.
/// Computed once, on first use (concurrent first users wait for it), and kept even after the agent exits.
std::optional<std::int32_t> myAgent();

}  // namespace vorna::Session
