// DesktopEntry: a line reader of one key-file group and the Exec quoting rules.
#include "VornaCore/process/DesktopEntry.h"

#include "VornaCore/base/Files.h"

namespace vorna::DesktopEntry {
namespace {

// Reads key-file text in one forward pass and takes the program out of a command line. The entry
// and single-value lookups both run the same group scan with a callback that receives trimmed,
// still escaped values, and resolve the escapes only for the keys they keep. Command-line quoting
// is a second, separate layer: it is meant to be undone after the value escapes, on text these
// lookups returned.
std::string_view trimmedSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string unescaped(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
        const char c = value[index];
        // A backslash that ends the value has nothing to escape and is kept. Pairs are consumed
        // left to right, so the text \\s becomes a backslash and an s, not a space.
        if (c != '\\' || index + 1 == value.size()) {
            result += c;
            continue;
        }
        switch (const char next = value[++index]) {
            case 's': result += ' '; break;
            case 'n': result += '\n'; break;
            case 't': result += '\t'; break;
            case 'r': result += '\r'; break;
            case '\\': result += '\\'; break;
            // An unknown escape keeps its backslash, so \" in an Exec value reaches program()
            // intact and is resolved there.
            default:
                result += '\\';
                result += next;
        }
    }
    return result;
}

/// Calls `visit(key, raw value)` for each key of the first group named `group`, in order; false when the
/// text has no such group.
template <class Visit>
bool forEachKey(std::string_view text, std::string_view group, Visit visit) {
    bool inGroup = false;
    bool found = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmedSpaces(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The next header of any name ends the scan once the group was found, so a later group
            // of the same name is not merged in.
            if (found) break;
            inGroup = line.size() == group.size() + 2 && line.back() == ']' &&
                      line.substr(1, group.size()) == group;
            found = inGroup;
            continue;
        }
        if (!inGroup) continue;
        // Only the first equals sign splits: "Exec=env A=1 app" gives the key "Exec" and the value
        // "env A=1 app".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        visit(trimmedSpaces(line.substr(0, equals)), trimmedSpaces(line.substr(equals + 1)));
    }
    return found;
}

}  // namespace

std::optional<Entry> parse(std::string_view text) {
    std::optional<std::string> name;
    std::optional<std::string> exec;
    const bool found = forEachKey(text, "Desktop Entry", [&](std::string_view key, std::string_view raw) {
        // The first occurrence wins even when its value is empty, because the optional is then
        // already set.
        if (key == "Name" && !name) name = unescaped(raw);
        if (key == "Exec" && !exec) exec = unescaped(raw);
    });
    if (!found) return std::nullopt;
    return Entry{name.value_or(""), exec.value_or("")};
}

std::optional<Entry> read(const std::filesystem::path& path) {
    const auto text = Files::read(path);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<std::string> value(std::string_view text, std::string_view group, std::string_view key) {
    std::optional<std::string> result;
    forEachKey(text, group, [&](std::string_view found, std::string_view raw) {
        if (found == key && !result) result = unescaped(raw);
    });
    return result;
}

std::string program(std::string_view exec) {
    const auto start = exec.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    exec.remove_prefix(start);
    // Unquoted, the program ends at the first blank, or at the end of the text when there is none;
    // backslashes stay as they are.
    if (exec.front() != '"') return std::string(exec.substr(0, exec.find_first_of(" \t")));

    // Inside quotes a backslash keeps the next character (", `, $ or \) as it is.
    std::string result;
    for (std::size_t index = 1; index < exec.size(); ++index) {
        const char c = exec[index];
        if (c == '"') return result;
        if (c == '\\' && index + 1 < exec.size()) {
            result += exec[++index];
        } else {
            result += c;
        }
    }
    return {};
}

}  // namespace vorna::DesktopEntry
