// PeerInput: standard input as a hook's or server's peer hands it over, read under a size and a time bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace vorna::cli::PeerInput {

/// All of standard input, when it ends within `limit` bytes and before `deadline`; absent otherwise (the rest
/// is left unread), or when it cannot be read. A peer that keeps its end open never holds the caller past the
/// deadline.
std::optional<std::string> readAll(std::size_t limit, std::chrono::steady_clock::time_point deadline);

}  // namespace vorna::cli::PeerInput
