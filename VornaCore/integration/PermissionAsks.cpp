// PermissionAsks: parsing hook documents, writing ask files and listing the open ones.
#include "VornaCore/integration/PermissionAsks.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vorna::PermissionAsks {

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* stringMember(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::size_t fileBytes(const PermissionAsk& ask) {
    const auto bytes = Json::write(ask.toJson(), {.escapeSlashes = false});
    return bytes ? bytes->size() : std::size_t{0};
}

/// Cuts the text, whole characters only, to the longest prefix whose file `pending` still reads: characters of
/// many bytes (a family emoji is 25) or escaped in JSON (a control character is 6) would otherwise make a file
/// of 20000 characters too large, deleted unread at the next listing.
void fitText(PermissionAsk& ask) {
    if (fileBytes(ask) <= static_cast<std::size_t>(maxFileBytes)) return;
    const std::string whole = std::move(ask.text);
    std::size_t fits = 0;
    std::size_t over = Text::graphemeCount(whole);
    while (over - fits > 1) {
        const std::size_t middle = fits + (over - fits) / 2;
        ask.text = Text::prefix(whole, middle);
        (fileBytes(ask) <= static_cast<std::size_t>(maxFileBytes) ? fits : over) = middle;
    }
    ask.text = Text::prefix(whole, fits);
    ask.cut = true;
}

}  // namespace

std::filesystem::path directory(const std::filesystem::path& store) { return store / "permission-asks"; }

std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

std::string words(const std::string& tool, const nlohmann::json& input) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> keys{{
        {"Bash", "command"},
        {"Edit", "file_path"},
        {"Write", "file_path"},
        {"MultiEdit", "file_path"},
        {"Read", "file_path"},
        {"NotebookEdit", "notebook_path"},
        {"WebFetch", "url"},
        {"WebSearch", "query"},
    }};
    for (const auto& [name, key] : keys) {
        if (name != tool || !input.is_object()) continue;
        if (const auto* value = stringMember(input, key); value && !value->empty()) return *value;
    }
    if (input.empty()) return tool;
    // Input nested too deep to write is named by its tool alone.
    const auto text = Json::write(input, {.escapeSlashes = false, .pretty = true});
    return text ? *text : tool;
}

std::optional<PermissionAsk> parse(std::string_view data, Date now, const SizeFunction& size) {
    const auto document = Json::parse(data);
    if (!document || !document->is_object()) return std::nullopt;
    const auto* event = stringMember(*document, "hook_event_name");
    const auto* session = stringMember(*document, "session_id");
    const auto* tool = stringMember(*document, "tool_name");
    if (!event || *event != "PermissionRequest" || !session || session->empty() || !tool || tool->empty()) {
        return std::nullopt;
    }
    PermissionAsk ask;
    ask.session = *session;
    ask.tool = *tool;
    if (const auto* transcript = stringMember(*document, "transcript_path")) ask.transcript = *transcript;
    static const nlohmann::json noInput = nlohmann::json::object();
    const auto* given = member(*document, "tool_input");
    const nlohmann::json& input = given && given->is_object() ? *given : noInput;
    ask.text = words(ask.tool, input);
    if (Text::graphemeCount(ask.text) > maxText) {
        ask.text = Text::prefix(ask.text, maxText);
        ask.cut = true;
    }
    if (ask.tool == "Bash") {
        if (const auto* description = stringMember(input, "description")) {
            auto note = Text::trimmed(*description);
            if (!note.empty()) ask.note = Text::prefix(note, maxNote);
        }
    }
    ask.offset = size(ask.transcript).value_or(0);
    if (const auto* folder = stringMember(*document, "cwd")) ask.folder = *folder;
    if (const auto* agent = stringMember(*document, "agent_type")) ask.agent = *agent;
    ask.id = VornaStore::newId();
    ask.at = now;
    fitText(ask);
    return ask;
}

std::optional<PermissionAsk> record(std::string_view data, Date now, const std::filesystem::path& folder,
                                    const SizeFunction& size) {
    auto ask = parse(data, now, size);
    if (!ask) return std::nullopt;
    (void)Files::createDirectories(folder, 0700);
    const auto bytes = Json::write(ask->toJson(), {.escapeSlashes = false});
    // Other fields too long for the reader leave a file it would delete unread: none is written.
    if (!bytes || bytes->size() > static_cast<std::size_t>(maxFileBytes)) return std::nullopt;
    // Written beside and renamed into place, so a listing never meets half an ask.
    const auto file = folder / (ask->id + ".json");
    if (!Files::atomicWrite(file, *bytes, 0600)) return std::nullopt;
    // Dated as the ask, so the listing finds the oldest by their dates without reading them.
    const double seconds = std::floor(ask->at.secondsSince1970);
    const timespec stamp{static_cast<time_t>(seconds),
                         static_cast<long>(std::lround((ask->at.secondsSince1970 - seconds) * 1e9) % 1'000'000'000)};
    const timespec times[2] = {stamp, stamp};
    (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
    return ask;
}

bool isOpen(const PermissionAsk& ask, Date now, const SizeFunction& size) {
    if (now - ask.at >= maxAge) return false;
    const auto measured = size(ask.transcript);
    return measured && ask.offset >= *measured;
}

std::vector<PermissionAsk> pending(Date now, const std::filesystem::path& folder, const SizeFunction& size) {
    // Ask files carry their ask's date (see `record`): past `maxFiles` the oldest are the ones examined, so the
    // listing shows the asks waiting longest, and the next call the ones after them.
    std::vector<std::pair<std::int64_t, std::string>> dated;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        auto name = entries->path().filename().string();
        if (!name.ends_with(".json")) continue;
        const auto identity = Files::identity(entries->path());
        dated.emplace_back(identity ? identity->modifiedNanos : 0, std::move(name));
    }
    const std::size_t examined = std::min(dated.size(), maxFiles);
    std::partial_sort(dated.begin(), dated.begin() + static_cast<std::ptrdiff_t>(examined), dated.end());
    std::vector<std::string> names;
    for (std::size_t index = 0; index < examined; ++index) names.push_back(std::move(dated[index].second));

    std::vector<PermissionAsk> open;
    for (const auto& name : names) {
        const auto path = folder / name;
        const auto remove = [&path] { (void)::unlink(path.c_str()); };
        if (const auto bytes = fileSize(path.string()); bytes && *bytes > maxFileBytes) {
            remove();
            continue;
        }
        const auto text = Files::read(path, static_cast<std::size_t>(maxFileBytes));
        const auto value = text ? Json::parse(*text) : std::nullopt;
        auto ask = value ? PermissionAsk::fromJson(*value) : std::nullopt;
        if (ask && isOpen(*ask, now, size)) {
            open.push_back(std::move(*ask));
        } else {
            remove();
        }
    }
    std::sort(open.begin(), open.end(), [](const PermissionAsk& a, const PermissionAsk& b) {
        return a.at != b.at ? a.at.secondsSince1970 < b.at.secondsSince1970 : a.id < b.id;
    });
    return open;
}

}  // namespace vorna::PermissionAsks
