// MeetingLinks and AgendaEvent::link: which link in an event's texts counts as its meeting.
#include "VornaCore/calendar/MeetingLinks.h"

#include "VornaCore/calendar/AgendaEvent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace MeetingLinks = vorna::MeetingLinks;

// Each text is cut into tokens at whitespace, angle, round and square brackets, and quotes, and
// the first token that qualifies is returned. It must parse, use https, carry no user part, and
// have a listed host or a subdomain of one. The dot before a listed name matters: without it
// "notzoom.us" would pass as "zoom.us".
TEST(MeetingLinks, FindsTheFirstMeetingLinkInTheTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        // The link exactly as typed, upper case included, or nullopt when no token qualifies.
        std::optional<std::string> link;
    };
    // Trailing punctuation is stripped repeatedly but only from the end, so a path "/j/1,2," keeps
    // its inner comma and loses the last one. A rejected token does not end the search: the next
    // token is tried, then the next text. An earlier text wins over a later one, whichever
    // services they name.
    const std::vector<Case> cases = {
        {"no texts", {}, std::nullopt},
        {"no https token", {"Room 4", "http://zoom.us/j/1", ""}, std::nullopt},
        {"angle brackets", {"Join <https://zoom.us/j/1>"}, "https://zoom.us/j/1"},
        {"parentheses, subdomain", {"(https://us02web.zoom.us/j/1?pwd=x)"}, "https://us02web.zoom.us/j/1?pwd=x"},
        {"square brackets", {"[https://meet.google.com/abc-defg-hij]"}, "https://meet.google.com/abc-defg-hij"},
        {"double quotes", {"href=\"https://whereby.com/room\""}, "https://whereby.com/room"},
        {"single quotes", {"'https://teams.live.com/meet/9'"}, "https://teams.live.com/meet/9"},
        {"sentence end", {"Call: https://zoom.us/j/1."}, "https://zoom.us/j/1"},
        {"several trailing marks", {"https://zoom.us/j/1;,. next"}, "https://zoom.us/j/1"},
        {"comma inside the path stays", {"https://zoom.us/j/1,2,"}, "https://zoom.us/j/1,2"},
        {"upper-case scheme and host, kept as written", {"HTTPS://ZOOM.US/j/1"}, "HTTPS://ZOOM.US/j/1"},
        {"port, query and fragment", {"https://zoomgov.com:443/j/1?pwd=a#b"}, "https://zoomgov.com:443/j/1?pwd=a#b"},
        {"line breaks, tabs and no-break spaces separate",
         {"Notes\nhttps://example.com\tСсылка:\u00a0https://acme.webex.com/meet/x\r\n"},
         "https://acme.webex.com/meet/x"},
        {"http and other schemes never", {"http://zoom.us/j/1 zoommtg://zoom.us/join ftp://zoom.us/x"}, std::nullopt},
        {"host merely ending in a listed name", {"https://notzoom.us/j/1"}, std::nullopt},
        {"listed host in path or query", {"https://example.com/zoom.us?next=https://zoom.us"}, std::nullopt},
        {"user part is passed over", {"https://guest@zoom.us/j/1 https://zoom.us/j/2"}, "https://zoom.us/j/2"},
        {"empty user part too", {"https://@zoom.us/j/1"}, std::nullopt},
        {"glued to the word before", {"Link:https://zoom.us/j/1"}, std::nullopt},
        {"no host", {"https:///zoom.us"}, std::nullopt},
        {"references that do not parse are skipped",
         {"https://zoom.us/j/{1} https://zoom.us/%zz https://zoom.us:44a/ https://zo\u00f6m.us/ https://zoom.us/j/2"},
         "https://zoom.us/j/2"},
        {"leftmost in one text", {"https://meet.google.com/x or https://zoom.us/j/1"}, "https://meet.google.com/x"},
        {"earlier text wins", {"", "https://teams.microsoft.com/l/meetup-join/1", "https://zoom.us/j/1"},
         "https://teams.microsoft.com/l/meetup-join/1"},
        {"another host does not hide a later text",
         {"https://example.com/agenda", "https://facetime.apple.com/join#v=1"},
         "https://facetime.apple.com/join#v=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingLinks::first(c.texts), c.link) << c.name;
}

// The second argument replaces the default hosts rather than adding to them. With only
// "example.org" listed, the zoom.us link that comes first is ignored and the subdomain
// "video.example.org" matches.
TEST(MeetingLinks, HostsAreASetting) {
    // Pins the number of default hosts, so adding or removing one means updating this count.
    EXPECT_EQ(MeetingLinks::defaultHosts().size(), 8u);
    const std::vector<std::string> texts = {"https://zoom.us/j/1 https://video.example.org/r/2"};
    EXPECT_EQ(MeetingLinks::first(texts, {"example.org"}), "https://video.example.org/r/2");
    // An empty list means that no host counts; it does not fall back to the defaults.
    EXPECT_EQ(MeetingLinks::first(texts, {}), std::nullopt);
}

// link() follows the current texts, so editing a text is enough and there is no stored link to
// refresh. The texts also take part in equality, which is how a changed description makes two
// otherwise identical events differ.
TEST(AgendaEvent, LinkFollowsTheTexts) {
    vorna::AgendaEvent event;
    event.id = "cal/1:1773136800";
    event.texts = {"Room 4", "Notes without links"};
    EXPECT_EQ(event.link(), std::nullopt);

    vorna::AgendaEvent changed = event;
    changed.texts[1] = "Join https://zoom.us/j/42";
    EXPECT_NE(changed, event);
    EXPECT_EQ(changed.link(), "https://zoom.us/j/42");
}
