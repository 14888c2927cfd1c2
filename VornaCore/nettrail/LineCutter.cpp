// LineCutter: bytes from a stream socket cut into lines, with a bound on a line's length.
#include "VornaCore/nettrail/LineCutter.h"

namespace vorna {

std::vector<std::string> LineCutter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const auto piece = bytes.substr(0, end);
        if (!skipping_) {
            if (pending_.size() + piece.size() > longest_) {
                pending_.clear();
                skipping_ = true;
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        if (!skipping_) lines.push_back(std::move(pending_));
        pending_.clear();
        skipping_ = false;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace vorna
