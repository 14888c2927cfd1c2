// Appcast: libxml2's event interface drives the reader, because the reader is defined by parser events; the
// parse loads no DTD, refuses every entity a feed declares and every start tag libxml2 would read in quadratic
// time, and never touches the network.
#include "VornaCore/appupdates/Appcast.h"

#include "VornaCore/appupdates/AppcastGuard.h"
#include "VornaCore/base/AppUpdates.h"
#include "VornaCore/base/Text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vorna::AppUpdates {

void AppcastReader::didStartElement(std::string_view name,
                                    const std::map<std::string, std::string, std::less<>>& attributes) {
    text.clear();
    textTooLong = false;
    if (name == "item") {
        item = Item{};
    } else if (name == "enclosure" && item && !attributes.empty()) {
        if (const auto found = attributes.find("sparkle:version"); found != attributes.end()) {
            item->build = found->second;
        }
        if (const auto found = attributes.find("sparkle:shortVersionString"); found != attributes.end()) {
            item->shortVersion = found->second;
        }
    }
}

void AppcastReader::foundCharacters(std::string_view characters) {
    if (textTooLong) return;
    if (characters.size() > appcastTextLimit - text.size()) {
        textTooLong = true;
        text.clear();
        return;
    }
    text.append(characters);
}

void AppcastReader::didEndElement(std::string_view name) {
    const std::string value = textTooLong ? std::string() : Text::trimmed(text);
    if (name == "item") {
        if (item) items.push_back(std::move(*item));
        item.reset();
    } else if (item && name == "sparkle:channel") {
        item->onChannel = true;
    } else if (item && !value.empty()) {
        if (name == "sparkle:version") {
            item->build = value;
        } else if (name == "sparkle:shortVersionString") {
            item->shortVersion = value;
        } else if (name == "sparkle:releaseNotesLink") {
            item->notes = value;
        } else if (name == "sparkle:minimumSystemVersion") {
            item->minimumOS = value;
        }
    }
    text.clear();
    textTooLong = false;
}

namespace {

std::string_view appcastText(const xmlChar* text) {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// One parse: the reader and what the parse learns beside the items.
struct AppcastParse {
    AppcastReader reader;
    /// The document element's name, once it started.
    std::optional<std::string> root;
    /// The feed declared an entity of its own, which no appcast needs.
    bool declaredEntity = false;
};

// The parse rides on the context, because the default handlers that keep the document's declarations take
// the context as their user data. A context libxml2 makes for itself may lack it: those events are dropped.
AppcastParse* appcastParseOf(void* context) {
    return static_cast<AppcastParse*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

AppcastReader* appcastReaderOf(void* context) {
    AppcastParse* parse = appcastParseOf(context);
    return parse == nullptr ? nullptr : &parse->reader;
}

void appcastStart(void* context, const xmlChar* name, const xmlChar** pairs) {
    AppcastParse* parse = appcastParseOf(context);
    if (parse == nullptr) return;
    if (!parse->root) parse->root = std::string(appcastText(name));
    std::map<std::string, std::string, std::less<>> attributes;
    for (const xmlChar** pair = pairs; pair != nullptr && pair[0] != nullptr; pair += 2) {
        attributes.insert_or_assign(std::string(appcastText(pair[0])), std::string(appcastText(pair[1])));
    }
    if (AppcastReader* reader = appcastReaderOf(context)) reader->didStartElement(appcastText(name), attributes);
}

void appcastEnd(void* context, const xmlChar* name) {
    if (AppcastReader* reader = appcastReaderOf(context)) reader->didEndElement(appcastText(name));
}

void appcastCharacters(void* context, const xmlChar* characters, int length) {
    if (AppcastReader* reader = appcastReaderOf(context)) {
        reader->foundCharacters(
            std::string_view(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length)));
    }
}

// The reader has no handler for these; without one set, libxml2 would hand CDATA to `characters`.
void appcastIgnoreBlock(void*, const xmlChar*, int) {}
void appcastIgnoreText(void*, const xmlChar*) {}
void appcastIgnoreInstruction(void*, const xmlChar*, const xmlChar*) {}
// Expanding a feed's own entities is how a small feed costs seconds and hundreds of megabytes (and a parse of
// every feed the check holds in memory at once): the first declaration ends the parse.
void appcastRefuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    if (AppcastParse* parse = appcastParseOf(context)) parse->declaredEntity = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// Keeps libxml2 from printing its messages on standard error.
void appcastQuiet(void*, const char*, ...) {}

struct AppcastParserFree {
    void operator()(xmlParserCtxtPtr context) const {
        if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }
};

xmlSAXHandler appcastHandler() {
    // The first-generation interface reports element and attribute names as written, prefix included, with
    // no namespace processing.
    xmlSAXHandler handler{};
    xmlSAXVersion(&handler, 1);
    handler.entityDecl = appcastRefuseEntity;
    handler.startElement = appcastStart;
    handler.endElement = appcastEnd;
    handler.characters = appcastCharacters;
    handler.ignorableWhitespace = appcastCharacters;
    handler.cdataBlock = appcastIgnoreBlock;
    handler.comment = appcastIgnoreText;
    handler.reference = appcastIgnoreText;
    handler.processingInstruction = appcastIgnoreInstruction;
    handler.warning = appcastQuiet;
    handler.error = appcastQuiet;
    handler.fatalError = appcastQuiet;
    return handler;
}

}  // namespace

std::optional<std::vector<AppcastReader::Item>> readAppcast(std::string_view data) {
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    if (data.size() > appcastLimit) return std::nullopt;
    xmlSAXHandler handler = appcastHandler();
    AppcastParse parse;
    // Every piece is looked over before the parser takes it, so no start tag it would read in quadratic time
    // ever reaches it whole.
    AppcastGuard guard;
    // The first bytes go in with the context, which tells the encoding from them (a UTF-16 feed's byte-order
    // mark among them) before the declaration is read.
    const int first = static_cast<int>(std::min<std::size_t>(data.size(), 4));
    if (!guard.take(data.substr(0, static_cast<std::size_t>(first)))) return std::nullopt;
    const std::unique_ptr<xmlParserCtxt, AppcastParserFree> context(
        xmlCreatePushParserCtxt(&handler, nullptr, data.data(), first, nullptr));
    if (!context) return std::nullopt;
    context->_private = &parse;
    // No network, no entity substitution, no DTD loading or default attributes; never XML_PARSE_HUGE, so the
    // depth limits hold.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
    context->replaceEntities = 0;
    context->loadsubset = 0;
    // In pieces, so a refused feed ends at its first fault rather than after all its bytes were taken in.
    constexpr std::size_t piece = 256 * 1024;
    for (std::size_t at = static_cast<std::size_t>(first);;) {
        const std::size_t size = std::min(piece, data.size() - at);
        const bool last = at + size == data.size();
        if (!guard.take(data.substr(at, size))) return std::nullopt;
        if (xmlParseChunk(context.get(), data.data() + at, static_cast<int>(size), last ? 1 : 0) != 0) {
            return std::nullopt;
        }
        if (last) break;
        at += size;
    }
    if (context->wellFormed == 0 || parse.declaredEntity || parse.root != "rss") return std::nullopt;
    return std::move(parse.reader.items);
}

Result<std::optional<SparkleItem>> parseAppcast(std::string_view data, std::optional<SystemVersion> os) {
    const auto items = readAppcast(data);
    if (!items) return Error{std::string(notAnAppcast)};
    const std::string system = os ? osVersionText(os->major, os->minor, os->patch) : std::string();
    const AppcastReader::Item* choice = nullptr;
    for (const AppcastReader::Item& item : *items) {
        if (item.onChannel || item.build.empty()) continue;
        if (os && item.minimumOS && isNewer(*item.minimumOS, system)) continue;
        if (choice == nullptr || isNewer(item.build, choice->build)) choice = &item;
    }
    if (choice == nullptr) return std::optional<SparkleItem>();
    return std::optional<SparkleItem>{SparkleItem{choice->build, choice->shortVersion, choice->notes, choice->minimumOS}};
}

Outcome feedOutcome(const Candidate& candidate, std::string_view data, std::optional<SystemVersion> os) {
    const auto chosen = parseAppcast(data, os);
    if (!chosen) return Outcomes::Failed{candidate.app.name, chosen.error().message};
    const auto& item = *chosen;
    if (!item) return Outcomes::None{};
    const std::string& offered = item->shortVersion ? *item->shortVersion : item->build;
    const Uninstall::App& app = candidate.app;
    bool newer = false;
    if (candidate.build) {
        newer = isNewer(item->build, *candidate.build);
    } else if (app.version) {
        newer = isNewer(offered, *app.version);
    }
    if (!newer) return Outcomes::None{};
    return Update{app.name,    app.path, app.version ? *app.version : candidate.build.value_or(""),
                  offered,     Source::sparkle,
                  item->notes, std::nullopt};
}

}  // namespace vorna::AppUpdates
