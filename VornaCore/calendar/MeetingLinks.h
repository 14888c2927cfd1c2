// MeetingLinks: finds the first video-meeting link in an event's texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorna::MeetingLinks {

/// The public hosts of Zoom (commercial, government), Google Meet, Microsoft Teams (work, personal),
/// Webex, Whereby and FaceTime, lower-case, in that order.
const std::vector<std::string>& defaultHosts();

/// The first "https" link, in the order of `texts` and left to right within each, whose host is one of
/// `hosts` (lower-case names) or a subdomain of one. Links with a user part are passed over. The result
/// is the link exactly as written, without surrounding brackets, quotes or sentence punctuation.
std::optional<std::string> first(const std::vector<std::string>& texts,
                                 const std::vector<std::string>& hosts = defaultHosts());

}  // namespace vorna::MeetingLinks
