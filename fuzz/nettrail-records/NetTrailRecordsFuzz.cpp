// Fuzz target: what the network trail reads from outside, chosen by the input's first byte: its files (day,
// ledger, health, settings, names), message and command lines, resolver log lines and the resolver monitor's
// reply stream. A record that decodes is used and written back, as the trail does with what it read; the day
// file's own reader and writer must agree with the coder.
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/nettrail/NameMatcher.h"
#include "VornaCore/nettrail/NetTrailDayText.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/nettrail/ResolverLog.h"
#include "VornaCore/nettrail/ResolverMonitor.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace vorna;

const Date trailFuzzNow = Date::fromSince1970(1'740'819'600);

template <class Record>
std::optional<Record> decodedRecord(std::string_view text) {
    const auto json = NetTrailFiles::decode(text);
    if (!json) return std::nullopt;
    auto record = Record::fromJson(*json);
    if (record) static_cast<void>(NetTrailFiles::encode(record->toJson()));
    return record;
}

void fuzzTrailInput(std::uint8_t kind, std::string_view text) {
    switch (kind % 9) {
    case 0:
        if (const auto day = decodedRecord<NetTrailDay>(text)) {
            static_cast<void>(day->sortedSessions());
            for (const auto& [key, session] : day->sessions) static_cast<void>(session.sorted());
            // The day's own writer gives the coder's bytes.
            if (NetTrailDayText::write(*day) != NetTrailFiles::encode(day->toJson())) std::abort();
            if (NetTrailDayText::read(text) != day) std::abort();
        } else if (NetTrailDayText::read(text)) {
            std::abort();
        }
        break;
    case 1:
        if (auto ledger = decodedRecord<KnownOwners>(text)) {
            static_cast<void>(ledger->valid("key"));
            static_cast<void>(ledger->learning(trailFuzzNow));
            ledger->sign("key");
        }
        break;
    case 2:
        if (const auto health = decodedRecord<NetTrailHealth>(text)) static_cast<void>(health->overall(trailFuzzNow));
        break;
    case 3: static_cast<void>(decodedRecord<NetTrailSettings>(text)); break;
    case 4:
        if (auto dictionary = decodedRecord<NameDictionary>(text)) {
            static_cast<void>(dictionary->saltUnchanged(dictionary->canaries));
            NameMatcher matcher(std::move(*dictionary));
            matcher.add({trailFuzzNow, 1, "h"});
            static_cast<void>(matcher.name(1, NetAddress::ipv4(0x5db8d822), trailFuzzNow, true));
        }
        break;
    case 5:
        if (const auto message = NetTrailMessage::parse(text)) static_cast<void>(message->line());
        break;
    case 6:
        if (const auto command = NetTrailCommand::parse(text)) static_cast<void>(command->line());
        break;
    case 7: static_cast<void>(ResolverLog::parse(text, "Europe/Berlin")); break;
    case 8: {
        ResolverMonitor::Replies replies;
        // Fed in two pieces, as reads hand a stream over.
        for (const auto piece : {text.substr(0, text.size() / 2), text.substr(text.size() / 2)}) {
            for (const auto& reply : replies.append(piece)) static_cast<void>(ResolverMonitor::read(reply, trailFuzzNow));
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzTrailInput(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
