// OutsideFile: bounded reads, links written through, copies that are never replaced, modes kept.
#include "VornaCore/integration/OutsideFile.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <sys/stat.h>

namespace vorna::OutsideFile {

namespace fs = std::filesystem;

Found find(const fs::path& path) {
    Found found{.target = path};
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        const auto resolved = fs::weakly_canonical(path, error);
        if (!error) found.target = resolved;
    }
    struct stat status {};
    if (::stat(found.target.c_str(), &status) == 0) {
        found.exists = true;
        found.mode = status.st_mode & 07777;
        found.bytes = Files::read(found.target, limit);
    }
    return found;
}

std::optional<nlohmann::json> object(std::string_view bytes) {
    auto value = Json::parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

nlohmann::json objectOrEmpty(const fs::path& path) {
    const auto found = find(path);
    auto value = found.bytes ? object(*found.bytes) : std::nullopt;
    return value ? std::move(*value) : nlohmann::json::object();
}

nlohmann::json objectsAt(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return nlohmann::json::array();
    for (const auto& each : *found) {
        if (!each.is_object()) return nlohmann::json::array();
    }
    return *found;
}

nlohmann::json objectAt(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : nlohmann::json::object();
}

std::string stringAt(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void keepCopy(const fs::path& copy, std::string_view bytes, mode_t mode) {
    (void)Files::createNew(copy, bytes, mode);
}

bool write(const Found& found, const nlohmann::json& object) {
    auto text = Json::write(object, {.escapeSlashes = false, .pretty = true});
    if (!text) return false;
    text->push_back('\n');
    (void)Files::createDirectories(found.target.parent_path());
    return static_cast<bool>(Files::atomicWrite(found.target, *text, found.mode));
}

}  // namespace vorna::OutsideFile
