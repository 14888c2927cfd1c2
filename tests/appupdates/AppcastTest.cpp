// Appcast feeds: which item of a fixture feed is chosen, what the candidate's outcome is, and that a feed
// never makes the parser read a file or open a connection.
#include "VornaCore/appupdates/Appcast.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace AppUpdates = vorna::AppUpdates;
using AppUpdates::SparkleItem;
using AppUpdates::SystemVersion;

// Throws on a missing fixture instead of returning an empty text. An empty text is itself no
// appcast, so a case that expects a refusal would pass without its fixture ever being read.
std::string feedFixture(const std::string& name) {
    const auto text = vorna::Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "appupdates/appcast" / name);
    if (!text) throw std::runtime_error("missing fixture " + name);
    return *text;
}

// The choice of a feed that must read as an appcast.
std::optional<SparkleItem> chosenFrom(const std::string& feed, std::optional<SystemVersion> os) {
    // The result has two layers: the outer one says whether the text read as an appcast, the inner
    // optional whether an item in it was chosen.
    auto chosen = AppUpdates::parseAppcast(feed, os);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(chosen) << "not read as an appcast";
    // A refused feed and a feed with no suitable item both come back as nullopt. They stay apart
    // because the expectation above has already failed the test in the first case.
    return chosen ? *chosen : std::nullopt;
}

// A feed whose one internal entity of `entityBytes` is referred to `references` times in a version element.
std::string entityFeed(std::size_t entityBytes, int references) {
    // The entity is declared once, so the feed stays small while its expansion grows with the
    // product of both arguments. With 52,000 bytes and 2,000 references the text is about 58 KB,
    // but expanding it would give 104,000,000 bytes.
    std::string feed = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + std::string(entityBytes, 'x') +
                       "\">]><rss><channel><item><sparkle:version>";
    for (int i = 0; i < references; ++i) feed += "&e;";
    return feed + "</sparkle:version></item></channel></rss>";
}

// ASCII text as UTF-16 with a byte-order mark, little- or big-endian.
std::string utf16(std::string_view ascii, bool little) {
    // Neither mark contains a NUL, so building the string from a plain literal keeps both bytes.
    std::string bytes = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    // An ASCII character is one 16-bit unit with a zero high byte, so '<' (0x3C) becomes 3C 00
    // little-endian and 00 3C big-endian. Text beyond ASCII would come out wrong.
    for (const char character : ascii) {
        bytes += little ? character : '\0';
        bytes += little ? '\0' : character;
    }
    return bytes;
}

TEST(Appcast, ChoosesTheNewestRunnableItem) {
    const std::optional<SystemVersion> sonoma = SystemVersion{14, 0, 0};
    // An empty `chosen` means that the feed reads well but offers nothing to this system. It does
    // not stand for a refused feed, which chosenFrom reports as a failure by itself.
    struct Case {
        const char* feed;
        std::optional<SystemVersion> os;
        std::optional<SparkleItem> chosen;
    };
    // The expected items list build, short version, link and minimum system. all-too-new.xml shows
    // the system limit: 14.0 gets nothing, 14.1 gets build 190, which needs 14.1, and with no
    // system given the limit is dropped and build 200 wins although it needs 15.0.
    const Case cases[] = {
        {"oldest-first.xml", sonoma, SparkleItem{"120", "1.2", "https://example.org/1.2", std::nullopt}},
        {"channel-newest.xml", sonoma, SparkleItem{"200", "2.0", std::nullopt, std::nullopt}},
        {"attributes-only.xml", sonoma, SparkleItem{"512", "2.5", std::nullopt, std::nullopt}},
        {"elements-only.xml", sonoma, SparkleItem{"513", "2.6", std::nullopt, std::nullopt}},
        {"element-after-enclosure.xml", sonoma, SparkleItem{"7", "0.7", std::nullopt, std::nullopt}},
        // The enclosure's empty short version is taken as written.
        {"enclosure-after-element.xml", sonoma, SparkleItem{"1", "", std::nullopt, std::nullopt}},
        {"empty-version-attribute.xml", sonoma, std::nullopt},
        {"version-over-lines.xml", sonoma, SparkleItem{"640", std::nullopt, std::nullopt, std::nullopt}},
        {"all-too-new.xml", sonoma, std::nullopt},
        {"all-too-new.xml", SystemVersion{14, 1, 0}, SparkleItem{"190", "1.9", std::nullopt, "14.1"}},
        {"all-too-new.xml", std::nullopt, SparkleItem{"200", "2.0", std::nullopt, "15.0"}},
        {"equal-builds.xml", sonoma, SparkleItem{"200", "2.0", "https://example.org/first", std::nullopt}},
        {"first-without-digits.xml", sonoma, SparkleItem{"beta", "Beta", "https://example.org/beta", std::nullopt}},
        {"cdata-version.xml", sonoma, std::nullopt},
        {"other-prefix.xml", sonoma, std::nullopt},
        {"undeclared-prefix.xml", sonoma, SparkleItem{"901", std::nullopt, std::nullopt, std::nullopt}},
        {"minimum-system.xml", std::nullopt, SparkleItem{"300", "3.0", std::nullopt, "99.0"}},
        {"minimum-system.xml", sonoma, SparkleItem{"200", "2.0", std::nullopt, "14.0"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.feed);
        // Compares the whole item, so a right build with a link or minimum system taken from
        // another item still fails.
        EXPECT_EQ(chosenFrom(feedFixture(test.feed), test.os), test.chosen);
    }
}

TEST(Appcast, ReadsItemsWhereverTheirFieldsStand) {
    // readAppcast hands back the items as they stand, before any choice. That is why build 300,
    // which is on a channel, shows up here, while the choice from the same feed in the test above
    // is build 200.
    const auto items = AppUpdates::readAppcast(feedFixture("channel-newest.xml"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_TRUE((*items)[0].onChannel);
    EXPECT_EQ((*items)[0].build, "300");
    EXPECT_FALSE((*items)[1].onChannel);
    // Character data outside items and an item left open are not items.
    AppUpdates::AppcastReader reader;
    // Drives the reader by hand with the calls a parser would make, in their order: start,
    // characters, end.
    reader.didStartElement("item", {});
    reader.didStartElement("sparkle:version", {});
    // A parser may deliver one text in several pieces. The pieces " 4" and "2\n" have to be joined
    // before the blanks around them are dropped, which gives "42".
    reader.foundCharacters(" 4");
    reader.foundCharacters("2\n");
    reader.didEndElement("sparkle:version");
    // The build is in place once its own element ends. The item is still open here, so it is read
    // from `item` and not from `items`.
    EXPECT_EQ(reader.item->build, "42");
    // A second item starting inside an open one begins from empty fields. The unfinished item with
    // build 42 is dropped, not added to `items`, and none of its values leak into the new one.
    reader.didStartElement("item", {});
    EXPECT_EQ(reader.item, AppUpdates::AppcastReader::Item{});
    EXPECT_TRUE(reader.items.empty());
}

TEST(Appcast, WhatIsNoAppcastSaysSo) {
    const std::string nesting(200'000, '<');
    std::string deep;
    // None of these elements is closed, so the 30,000 bytes are malformed as well as deep.
    for (int level = 0; level < 10'000; ++level) deep += "<a>";
    // Each entity repeats the one before it ten times. Entity a is 10 bytes, b 100, c 1,000, and
    // so on up to i, which would expand to 1,000,000,000 bytes from a feed of under 1 KB.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<rss><item><sparkle:version>&i;</sparkle:version></item></rss>";
    // Several refused feeds below are this readable one with a single change, so the refusal can
    // only come from that change.
    const std::string valid = feedFixture("oldest-first.xml");
    std::string misEncoded = valid;
    // The bytes 0xFF and 0xFE occur in no UTF-8 text. The fixture needs a title, since inserting
    // at a position that was not found throws.
    misEncoded.insert(misEncoded.find("</title>"), "\xFF\xFE\xC3");
    // A comment pads the feed to the limit and one byte past it.
    const auto padded = [&valid](std::size_t size) {
        // The 7 counts the comment's own marks, four characters to open and three to close, so the
        // result is exactly `size` bytes long. `size` must be at least valid.size() + 7, or the
        // unsigned subtraction wraps around.
        std::string feed = valid;
        return feed.insert(feed.find("<item>"), "<!--" + std::string(size - valid.size() - 7, 'c') + "-->");
    };
    // One byte past the limit. The check after the loop uses exactly the limit, and together the
    // two pin down the boundary.
    const std::string oversized = padded(AppUpdates::appcastLimit + 1);
    // libxml2 checks each attribute of a tag against every earlier one: the tag is stopped before it parses it.
    std::string attributes;
    // The names a0 to a4999 are all different, so the tag is not refused for a repeated attribute.
    // Checking each against the earlier ones would take 5,000 × 4,999 / 2, about 12.5 million
    // comparisons.
    for (int i = 0; i < 5'000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
    std::string crowded = valid;
    // The 10 is the length of "<enclosure", so the attributes go straight behind the tag name.
    // Each brings its own leading space.
    crowded.insert(crowded.find("<enclosure") + 10, attributes);
    // The same tag begun just before the parser's second piece of 256 KiB.
    std::string straddling = crowded;
    // The 7 again stands for the comment marks added on the next line. The comment then moves the
    // tag to offset 262,144 - 100, so its name and some 90 bytes of attributes end the first piece
    // and the rest falls into the second. This holds because the first item starts before the
    // first enclosure.
    const std::size_t tagAt = straddling.find("<enclosure") + 7;
    straddling.insert(straddling.find("<item>"), "<!--" + std::string(256 * 1024 - 100 - tagAt, 'c') + "-->");
    struct Case {
        const char* name;
        // A std::string and not a C string, because one feed contains a NUL. That case passes its
        // length of 12 explicitly, as the text would otherwise end after "<rss>".
        std::string feed;
    };
    const Case cases[] = {
        {"empty", ""},
        {"an HTML page", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Moved</title></head>"
                         "<body><p>Not found</body></html>"},
        {"well-formed XHTML", "<html><body><p>1.2</p></body></html>"},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"three items, then malformed", feedFixture("malformed-after-three.xml")},
        {"not its own encoding", misEncoded},
        {"over the size limit", oversized},
        {"nested past the parser's limit", nesting},
        {"deep", deep},
        {"a NUL byte", std::string("<rss>\0</rss>", 12)},
        {"nested entities", laughs},
        {"a tag of 5,000 attributes", crowded},
        {"that tag across two pieces", straddling},
        {"that tag in UTF-16", utf16(crowded, true)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // No system version is given, so the system limit cannot be what keeps an item from being
        // chosen.
        const auto chosen = AppUpdates::parseAppcast(test.feed, std::nullopt);
        // Has to stop the test on failure, since the next line reads the error, which exists only
        // when the feed was refused.
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message, AppUpdates::notAnAppcast);
    }
    EXPECT_EQ(chosenFrom(padded(AppUpdates::appcastLimit), std::nullopt),
              (SparkleItem{"120", "1.2", "https://example.org/1.2", std::nullopt}))
        << "a feed of exactly the limit is read";
}

// The feeds that once took seconds and hundreds of megabytes each, and ended the whole check: one large entity
// referred to thousands of times. Every entity a feed declares is refused, whatever its size.
TEST(Appcast, AFeedDeclaringEntitiesIsRefused) {
    // The first feed expands to just 50 bytes, so a limit on the expanded size would let it
    // through. The last declares only a parameter entity and never refers to it, so the
    // declaration alone has to be enough.
    const std::string feeds[] = {
        entityFeed(50, 1),
        entityFeed(52'000, 2'000),
        entityFeed(500'000, 20'000),
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY % p \"<!ENTITY e 'x'>\">]><rss/>",
    };
    for (const std::string& feed : feeds) {
        // Names the feed by its size, because the largest of these texts is over half a megabyte.
        SCOPED_TRACE(feed.size());
        EXPECT_FALSE(AppUpdates::readAppcast(feed));
    }
    // A document type without declarations, the predefined entities and character references stay readable.
    const auto plain = AppUpdates::readAppcast(
        "<?xml version=\"1.0\"?><!DOCTYPE rss><rss><channel><item><sparkle:version>1&amp;&#50;</sparkle:version>"
        "</item></channel></rss>");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 1u);
    // The text "1&amp;&#50;" mixes plain characters, a predefined entity and a character
    // reference, where &#50; is the digit 2. All three must end up in the one value.
    EXPECT_EQ((*plain)[0].build, "1&2");
}

TEST(Appcast, UTF16FeedsAreRead) {
    // The declaration names UTF-16 so that it agrees with the bytes utf16() makes. The byte order
    // is left to the mark in front.
    const std::string feed = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<rss><channel><item>"
                             "<enclosure url=\"https://example.org/a.zip\" sparkle:version=\"512\" "
                             "sparkle:shortVersionString=\"2.5\"/></item></channel></rss>\n";
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        EXPECT_EQ(chosenFrom(utf16(feed, little), std::nullopt), (SparkleItem{"512", "2.5", std::nullopt, std::nullopt}));
    }
}

TEST(Appcast, OneElementGathersABoundedText) {
    AppUpdates::AppcastReader reader;
    reader.didStartElement("item", {});
    reader.didStartElement("sparkle:version", {});
    // Two halves reach the bound exactly, which needs an even limit. A text of just that length is
    // still kept whole.
    const std::string piece(AppUpdates::appcastTextLimit / 2, '7');
    reader.foundCharacters(piece);
    reader.foundCharacters(piece);
    EXPECT_EQ(reader.text.size(), AppUpdates::appcastTextLimit);
    reader.foundCharacters("7");
    // Only the bound is checked, not whether the reader cuts the text or drops it. What matters is
    // that memory does not grow with the element.
    EXPECT_LE(reader.text.size(), AppUpdates::appcastTextLimit);
    reader.didEndElement("sparkle:version");
    // An overlong text gives an empty build, not its first part, because a cut-off number would
    // compare as a different build.
    EXPECT_EQ(reader.item->build, "") << "a text past the bound is no value";
    // The overflow must not outlast its element. If the reader kept that state, each later version
    // in the feed would be lost too.
    reader.didStartElement("sparkle:version", {});
    reader.foundCharacters("8");
    reader.didEndElement("sparkle:version");
    EXPECT_EQ(reader.item->build, "8") << "the next element gathers afresh";

    // Long release notes written inline leave the rest of the feed as it was.
    std::string feed = feedFixture("oldest-first.xml");
    // The description is placed before the first item, at three times the bound. The choice must
    // be the same as for the unchanged fixture.
    feed.insert(feed.find("<item>"), "<description>" + std::string(3 * AppUpdates::appcastTextLimit, 'n') +
                                         "</description>");
    EXPECT_EQ(chosenFrom(feed, SystemVersion{14, 0, 0}),
              (SparkleItem{"120", "1.2", "https://example.org/1.2", std::nullopt}));
}

// A loopback listener that only counts whether anyone connected.
class AppcastListener {
public:
    // Non-blocking, so that connected() can ask for a connection and get an immediate answer when
    // there is none.
    AppcastListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        // The port stays zero, which lets the system pick a free one, so test runs side by side do
        // not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: getsockname comes after bind and overwrites `address` with the port
        // really assigned. From listen on, the system completes incoming connections by itself and
        // queues them, so one made during parsing can still be found afterwards.
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ~AppcastListener() { ::close(socket_); }
    // The object owns its descriptor. A copy would close the same number a second time, perhaps
    // after it had been given to something else.
    AppcastListener(const AppcastListener&) = delete;
    AppcastListener& operator=(const AppcastListener&) = delete;

    int port() const { return port_; }
    bool connected() const {
        // Takes one waiting connection out of the queue, so a second call answers for the next
        // one. With nothing waiting, accept returns -1 at once.
        const int client = ::accept(socket_, nullptr, nullptr);
        if (client >= 0) ::close(client);
        return client >= 0;
    }

private:
    int socket_;
    int port_ = 0;
};

TEST(Appcast, ReadsNoEntityFileOrNetworkResource) {
    const vorna::test::TempFolder folder;
    const auto secret = folder / "secret";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a feed refers to it. Its content is all digits and would show up as a
    // build if the parser read it.
    std::ofstream(secret) << "987";
    const AppcastListener listener;
    const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port());
    // The first two feeds point at the file, once as a file URL and once as a bare path. The other
    // two point at the listener, through an external document type and through parameter and
    // general entities.
    const std::string feeds[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY v SYSTEM \"file://" + secret.string() +
            "\">]><rss><channel><item><sparkle:version>&v;</sparkle:version></item></channel></rss>",
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY v SYSTEM \"" + secret.string() +
            "\">]><rss><channel><item><sparkle:version>&v;</sparkle:version></item></channel></rss>",
        "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"" + remote +
            "/rss.dtd\"><rss><channel><item><sparkle:version>&v;</sparkle:version></item></channel></rss>",
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY % p SYSTEM \"" + remote +
            "/p.dtd\"> %p; <!ENTITY v SYSTEM \"" + remote +
            "/v\">]><rss><channel><item><sparkle:version>&v;</sparkle:version></item></channel></rss>",
    };
    for (const std::string& feed : feeds) {
        SCOPED_TRACE(feed);
        // Declared entities refuse the feed; an undeclared one is skipped.
        const auto items = AppUpdates::readAppcast(feed);
        // Both results are fine: a refused feed, or one item whose build is empty. A build of
        // "987" would mean that the file had been read.
        if (items) {
            ASSERT_EQ(items->size(), 1u);
            EXPECT_EQ((*items)[0].build, "");
        }
    }
    // Asked only after all feeds are parsed, so a connection made by any of them is still in the
    // queue.
    EXPECT_FALSE(listener.connected());
}

TEST(Appcast, OutcomeComparesWithTheInstalledBuildOrVersion) {
    // The version and the build are optional independently of each other, because which of them is
    // present decides what the feed is compared with.
    const auto candidateWith = [](std::optional<std::string> version, std::optional<std::string> build) {
        AppUpdates::Candidate candidate;
        candidate.app.name = "Sketchy";
        candidate.app.path = "/Applications/Sketchy.app";
        candidate.app.version = std::move(version);
        candidate.build = std::move(build);
        candidate.source = AppUpdates::Source::sparkle;
        return candidate;
    };
    const auto update = [](std::string installed, std::string available, std::optional<std::string> link) {
        return AppUpdates::Outcome{AppUpdates::Update{"Sketchy", "/Applications/Sketchy.app", std::move(installed),
                                                      std::move(available), AppUpdates::Source::sparkle,
                                                      std::move(link), std::nullopt}};
    };
    const AppUpdates::Outcome none = AppUpdates::Outcomes::None{};
    struct Case {
        const char* feed;
        AppUpdates::Candidate candidate;
        AppUpdates::Outcome outcome;
    };
    // Builds are compared when both sides have one, so 101 over 100 is an update even though both
    // versions read 2.1. Without an installed build the versions are compared, 1.0 with 1.1. With
    // only build 500 installed, "500" is also what the update shows as installed. With neither
    // there is nothing to compare and no update.
    const Case cases[] = {
        {"build-100.xml", candidateWith("2.1", "100"), none},
        {"build-101.xml", candidateWith("2.1", "100"), update("2.1", "2.1", std::nullopt)},
        {"short-and-build.xml", candidateWith("1.0", std::nullopt), update("1.0", "1.1", std::nullopt)},
        {"short-and-build.xml", candidateWith(std::nullopt, "500"), update("500", "1.1", std::nullopt)},
        {"short-and-build.xml", candidateWith(std::nullopt, std::nullopt), none},
        {"first-without-digits.xml", candidateWith("1.0", "5"), none},
        {"first-without-digits.xml", candidateWith("0.9", std::nullopt), none},
        {"oldest-first.xml", candidateWith("1.0", "100"), update("1.0", "1.2", "https://example.org/1.2")},
        {"malformed-after-three.xml", candidateWith("0.1", "0"),
         AppUpdates::Outcomes::Failed{"Sketchy", std::string(AppUpdates::notAnAppcast)}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.feed);
        EXPECT_EQ(AppUpdates::feedOutcome(test.candidate, feedFixture(test.feed), SystemVersion{14, 0, 0}),
                  test.outcome);
    }
}

}  // namespace
