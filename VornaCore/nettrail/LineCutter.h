// LineCutter: bytes from a stream socket cut into lines, with a bound on a line's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class LineCutter {
public:
    explicit LineCutter(std::size_t longest) : longest_(longest) {}

    /// The lines that `bytes` completes, without their line breaks. Pure: a line longer than `longest` is dropped
    /// whole, however it arrives, and what is kept of a line never grows past `longest`.
    std::vector<std::string> feed(std::string_view bytes);

private:
    std::size_t longest_;
    std::string pending_;
    bool skipping_ = false;  ///< inside a line that grew past `longest_`
};

}  // namespace vorna
