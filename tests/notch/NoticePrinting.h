// How a failed comparison of notices prints them: one notice as its printed JSON form.
#pragma once

#include "VornaCore/notch/NotchNotice.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace vorna {

inline void PrintTo(const NotchNotice& notice, std::ostream* out) { *out << notice.toJson().dump(); }

}  // namespace vorna
