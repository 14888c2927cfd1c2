// vorna-layer-check: reads every project include of the library and the programs against the floors declared in
// VornaCore/LAYERS and names each include that runs upward or sideways, and each area the file leaves out.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view library = "VornaCore";
// Folders beside the library. Only those listed here are scanned, and only these names count as
// programs when a library file includes them, so a new program has to be added.
constexpr std::string_view programs[] = {"Vorna_CLI", "Vorna_Helper", "Velmo_Day", "Vorna_ShelfImages"};

// Holds the same floors in two directions: the number stored for an area is its index in `areas`,
// so both members must be filled together.
struct Floors {
    std::map<std::string, int> floorOf;       // area → floor number, 0 at the bottom
    std::vector<std::vector<std::string>> areas;  // per floor, in the file's order
};

// Strips the carriage return as well, so files with Windows line ends read the same. Text made
// only of blanks gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

bool isProgram(std::string_view top) {
    return std::find(std::begin(programs), std::end(programs), top) != std::end(programs);
}

/// The floors of `path`; each problem of the file itself goes to `problems`.
Floors readFloors(const fs::path& path, const std::string& shownPath, std::vector<std::string>& problems) {
    Floors floors;
    std::ifstream in(path);
    if (!in) {
        // The caller carries on with no floors at all, so every folder of the library is then
        // reported as missing too.
        problems.push_back(shownPath + ": cannot be read; it declares the floors of the library's areas");
        return floors;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Without a '#', `find` returns npos and `substr` keeps the whole line; "base # lowest"
        // becomes "base".
        const std::string content = trimmed(std::string_view(line).substr(0, line.find('#')));
        // Blank and comment lines take no floor number, so they can be added without moving the
        // floors that follow.
        if (content.empty()) continue;
        std::istringstream words(content);
        std::vector<std::string> floor;
        for (std::string area; words >> area;) {
            // The number is the count of floors read so far, so the first line with content is
            // floor 0. For a repeated area `emplace` changes nothing: the first floor stands and
            // `known` points to it for the message.
            const auto [known, added] = floors.floorOf.emplace(area, static_cast<int>(floors.areas.size()));
            if (!added) {
                problems.push_back(shownPath + ":" + std::to_string(lineNumber) + ": \"" + area +
                                   "\" already stands on floor " + std::to_string(known->second) +
                                   "; an area stands on one floor");
                continue;
            }
            floor.push_back(area);
        }
        // Added even if every area on the line was a repeat, because the next line's number comes
        // from this size.
        floors.areas.push_back(std::move(floor));
    }
    return floors;
}

// Needs a floor number taken from `floorOf`, as it indexes `areas` without a check. Floor 1 with
// the areas a and b gives "floor 1 (a b)".
std::string floorText(const Floors& floors, int floor) {
    std::string names;
    for (const auto& area : floors.areas[static_cast<std::size_t>(floor)]) names += (names.empty() ? "" : " ") + area;
    return "floor " + std::to_string(floor) + " (" + names + ")";
}

/// The target of an include line, in quotes or in angle brackets, and how the line writes it.
struct Included {
    std::string path;     // "VornaCore/queue/JobQueue.h"
    std::string written;  // "\"VornaCore/queue/JobQueue.h\"" or "<VornaCore/queue/JobQueue.h>"
};

/// The target of an include line; absent for any other line. Both forms are read: the compiler finds the
/// library's headers by either, since the source root is on the include path.
std::optional<Included> includedPath(std::string_view line) {
    // Each line is judged alone, without evaluating conditionals, so an include in an inactive
    // `#if` branch counts as well.
    const auto hash = line.find_first_not_of(" \t");
    if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
    auto rest = line.substr(hash + 1);
    // When only blanks remain, `find_first_not_of` returns npos, and removing more than the view
    // holds would be undefined. The minimum turns that case into an empty view, which the next
    // test rejects.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    if (!rest.starts_with("include")) return std::nullopt;
    // Seven is the length of "include". A longer word such as `include_next` leaves "_next"
    // behind, which fails the test for an opening quote or bracket.
    rest.remove_prefix(7);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '<')) return std::nullopt;
    // The search starts at 1 to step over the opening character. For "a/b.h" in quotes the closing
    // one is at index 6, so the path takes 5 characters and the written form all 7; anything after
    // it is ignored.
    const auto close = rest.find(rest.front() == '"' ? '"' : '>', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return Included{std::string(rest.substr(1, close - 1)), std::string(rest.substr(0, close + 1))};
}

/// The first two components of `path` ("VornaCore", "queue"); the second is empty for a one-part path.
std::pair<std::string, std::string> topAndArea(const std::string& path) {
    // For "VornaCore/queue/JobQueue.h" the slashes are at 9 and 15, so the area is the 5
    // characters from 10. A file directly in the top folder has an empty area.
    const auto slash = path.find('/');
    if (slash == std::string::npos) return {path, {}};
    const auto next = path.find('/', slash + 1);
    return {path.substr(0, slash), next == std::string::npos ? std::string() : path.substr(slash + 1, next - slash - 1)};
}

/// Checks the includes of the source file `relative` (a path below the root) and adds each problem.
void checkFile(const fs::path& root, const std::string& relative, const Floors& floors,
               std::vector<std::string>& problems) {
    const auto [top, area] = topAndArea(relative);
    const bool inLibrary = top == library;
    // Has no entry for a library file in an undeclared area. It is looked up for program files
    // too, but used only after the test that the file belongs to the library.
    const auto own = floors.floorOf.find(area);
    std::ifstream in(root / relative);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const auto target = includedPath(line);
        if (!target) continue;
        const auto [targetTop, targetArea] = topAndArea(target->path);
        const std::string where = relative + ":" + std::to_string(lineNumber) + ": includes " + target->written;
        // Must come before the next test, which passes over every target outside the library and
        // would let a program's header through.
        if (inLibrary && isProgram(targetTop)) {
            problems.push_back(where + ", a program; the programs stand above the library");
            continue;
        }
        // System headers and paths that do not begin with the library's name are of no concern
        // here, nor are includes within one area.
        if (targetTop != library || (inLibrary && targetArea == area)) continue;
        // Programs go through this test as well: they may use any floor, but only areas that are
        // declared.
        const auto included = floors.floorOf.find(targetArea);
        if (included == floors.floorOf.end()) {
            problems.push_back(where + ", of an area missing from VornaCore/LAYERS");
            continue;
        }
        // Comparing needs a floor on both sides. An area folder without one is reported once in
        // `main`, not again for each include.
        if (!inLibrary || own == floors.floorOf.end()) continue;
        // Only a lower floor may be included. From floor 2, a target on floor 1 passes, one on
        // floor 2 runs sideways and one on floor 3 runs upward.
        if (included->second == own->second) {
            problems.push_back(where + ", an area of its own " + floorText(floors, own->second));
        } else if (included->second > own->second) {
            problems.push_back(where + ", an area of " + floorText(floors, included->second) + " above " + area +
                               "'s " + floorText(floors, own->second));
        }
    }
}

// The comparison includes the dot and respects case, so a file ending in ".H" is not scanned.
bool isSource(const fs::path& path) {
    const auto extension = path.extension().string();
    return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc" ||
           extension == ".c" || extension == ".inc";
}

}  // namespace

// Exits with 0 when all floors hold, 1 when problems were found and 2 when the check could not
// run. Problems are collected rather than ending the run, so one pass shows them all.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vorna-layer-check SOURCE-ROOT\n"
                     "  Checks every include of VornaCore and the programs against VornaCore/LAYERS.\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<std::string> problems;
    const std::string layersName = std::string(library) + "/LAYERS";
    const Floors floors = readFloors(root / library / "LAYERS", layersName, problems);

    std::error_code error;
    std::set<std::string> folders;
    // If the folder cannot be opened, the iterator equals the end, the loop does not run and
    // `error` is tested right after it. The set keeps the later messages in name order.
    for (const auto& entry : fs::directory_iterator(root / library, error)) {
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
    }
    if (error) {
        std::cerr << "vorna-layer-check: " << (root / library).string() << ": " << error.message() << "\n";
        return 2;
    }
    for (const auto& folder : folders) {
        if (!floors.floorOf.contains(folder)) {
            problems.push_back(layersName + ": the area \"" + folder + "\" is missing; every folder of " +
                               std::string(library) + " stands on one floor");
        }
    }
    // The reverse check: a name left in the file after its folder was renamed or removed is
    // reported as well.
    for (const auto& [area, floor] : floors.floorOf) {
        if (!folders.contains(area)) {
            problems.push_back(layersName + ": \"" + area + "\" on floor " + std::to_string(floor) +
                               " is not a folder of " + std::string(library));
        }
    }

    std::vector<std::string> sources;
    std::vector<std::string_view> tops{library};
    tops.insert(tops.end(), std::begin(programs), std::end(programs));
    for (const auto top : tops) {
        const fs::path base = root / top;
        // A source root without one of the programs is accepted; that program is simply skipped.
        if (!fs::is_directory(base)) continue;
        // Written by hand because the `++` of a range loop throws on failure, while `increment`
        // reports through `error`.
        for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_regular_file() && isSource(it->path())) {
                // Paths relative to the root with forward slashes on every platform, as
                // `topAndArea` splits at '/'.
                sources.push_back(it->path().lexically_relative(root).generic_string());
            }
        }
    }
    // Directory order is unspecified; sorting gives the same report for the same tree.
    std::sort(sources.begin(), sources.end());
    for (const auto& source : sources) checkFile(root, source, floors, problems);

    for (const auto& problem : problems) std::cout << problem << "\n";
    if (!problems.empty()) {
        std::cout << problems.size() << (problems.size() == 1 ? " include or area breaks" : " includes or areas break")
                  << " the floors of " << layersName << "\n";
        return 1;
    }
    std::cout << sources.size() << " files follow the " << floors.areas.size() << " floors of " << layersName << "\n";
    return 0;
}
