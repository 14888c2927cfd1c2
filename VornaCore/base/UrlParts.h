// UrlParts: the scheme and host of an address, read the way the downloads will read it (libcurl's parser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna::UrlParts {

struct Parts {
    /// As written before the first ":" (libcurl itself would lower-case it).
    std::string scheme;
    /// As libcurl connects to it (user information and port removed, percent escapes decoded).
    std::string host;
};

/// The parts of an absolute address with a scheme; none when libcurl does not read it as one.
std::optional<Parts> read(std::string_view text);

}  // namespace vorna::UrlParts
