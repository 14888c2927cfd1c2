// NetGuardProbe: probing one network link through its own interface, with captive-portal detection.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorna::NetGuardProbe {

/// The portal answer is judged on at most this many bytes.
inline constexpr std::size_t portalAnswerLimit = 2048;

/// The captive-portal answer received so far: true when a sign-in page answers instead of the test page,
/// false when the test page ("Success") answers, none while it cannot tell (headers incomplete, no body yet,
/// not HTTP, or a status that says neither). Redirects and 511 are sign-in pages.
std::optional<bool> judge(std::string_view bytes);

}  // namespace vorna::NetGuardProbe
