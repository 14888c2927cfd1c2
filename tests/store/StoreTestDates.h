// The fixed instant the store's tests date their records from.
#pragma once

#include "VornaCore/base/Date.h"

namespace vorna::test {

inline constexpr Date march1{1709287200};  // 2024-03-01T10:00:00Z

}  // namespace vorna::test
