// MakerKey: alone in its file because the build gives it the key (cmake/MakerKey.cmake).
#include "VornaCore/module/MakerKey.h"

namespace vorna::MakerKey {

std::string_view builtIn() {
#ifdef VORNA_MAKER_PUBLIC_KEY
    return VORNA_MAKER_PUBLIC_KEY;
#else
    return {};
#endif
}

}  // namespace vorna::MakerKey
