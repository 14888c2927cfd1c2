// Relocation watch: a temporary local folder for a regrowing folder while its disk is away, the link again
// once the disk is back.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/store/ActionLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace vorna::Relocation {

WatchPass watchPass(const std::string& actor, const Context& context) {
    const auto list = records(context);
    WatchPass pass;
    std::vector<Record>& missing = pass.missing;
    std::map<std::string, bool> fallbackBySource;
    const auto logged = [&](const Record& record, const char* kind) {
        pass.changes.push_back({kind, record});
        if (context.logActions) {
            VornaStore::log({context.now(), actor, kind, 0, record.title, record.volumeName}, context.store);
        }
    };
    for (const Record& record : list) {
        const std::string& source = record.source;
        if (destinationPresent(record, context)) {
            if (!record.fallback) continue;
            const bool local = isRealFolder(source);
            if (local && !users(source, context).empty()) continue;
            const std::string temporary = source + ".vorna-temporary";
            if (local) (void)context.renameNoReplace(source, temporary);
            if (context.link(record.destination, source) == 0) {
                if (isRealFolder(temporary)) (void)Files::removeBeneath(std::filesystem::path(temporary));
                fallbackBySource[source] = false;
                logged(record, "move_linked");
            } else if (isRealFolder(temporary)) {
                (void)context.renameNoReplace(temporary, source);
            }
            continue;
        }
        missing.push_back(record);
        if (!record.regrows || record.fallback || !isLink(source)) continue;
        (void)::unlink(source.c_str());
        if (::mkdir(source.c_str(), 0755) == 0) {
            fallbackBySource[source] = true;
            logged(record, "move_fallback");
        } else {
            (void)context.link(record.destination, source);
        }
    }
    pass.leftoversRemoved = removeLeftovers(context);
    if (!fallbackBySource.empty()) {
        // Applied by source to the file as it stands now, so a move or restore of another process is kept. A
        // failed save changes no folder back: the folders stand as they should, only their flags lag.
        (void)changeRecords(context, [&](std::vector<Record>& current) {
            bool changed = false;
            for (Record& record : current) {
                const auto found = fallbackBySource.find(record.source);
                if (found == fallbackBySource.end() || record.fallback == found->second) continue;
                record.fallback = found->second;
                changed = true;
            }
            return changed;
        });
    }
    return pass;
}

std::vector<Record> watch(const std::string& actor, const Context& context) {
    return watchPass(actor, context).missing;
}

std::string WatchPass::Change::line() const {
    if (kind == "move_fallback") {
        return record.source + ": " + record.volumeName + " is away; an empty local folder stands in for it";
    }
    return record.source + ": linked again to " + record.destination;
}

std::string WatchPass::leftoverLine(const std::string& path) {
    return path + ": removed, an unfinished copy of a move that was interrupted";
}

}  // namespace vorna::Relocation
