// Paths: the component walk behind the standard form.
#include "VornaCore/base/Paths.h"

#include <algorithm>
#include <vector>

namespace vorna::Paths {

std::string standardized(std::string_view path, std::string_view home) {
    std::string expanded;
    // "~name" is left as an ordinary component. `substr(1)` keeps the slash, so "~/x" becomes
    // `home` followed by "/x".
    if (path == "~" || path.starts_with("~/")) {
        expanded.append(home).append(path.substr(1));
    } else {
        expanded.assign(path);
    }
    if (expanded.empty()) return expanded;
    const bool absolute = expanded.front() == '/';

    std::vector<std::string_view> parts;
    // The parts are views into `expanded`, which must stay unchanged until the result is joined.
    const std::string_view text = expanded;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            // A kept ".." is never taken back by the next one: "../../a" stays whole, while
            // "/../a" gives "/a".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }

    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result.append(parts[i]);
    }
    // Only a relative path can end up empty here, as "a/.." does.
    if (result.empty()) result = ".";
    return result;
}

}  // namespace vorna::Paths
