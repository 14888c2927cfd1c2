// MimeTypes: reading globs2 and subclasses, and the look-ups over them.
#include "VornaCore/notch/MimeTypes.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/Xdg.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace vorna {

namespace {

namespace fs = std::filesystem;

/// The database files are tens of kilobytes; anything far larger is not one.
constexpr std::size_t mimeFileLimit = 16 * 1024 * 1024;
/// How far up the type tree a look-up goes; the tree is a few levels deep, and a loop in it must end.
constexpr int mimeDeepestAncestry = 32;

/// Calls `each` with every line of `text` that is neither empty nor a comment.
template <class Each>
void mimeLines(std::string_view text, Each each) {
    while (!text.empty()) {
        // Without a closing newline `find` gives npos, which the minimum turns into the rest of
        // the text. The same clamp on the removal keeps the last line from being lost or overrun.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Takes off the carriage return of a CRLF ending, which would otherwise stick to the glob
        // or parent name.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() != '#') each(line);
    }
}

/// A type name as the database writes it: "media/subtype", no spaces or controls.
bool mimeTypeName(std::string_view type) {
    const auto slash = type.find('/');
    // The slash must have text on both sides; only the first slash is looked at.
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as controls.
    return std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

/// The extension of "*.ext" when it holds no further wildcard; absent for any other glob.
std::optional<std::string_view> mimeGlobExtension(std::string_view glob) {
    if (!glob.starts_with("*.") || glob.size() == 2) return std::nullopt;
    const std::string_view extension = glob.substr(2);
    // Further dots are allowed, so "*.tar.gz" gives "tar.gz", while "*.[ch]" gives nothing.
    if (extension.find_first_of("*?[]\\") != std::string_view::npos) return std::nullopt;
    return extension;
}

}  // namespace

std::vector<fs::path> MimeTypes::roots() {
    // The order carries meaning: `add` keeps the earlier of two equally weighted globs, so the
    // user's own folder prevails over the system ones.
    std::vector<fs::path> folders = {Xdg::dataHome()};
    for (auto& folder : Xdg::dataDirs()) folders.push_back(std::move(folder));
    return folders;
}

MimeTypes MimeTypes::read(const std::vector<fs::path>& roots) {
    MimeTypes types;
    for (const auto& root : roots) {
        const auto globs2 = Files::read(root / "mime" / "globs2", mimeFileLimit);
        const auto subclasses = Files::read(root / "mime" / "subclasses", mimeFileLimit);
        // Each file is optional by itself: a folder with only one of the two still contributes
        // that one.
        types.add(globs2.value_or(""), subclasses.value_or(""));
    }
    return types;
}

void MimeTypes::add(std::string_view globs2, std::string_view subclasses) {
    mimeLines(globs2, [this](std::string_view line) {
        const auto first = line.find(':');
        // If the first colon is missing its npos is passed on, so one test covers both colons.
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        int weight = 0;
        const std::string_view weightText = line.substr(0, first);
        const auto [end, error] = std::from_chars(weightText.data(), weightText.data() + weightText.size(), weight);
        // The whole field must be a number, so "50x" and an empty weight are dropped. from_chars
        // accepts a minus sign, hence the separate test for negative weights.
        if (error != std::errc() || end != weightText.data() + weightText.size() || weight < 0) return;
        const std::string_view type = line.substr(first + 1, second - first - 1);
        std::string_view glob = line.substr(second + 1);
        std::string_view flags;
        // What follows a third colon is the flag list. "50:text/x-c++src:*.C:cs" gives weight 50,
        // the glob "*.C" and the flag "cs", and is stored in `exact_` under "C".
        if (const auto colon = glob.find(':'); colon != std::string_view::npos) {
            flags = glob.substr(colon + 1);
            glob = glob.substr(0, colon);
        }
        const auto extension = mimeGlobExtension(glob);
        if (!mimeTypeName(type) || !extension) return;
        bool caseSensitive = false;
        // Flags are separated by commas; ones other than "cs" are ignored and do not reject the
        // line.
        while (!flags.empty()) {
            const auto comma = std::min(flags.find(','), flags.size());
            if (flags.substr(0, comma) == "cs") caseSensitive = true;
            flags.remove_prefix(std::min(comma + 1, flags.size()));
        }
        auto& globs = caseSensitive ? exact_ : folded_;
        // `type` folds the extension in the same way before it searches `folded_`; the two must
        // stay alike or look-ups miss.
        const std::string key = caseSensitive ? std::string(*extension) : Text::caseFolded(*extension);
        const auto known = globs.find(key);
        if (known == globs.end()) {
            globs.emplace(key, Glob{std::string(type), weight});
        } else if (weight > known->second.weight) {
            known->second = Glob{std::string(type), weight};
        }
    });
    mimeLines(subclasses, [this](std::string_view line) {
        // Splits at the first space. A second one would land in the parent name, which
        // mimeTypeName then refuses.
        const auto space = line.find(' ');
        if (space == std::string_view::npos) return;
        const std::string_view type = line.substr(0, space);
        const std::string_view parent = line.substr(space + 1);
        if (!mimeTypeName(type) || !mimeTypeName(parent)) return;
        auto known = parents_.find(type);
        if (known == parents_.end()) known = parents_.emplace(std::string(type), std::set<std::string>{}).first;
        // A type may have several parents, so they are gathered in a set; the same line in two
        // databases adds nothing new.
        known->second.emplace(parent);
    });
}

std::optional<std::string> MimeTypes::type(std::string_view extension) const {
    if (extension.empty()) return std::nullopt;
    const Glob* best = nullptr;
    if (const auto exact = exact_.find(extension); exact != exact_.end()) best = &exact->second;
    if (const auto folded = folded_.find(Text::caseFolded(extension)); folded != folded_.end()) {
        // At equal weight the glob that matched in its exact case stays the answer; only a heavier
        // case-folded one replaces it.
        if (!best || folded->second.weight > best->weight) best = &folded->second;
    }
    return best ? std::optional<std::string>(best->type) : std::nullopt;
}

bool MimeTypes::isImage(std::string_view type) const {
    // Climbs the tree one level of parents at a time, starting with the type itself, so a name
    // under "image/" is answered without any parent entry.
    std::vector<std::string> level = {std::string(type)};
    std::set<std::string> seen;
    for (int depth = 0; depth < mimeDeepestAncestry && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const auto& each : level) {
            if (each.starts_with("image/")) return true;
            // A type reached by two routes is expanded once. In a loop every name has soon been
            // seen, the next level is empty and the walk ends.
            if (!seen.insert(each).second) continue;
            if (const auto found = parents_.find(each); found != parents_.end()) {
                next.insert(next.end(), found->second.begin(), found->second.end());
            }
        }
        level = std::move(next);
    }
    return false;
}

bool MimeTypes::isImagePath(std::string_view path) const {
    // Only the last component counts, so a dot in a folder name is never taken for an extension.
    const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // Refuses "README", ".png" and "photo.", whose only or last dot leaves no name or no
    // extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    // Only the text after the last dot is asked for: "a.tar.gz" looks up "gz", so a "tar.gz" glob
    // plays no part here.
    const auto found = type(name.substr(dot + 1));
    return found && isImage(*found);
}

}  // namespace vorna
