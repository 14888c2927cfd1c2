// Paths: the lexical standard form of a path, for rules that compare paths as text.
#pragma once

#include <string>
#include <string_view>

namespace vorna::Paths {

/// `path` with a leading "~" (alone or before "/") replaced by `home`, empty and "." components dropped,
/// each ".." taking away the component before it (at the root it is dropped, in a relative path with nothing
/// before it, it stays) and no trailing "/" (the root stays "/"). Purely textual: no link is resolved and the
/// file system is not asked, so "a/link/.." gives "a" whatever the link points to. An empty path stays empty,
/// and a relative path that lexically vanishes gives ".".
std::string standardized(std::string_view path, std::string_view home);

}  // namespace vorna::Paths
