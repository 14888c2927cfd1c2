// The requests area: the store's queues of requests that wait for the owner or for a disk scan.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/store/ScanRequest.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"

#include <CLI/CLI.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// A pending request as the JSON form prints it and as one line for people.
struct Listed {
    // Both forms are made together by listed(), so the JSON and the text of a request come from
    // the same reading of the store.
    json record;
    std::string line;
};

// One row of the table in queues(), which feeds listAll, listOne and the commands of
// registerRequests. The two names are views, so the text behind them must outlive the table.
// pending reads the given store anew at each call.
struct Queue {
    std::string_view name;  ///< the queue's folder, also its command
    std::string_view what;  ///< its requests, for people
    std::function<std::vector<Listed>(const fs::path& store)> pending;
};

// Fits any record type with toJson(), id and created. Record is deduced from the list and from the
// describe function, so passing a function for another type does not compile. The line is the id,
// the date and the description, two spaces apart.
template <class Record>
std::vector<Listed> listed(const std::vector<Record>& records, std::string (*describe)(const Record&)) {
    std::vector<Listed> result;
    for (const Record& record : records) {
        result.push_back({record.toJson(), record.id + "  " + Output::isoDate(record.created) + "  " + describe(record)});
    }
    return result;
}

// Items named A and B, the reason "idle" and the source "x" give "quit A, B: idle (x)".
std::string describeQuit(const QuitSuggestion& suggestion) {
    std::vector<std::string> names;
    for (const auto& item : suggestion.items) names.push_back(item.name);
    return "quit " + Output::joined(names, ", ") + ": " + suggestion.reason + " (" + suggestion.source + ")";
}

std::string describeCleanup(const CleanupSuggestion& suggestion) {
    return "clean up " + std::to_string(suggestion.itemIDs.size()) + " items: " + suggestion.reason;
}

std::string describeUninstall(const UninstallSuggestion& suggestion) {
    return "uninstall " + suggestion.appName + " (" + suggestion.appPath + "): " + suggestion.reason;
}

// The two parts are independent: a request with neither reads just "scan", and one with the volume
// /Volumes/D reads "scan volume /Volumes/D".
std::string describeScan(const VornaStore::ScanRequest& request) {
    std::string text = "scan";
    if (request.volumePath) text += " volume " + *request.volumePath;
    if (request.path) text += " folder " + *request.path;
    return text;
}

std::string describeMove(const Relocation::Suggestion& suggestion) {
    return "move " + Output::joined(suggestion.itemIDs) + " to another disk: " + suggestion.reason;
}

// Built at the first call and kept until the program ends, because registerRequests hands out
// references to its elements. The order of the rows is the order of the text listing. The size
// must match the rows: a larger one would leave a Queue whose empty pending throws when called.
const std::array<Queue, 5>& queues() {
    static const std::array<Queue, 5> all = {{
        {VornaStore::suggestionsQueue, "quit suggestions",
         [](const fs::path& store) { return listed(VornaStore::pendingSuggestions(store), describeQuit); }},
        {VornaStore::cleanupsQueue, "clean-up suggestions",
         [](const fs::path& store) { return listed(VornaStore::pendingCleanups(store), describeCleanup); }},
        {VornaStore::uninstallsQueue, "uninstall suggestions",
         [](const fs::path& store) { return listed(VornaStore::pendingUninstalls(store), describeUninstall); }},
        {VornaStore::scansQueue, "disk scans",
         [](const fs::path& store) { return listed(VornaStore::pendingScans(store), describeScan); }},
        {VornaStore::movesQueue, "move suggestions",
         [](const fs::path& store) { return listed(Relocation::pendingSuggestions(store), describeMove); }},
    }};
    return all;
}

// Gathers the JSON and the text in one pass over the queues and chooses between them at the end.
int listAll(const Call& call) {
    const fs::path& store = VornaStore::directory();
    json records = json::object();
    std::vector<std::string> lines;
    for (const Queue& queue : queues()) {
        // Every queue gets its key, with an empty array if nothing waits, so JSON readers need not
        // test for it. The text leaves out the heading of an empty queue.
        json& list = records[std::string(queue.name)] = json::array();
        const auto pending = queue.pending(store);
        if (!pending.empty()) lines.push_back(std::string(queue.name) + ":");
        for (const Listed& each : pending) {
            list.push_back(each.record);
            lines.push_back("  " + each.line);
        }
    }
    if (call.json) return Output::json(records);
    return lines.empty() ? Output::line("No pending requests.") : Output::lines(lines);
}

// For a single queue the JSON is a bare array, not the object keyed by queue names that listAll
// prints.
int listOne(const Queue& queue, const Call& call) {
    const auto pending = queue.pending(VornaStore::directory());
    if (call.json) {
        json records = json::array();
        for (const Listed& each : pending) records.push_back(each.record);
        return Output::json(records);
    }
    if (pending.empty()) return Output::line("No pending " + std::string(queue.what) + ".");
    for (const Listed& each : pending) Output::line(each.line);
    return 0;
}

/// A found request: its queue and its record, or a finished scan's result text.
struct Found {
    std::string_view queue;
    // Empty only for a finished scan, whose text is then in scanResult; show() tells the two cases
    // apart by this field.
    std::optional<json> record;
    std::string scanResult;
};

template <class Record>
std::optional<Found> found(std::string_view queue, const std::optional<Record>& record) {
    // An absent record stays absent, so lookUp can try one queue after the other and stop at the
    // first hit.
    if (!record) return std::nullopt;
    return Found{queue, record->toJson(), {}};
}

// The id does not say which queue it belongs to, so the queues are searched in turn and the first
// hit is returned.
std::optional<Found> lookUp(const std::string& id) {
    const fs::path& store = VornaStore::directory();
    if (auto hit = found(VornaStore::suggestionsQueue, VornaStore::suggestion(id, store))) return hit;
    if (auto hit = found(VornaStore::cleanupsQueue, VornaStore::cleanup(id, store))) return hit;
    if (auto hit = found(VornaStore::uninstallsQueue, VornaStore::uninstall(id, store))) return hit;
    if (auto hit = found(VornaStore::movesQueue, Relocation::suggestion(id, store))) return hit;
    // Results come before pending scans, so a scan that is found in both places is shown as done.
    if (auto result = VornaStore::scanResult(id, store)) return Found{VornaStore::scansQueue, std::nullopt, *result};
    for (const auto& request : VornaStore::pendingScans(store)) {
        if (request.id == id) return Found{VornaStore::scansQueue, request.toJson(), {}};
    }
    return std::nullopt;
}

int show(const std::string& id, const Call& call) {
    // Text that does not have the form of a request id is never looked up in the store; it ends in
    // the same message as an id that nobody has.
    const auto hit = VornaStore::isRequestId(id) ? lookUp(id) : std::nullopt;
    if (!hit) return Output::fail("no request has the id '" + id + "'");
    // A finished scan keeps only its result text, which is its file form.
    if (!hit->record) {
        if (call.json) return Output::verbatim(hit->scanResult);
        return Output::lines({"queue: scans", "id: " + id, "status: done", "result: " + hit->scanResult});
    }
    if (call.json) return Output::json(*hit->record);
    std::vector<std::string> lines = {"queue: " + std::string(hit->queue)};
    // nlohmann::json keeps object keys sorted, so the lines come in alphabetical order and not in
    // the order of the record's fields.
    for (const auto& [key, value] : hit->record->items()) {
        // A string is printed bare, while written as JSON it would carry quotes and escapes. Other
        // values keep their JSON form, such as "key: true", and one that cannot be written is left
        // out.
        if (value.is_string()) {
            lines.push_back(key + ": " + value.get<std::string>());
        } else if (const auto written = Json::write(value, {.escapeSlashes = false})) {
            lines.push_back(key + ": " + *written);
        }
    }
    return Output::lines(lines);
}

}  // namespace

void Areas::registerRequests(CommandTable& table) {
    table.add({.path = {"requests"},
               .kind = Kind::read,
               .summary = "Lists the pending requests of every queue: quit, clean-up, uninstall and move "
                          "suggestions and disk scans.",
               .synopsis = "requests [--json]",
               .setup = [](CLI::App&) -> Handler { return listAll; }});
    // The commands come from the table, so a new row there brings its own command. The loop must
    // bind by reference: the lambdas keep &queue and run long after the loop, which works only
    // because it refers to the static table and not to a copy.
    for (const Queue& queue : queues()) {
        table.add({.path = {"requests", std::string(queue.name)},
                   .kind = Kind::read,
                   .summary = "Lists the pending " + std::string(queue.what) + ", oldest first.",
                   .synopsis = "requests " + std::string(queue.name) + " [--json]",
                   .setup = [&queue](CLI::App&) -> Handler {
                       return [&queue](const Call& call) { return listOne(queue, call); };
                   }});
    }
    // Shares its level with the queue names, so no queue may be called "show".
    table.add({.path = {"requests", "show"},
               .kind = Kind::read,
               .summary = "Shows one request of any queue, pending or done.",
               .synopsis = "requests show ID [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // Held jointly by setup and handler: CLI11 writes the id after setup has
                   // returned, and the handler reads it later.
                   auto id = std::make_shared<std::string>();
                   app.add_option("ID", *id, "The request's id.")->required();
                   return [id](const Call& call) { return show(*id, call); };
               }});
}

}  // namespace vorna::cli
