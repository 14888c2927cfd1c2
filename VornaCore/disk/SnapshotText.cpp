// SnapshotText: the store form of the snapshot list, with the store's JSON coder behind every case it does not
// take itself.
#include "VornaCore/disk/SnapshotText.h"

#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace vorna::DiskHistory::SnapshotText {
namespace {

/// Printable ASCII without the two characters JSON escapes: the text of nearly every path.
bool plainText(std::string_view text) {
    for (const char character : text) {
        if (character < 0x20 || character > 0x7e || character == '"' || character == '\\') return false;
    }
    return true;
}

void appendString(std::string& out, std::string_view text) {
    if (!plainText(text)) {
        // The coder's own escapes and its replacement of invalid UTF-8.
        out += Json::write(nlohmann::json(std::string(text))).valueOr("\"\"");
        return;
    }
    out += '"';
    std::size_t from = 0;
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', from)) {
        out.append(text.data() + from, slash - from);
        out += "\\/";
        from = slash + 1;
    }
    out.append(text.data() + from, text.size() - from);
    out += '"';
}

/// A cursor over the exact form `write` gives; any other text fails it.
struct SnapshotCursor {
    std::string_view text;
    std::size_t at = 0;

    bool take(std::string_view expected) {
        if (text.substr(at, expected.size()) != expected) return false;
        at += expected.size();
        return true;
    }
    bool peek(char character) const { return at < text.size() && text[at] == character; }

    std::optional<std::string> string() {
        if (!take("\"")) return std::nullopt;
        std::string value;
        while (at < text.size()) {
            // The run up to the next quote or escape is copied whole.
            std::size_t end = at;
            while (end < text.size()) {
                const auto byte = static_cast<unsigned char>(text[end]);
                if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
                ++end;
            }
            value.append(text.data() + at, end - at);
            at = end;
            if (at >= text.size()) return std::nullopt;
            const char character = text[at++];
            if (character == '"') return value;
            if (character != '\\' || at >= text.size()) return std::nullopt;
            const char escaped = text[at++];
            if (escaped != '/' && escaped != '"' && escaped != '\\') return std::nullopt;
            value += escaped;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> integer() {
        const std::size_t start = at;
        if (peek('-')) ++at;
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == digits || (text[digits] == '0' && at - digits > 1)) return std::nullopt;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, value);
        if (error != std::errc() || end != text.data() + at) return std::nullopt;
        return value;
    }

    std::optional<std::vector<Snapshot>> snapshots() {
        std::vector<Snapshot> list;
        if (!take("[")) return std::nullopt;
        if (take("]")) return at == text.size() ? std::optional(list) : std::nullopt;
        do {
            Snapshot snapshot;
            if (!take("{\"accessKey\":")) return std::nullopt;
            auto key = string();
            if (!key || !take(",\"date\":")) return std::nullopt;
            const auto dateText = string();
            if (!dateText) return std::nullopt;
            const auto date = Json::decodeDate(nlohmann::json(*dateText), Json::DateForm::iso8601);
            if (!date || !take(",\"sizes\":{")) return std::nullopt;
            if (!take("}")) {
                do {
                    auto path = string();
                    if (!path || !take(":")) return std::nullopt;
                    const auto bytes = integer();
                    if (!bytes) return std::nullopt;
                    // Only the sorted, duplicate-free form the writer gives is taken here.
                    if (!snapshot.sizes.append(std::move(*path), *bytes)) return std::nullopt;
                } while (take(","));
                if (!take("}")) return std::nullopt;
            }
            if (!take("}")) return std::nullopt;
            snapshot.date = *date;
            snapshot.accessKey = std::move(*key);
            list.push_back(std::move(snapshot));
        } while (take(","));
        if (!take("]") || at != text.size()) return std::nullopt;
        return list;
    }
};

}  // namespace

std::string write(const std::vector<Snapshot>& snapshots) {
    std::string out = "[";
    for (const auto& snapshot : snapshots) {
        if (out.size() > 1) out += ',';
        out += "{\"accessKey\":";
        appendString(out, snapshot.accessKey);
        out += ",\"date\":";
        appendString(out, Json::encodeDate(snapshot.date, Json::DateForm::iso8601).get<std::string>());
        out += ",\"sizes\":{";
        bool first = true;
        for (const auto& [path, bytes] : snapshot.sizes) {
            if (!first) out += ',';
            first = false;
            appendString(out, path);
            out += ':';
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, bytes).ptr;
            out.append(digits, end);
        }
        out += "}}";
    }
    out += ']';
    return out;
}

std::optional<std::vector<Snapshot>> read(std::string_view text) {
    if (auto direct = SnapshotCursor{text}.snapshots()) return direct;
    const auto json = Json::parse(text);
    if (!json) return std::nullopt;
    return Json::as<std::vector<Snapshot>>(*json);
}

}  // namespace vorna::DiskHistory::SnapshotText
