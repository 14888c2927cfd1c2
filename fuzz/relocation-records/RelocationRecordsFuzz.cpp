// Fuzz target: the relocation records file read and changed as a move, a restore and the watch do (an
// undecodable file is set aside before the save), and the same bytes read as a move suggestion and as the file
// of copies in progress (only parsed: its entries name folders to remove).
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/base/Json.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

vorna::Relocation::Context recordsContext() {
    vorna::Relocation::Context context;
    context.store = vorna::fuzz::scratch() / "relocation-store";
    context.recordsFile = context.store / "relocations.json";
    context.logActions = false;
    std::filesystem::create_directories(context.store);
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorna::Relocation::Context context = recordsContext();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::error_code ignored;
    std::filesystem::remove_all(context.store, ignored);
    std::filesystem::create_directories(context.store, ignored);
    vorna::fuzz::put(context.recordsFile, bytes);
    (void)vorna::Relocation::changeRecords(context, [](std::vector<vorna::Relocation::Record>& list) {
        for (auto& record : list) record.fallback = !record.fallback;
        return !list.empty();
    });
    (void)vorna::Relocation::records(context);
    if (const auto json = vorna::Json::parse(bytes)) {
        if (const auto suggestion = vorna::Relocation::Suggestion::fromJson(*json)) (void)suggestion->toJson();
        for (const auto& entry : vorna::Relocation::copyingEntries(*json)) {
            const bool marked = entry.path.ends_with(vorna::Relocation::copyingMarker) ||
                                entry.path.ends_with(vorna::Relocation::restoringMarker);
            if (!entry.path.starts_with('/') || !marked || entry.pid <= 0 || !entry.volume.mount.starts_with('/') ||
                entry.volume.id.empty() || vorna::Relocation::Copying::fromJson(entry.toJson()) != entry) {
                std::abort();
            }
        }
    }
    return 0;
}
