// NetGuardProbe: judging a captive-portal answer.
#include "VornaCore/netguard/NetGuardProbe.h"

#include <string>

namespace vorna::NetGuardProbe {

std::optional<bool> judge(std::string_view bytes) {
    // Bytes stand for Latin-1 characters one to one, and every text compared here is ASCII.
    const std::string_view text = bytes.substr(0, portalAnswerLimit);
    if (!text.starts_with("HTTP/")) return std::nullopt;
    const auto headersEnd = text.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos) return std::nullopt;
    const std::string_view statusLine = text.substr(0, text.find('\r'));
    std::string_view code;
    std::size_t pieces = 0;
    for (std::size_t at = 0; at < statusLine.size();) {
        const std::size_t space = statusLine.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? statusLine.size() : space;
        if (end > at && ++pieces == 2) code = statusLine.substr(at, end - at);
        at = end + 1;
    }
    if (pieces < 2) return std::nullopt;
    if (code == "200") {
        const std::string_view body = text.substr(headersEnd + 4);
        if (body.find("Success") != std::string_view::npos) return false;
        if (body.empty()) return std::nullopt;
        return true;
    }
    if (code.starts_with('3') || code == "511") return true;
    return std::nullopt;
}

}  // namespace vorna::NetGuardProbe
