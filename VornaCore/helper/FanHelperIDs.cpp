// FanHelperIDs: the version check of a status text.
#include "VornaCore/helper/FanHelperIDs.h"

#include "VornaCore/base/Json.h"

namespace vorna {

bool FanHelperIDs::isCurrent(std::string_view status) {
    const auto parsed = Json::parse(status);
    if (!parsed || !parsed->is_object()) return false;
    return Json::get<std::string>(*parsed, "version") == version;
}

}  // namespace vorna
