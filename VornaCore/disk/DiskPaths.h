// DiskPaths: the path tests the disk views share: "under a folder", the last component and the parent.
#pragma once

#include <string_view>

namespace vorna::DiskUsage::Paths {

/// `path` equals `folder` or lies below it (the "/" after the folder is required).
inline bool under(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/' ||
                                        (!folder.empty() && folder.back() == '/'));
}

/// `path` lies under `base` + `rest`, tested without joining the two.
inline bool under(std::string_view path, std::string_view base, std::string_view rest) {
    return path.starts_with(base) && under(path.substr(base.size()), rest);
}

/// The last component ("" for "/" alone, the whole text when it has no "/").
inline std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// `path` without its last component: "/a/b" gives "/a", "/a" gives "/", "/" gives "/".
inline std::string_view parentPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace vorna::DiskUsage::Paths
