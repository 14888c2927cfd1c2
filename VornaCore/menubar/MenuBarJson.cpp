// MenuBarJson: the shape test shared by the records' readers.
#include "VornaCore/menubar/MenuBarJson.h"

namespace vorna::MenuBarJson {

Status object(const nlohmann::json& value, std::string_view record) {
    if (value.is_object()) return {};
    return Error{"The " + std::string(record) + " must be a JSON object."};
}

}  // namespace vorna::MenuBarJson
