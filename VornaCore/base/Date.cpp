// Date: the wall-clock reading.
#include "VornaCore/base/Date.h"

#include <chrono>

namespace vorna {

Date Date::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(since).count()};
}

}  // namespace vorna
