// ScreenBeacon: the screen-streams file, its form, its owner's pid and the in-process lock of its writers.
#include "VornaCore/notch/ScreenBeacon.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vorna::ScreenBeacon {

namespace {

namespace fs = std::filesystem;

constexpr auto beaconDates = Json::DateForm::since2001;

/// A file of open streams stays far below this; a larger one is not ours and reads as empty.
constexpr std::size_t beaconLargestFile = 1 << 20;

std::optional<Stream> beaconStreamFromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = Json::get<std::string>(object, "id");
    auto name = Json::get<std::string>(object, "name");
    const auto since = Json::getDate(object, "since", beaconDates);
    if (!id || !name || !since) return std::nullopt;
    return Stream{std::move(*id), std::move(*name), *since};
}

std::optional<File> beaconRead(const fs::path& file) {
    const auto text = Files::read(file, beaconLargestFile);
    if (!text) return std::nullopt;
    return decode(*text);
}

/// The one lock of this process's writers, whatever file they change.
std::mutex& beaconWriters() {
    static std::mutex lock;
    return lock;
}

/// Reads the file, keeps its streams only when this process wrote it, applies `change` and writes the file
/// back under this process's pid.
template <class Change>
void beaconUpdate(const fs::path& file, Change change) {
    const std::lock_guard held(beaconWriters());
    const std::int32_t self = ::getpid();
    File next{.pid = self};
    if (auto stored = beaconRead(file); stored && stored->pid == self) next.streams = std::move(stored->streams);
    change(next.streams);
    if (const auto text = encode(next)) (void)VornaStore::writeFile(file, *text);
}

void beaconRemove(std::vector<Stream>& streams, std::string_view id) {
    std::erase_if(streams, [id](const Stream& stream) { return stream.id == id; });
}

}  // namespace

fs::path url(const fs::path& store) { return store / fileName; }

std::vector<Stream> load(const fs::path& file) {
    auto stored = beaconRead(file);
    if (!stored || stored->pid <= 0) return {};
    // Signal 0 delivers nothing; EPERM still means the process exists (another user's).
    if (::kill(stored->pid, 0) != 0 && errno != EPERM) return {};
    return std::move(stored->streams);
}

void opened(std::string_view id, std::string_view name, Date now, const fs::path& file) {
    beaconUpdate(file, [&](std::vector<Stream>& streams) {
        beaconRemove(streams, id);
        streams.push_back(Stream{std::string(id), std::string(name), now});
    });
}

void closed(std::string_view id, const fs::path& file) {
    beaconUpdate(file, [id](std::vector<Stream>& streams) { beaconRemove(streams, id); });
}

Result<std::string> encode(const File& file) {
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    for (const auto& stream : file.streams) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["id"] = stream.id;
        object["name"] = stream.name;
        object["since"] = Json::encodeDate(stream.since, beaconDates);
        streams.push_back(std::move(object));
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["pid"] = file.pid;
    object["streams"] = std::move(streams);
    return Json::write(object);
}

std::optional<File> decode(std::string_view text) {
    const auto value = Json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto pid = Json::get<std::int32_t>(*value, "pid");
    const auto found = value->find("streams");
    if (!pid || found == value->end() || !found->is_array()) return std::nullopt;
    File file{.pid = *pid};
    file.streams.reserve(found->size());
    for (const auto& element : *found) {
        auto stream = beaconStreamFromJson(element);
        if (!stream) return std::nullopt;
        file.streams.push_back(std::move(*stream));
    }
    return file;
}

}  // namespace vorna::ScreenBeacon
