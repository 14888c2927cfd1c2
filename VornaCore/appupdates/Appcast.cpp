// Appcast: libxml2's event interface drives the reader, because the reader is defined by parser events; the
// parse loads no DTD, expands no entity and never touches the network.
#include "VornaCore/appupdates/Appcast.h"

#include "VornaCore/appupdates/AppUpdates.h"
#include "VornaCore/base/Text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace vorna::AppUpdates {

void AppcastReader::didStartElement(std::string_view name,
                                    const std::map<std::string, std::string, std::less<>>& attributes) {
    text.clear();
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

void AppcastReader::foundCharacters(std::string_view characters) { text.append(characters); }

void AppcastReader::didEndElement(std::string_view name) {
    const std::string value = Text::trimmed(text);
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
}

namespace {

std::string_view appcastText(const xmlChar* text) {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// The reader rides on the context, because the default handlers that keep the document's declarations take
// the context as their user data. A context libxml2 makes for itself may lack it: those events are dropped.
AppcastReader* appcastReaderOf(void* context) {
    return static_cast<AppcastReader*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void appcastStart(void* context, const xmlChar* name, const xmlChar** pairs) {
    if (appcastReaderOf(context) == nullptr) return;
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
    // no namespace processing; its defaults keep the document's own entity declarations (never expanded).
    xmlSAXHandler handler{};
    xmlSAXVersion(&handler, 1);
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
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    xmlSAXHandler handler = appcastHandler();
    AppcastReader reader;
    const std::unique_ptr<xmlParserCtxt, AppcastParserFree> context(
        xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr));
    if (!context) return std::nullopt;
    context->_private = &reader;
    // No network, no entity substitution, no DTD loading or default attributes; never XML_PARSE_HUGE, so the
    // entity amplification and depth limits hold.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
    context->replaceEntities = 0;
    context->loadsubset = 0;
    const int status = xmlParseChunk(context.get(), data.data(), static_cast<int>(data.size()), 1);
    if (status != 0 || context->wellFormed == 0) return std::nullopt;
    return std::move(reader.items);
}

std::optional<SparkleItem> parseAppcast(std::string_view data, std::optional<SystemVersion> os) {
    const auto items = readAppcast(data);
    if (!items) return std::nullopt;
    const std::string system = os ? osVersionText(os->major, os->minor, os->patch) : std::string();
    const AppcastReader::Item* choice = nullptr;
    for (const AppcastReader::Item& item : *items) {
        if (item.onChannel || item.build.empty()) continue;
        if (os && item.minimumOS && isNewer(*item.minimumOS, system)) continue;
        if (choice == nullptr || isNewer(item.build, choice->build)) choice = &item;
    }
    if (choice == nullptr) return std::nullopt;
    return SparkleItem{choice->build, choice->shortVersion, choice->notes, choice->minimumOS};
}

Outcome feedOutcome(const Candidate& candidate, std::string_view data, std::optional<SystemVersion> os) {
    const auto item = parseAppcast(data, os);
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
