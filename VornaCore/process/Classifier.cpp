// Classifier: the ordered classification rules, the agent tests, the owning bundle and the explanation text.
#include "VornaCore/process/Classifier.h"

#include "VornaCore/base/Text.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/store/GuestJobs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorna {
namespace {

// Sorts processes into agents, their infrastructure and tasks, user apps and system processes. The
// constructor does the work that concerns the whole reading: it walks the ancestors of the
// classifying process, collects the agents and expands the guest jobs into process trees.
// Classifying one process then runs through ordered rules over those sets, where the first match
// decides, and turns to bundle and desktop-app lookups only when they are needed. The textual
// explanation calls the same methods, so it shows the facts the rules use.
constexpr std::array<std::string_view, 7> systemPathPrefixes = {
    "/System/", "/usr/", "/bin/", "/sbin/", "/Library/Apple/", "/private/", "/Library/Developer/CommandLineTools/",
};

// Bundles are judged by this shorter list: a bundle below "/usr/" counts as a user app, while a
// bare program there counts as system.
constexpr std::array<std::string_view, 2> systemBundlePrefixes = {"/System/Library/", "/Library/Apple/"};

/// Lower-cased, so "MCP" and "Mcp" count too.
constexpr std::string_view infrastructureMarker = "mcp";

/// The name by which a systemd --user instance shows: the subreaper that takes a user's orphans.
constexpr std::string_view serviceManagerName = "systemd";

const std::unordered_set<std::string>& interpreterNames() {
    static const std::unordered_set<std::string> names = {"node", "bun", "deno", "python", "python3", "Python"};
    return names;
}

// The prefix test admits versioned names such as "python3.11"; the capitalised "Python" needs its
// entry in the set because both tests respect case.
bool isInterpreter(const std::string& name) {
    return interpreterNames().contains(name) || name.starts_with("python");
}

bool startsWithAny(std::string_view text, const auto& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return text.starts_with(prefix); });
}

/// Whether the lower-cased `text` contains the lower-case ASCII `needle`. ASCII folding is enough: no
/// character outside ASCII lower-cases to an ASCII letter other than "k" and "i", which the marker lacks.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
    return found != text.end();
}

std::string lowercased(std::string_view text) {
    // The root locale, so the reader's language (Turkish dotless i) cannot change what matches.
    return Text::lowercased(text, "root");
}

/// The name of an ".app" bundle: its last component without the extension.
std::string bundleName(std::string_view bundle) {
    const auto slash = bundle.rfind('/');
    std::string_view name = slash == std::string_view::npos ? bundle : bundle.substr(slash + 1);
    // Only the last extension goes, so "My.Tool.app" gives "My.Tool"; a dot in first place is
    // kept, so the name never becomes empty through the cut.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

// A context with its defaults filled in. The identity is shared, but the table is a plain pointer,
// so a table supplied by the caller must outlive the classifier that keeps it.
struct Live {
    std::uint32_t me;
    std::shared_ptr<AppIdentity> identity;
    const ProcessTable* table;
};

Live resolve(const Classifier::Context& context) {
    return {context.me.value_or(static_cast<std::uint32_t>(::getuid())),
            context.identity ? context.identity : AppIdentity::shared(),
            context.table ? context.table : &ProcessTable::shared()};
}

std::string optionalPid(std::optional<std::int32_t> pid) { return pid ? std::to_string(*pid) : "-"; }

}  // namespace

Classifier::Classifier(VornaConfig config, Readings readings, std::int32_t selfPid,
                       const std::unordered_set<std::int32_t>& guestPids, Context context)
    : config_(std::move(config)), readings_(std::move(readings)) {
    const Live live = resolve(context);
    me_ = live.me;
    identity_ = live.identity;
    table_ = live.table;

    commands_.insert(config_.agentCommands.begin(), config_.agentCommands.end());
    // App names are lower-cased once here to match the lower-cased names they are compared with
    // later; agent commands above keep their case and must match exactly.
    for (const auto& app : config_.aiApps) apps_.insert(lowercased(app));

    std::vector<std::int32_t> chain;
    // Collects the classifying process and its ancestors, nearest first. A pid seen before ends
    // the walk, since parent links read from a changing process table could form a loop.
    for (std::int32_t pid = selfPid; pid > 1;) {
        if (std::find(chain.begin(), chain.end(), pid) != chain.end()) break;
        // Added before the lookup, so the classifying process belongs to its own chain even when
        // the readings lack it.
        chain.push_back(pid);
        const ProcessReading* reading = find(pid);
        // Stops below the user's service manager; were it included, the rule for the classifier's
        // own ancestors would claim it too.
        if (!reading || standsInForInit(reading->ppid, reading->uid)) break;
        pid = reading->ppid;
    }
    selfChain_.insert(chain.begin(), chain.end());

    // Must run after the commands are filled in, which the test consults, and before the search
    // for the nearest agent.
    for (const auto& [pid, reading] : readings_) {
        if (isAgentCLI(reading)) agents_.insert(pid);
    }
    // Searches the ordered vector because the set copied from it has lost the order; the first hit
    // is the closest agent, possibly the classifying process itself.
    const auto nearest =
        std::find_if(chain.begin(), chain.end(), [&](std::int32_t pid) { return agents_.contains(pid); });
    if (nearest != chain.end()) myAgent_ = *nearest;

    if (!guestPids.empty()) {
        std::unordered_set<std::int32_t> roots;
        for (const std::int32_t pid : guestPids) {
            // Guest pids that are not in this reading are dropped, so no tree grows from a process
            // that is absent.
            if (readings_.contains(pid)) roots.insert(pid);
        }
        std::unordered_map<std::int32_t, std::int32_t> parents;
        parents.reserve(readings_.size());
        // Maps each child to its parent, the reverse of how a tree is walked down.
        for (const auto& [pid, reading] : readings_) parents.emplace(pid, reading.ppid);
        guestTree_ = GuestJobs::trees(roots, parents);
    }
}

const ProcessReading* Classifier::find(std::int32_t pid) const {
    const auto found = readings_.find(pid);
    return found == readings_.end() ? nullptr : &found->second;
}

// The user id must match as well as the name, so a "systemd" process of another user does not
// stand for pid 1.
bool Classifier::standsInForInit(std::int32_t parent, std::uint32_t childUid) const {
    if (parent == 1) return true;
    const ProcessReading* reading = find(parent);
    return reading && reading->name == serviceManagerName && reading->uid == childUid;
}

// Markers count only for interpreters: an editor whose arguments merely mention a marker is not
// taken for an agent.
bool Classifier::isAgentCLI(const ProcessReading& reading) const {
    if (commands_.contains(reading.name)) return true;
    if (!isInterpreter(reading.name)) return false;
    const auto& markers = config_.agentArgumentMarkers;
    return std::any_of(markers.begin(), markers.end(), [&](const std::string& marker) {
        return reading.arguments.find(marker) != std::string::npos;
    });
}

// Tests the ".app" folder first and goes on to the desktop app when that bundle is missing or not
// configured. The claims affect only the desktop-app lookup.
bool Classifier::bundleIsAIApp(const ProcessReading& reading, AppIdentity::Claims claims) const {
    if (!reading.path.empty()) {
        if (const auto bundle = table_->outermostBundle(reading.path)) {
            if (apps_.contains(lowercased(bundleName(*bundle)))) return true;
        }
    }
    const auto app = identity_->app(reading, claims);
    return app && apps_.contains(lowercased(app->name));
}

bool Classifier::isAIApp(const ProcessReading& reading) const {
    if (bundleIsAIApp(reading)) return true;
    // A process responsible for itself was already tested above, so a second lookup could add
    // nothing.
    if (reading.responsiblePid == reading.pid) return false;
    const ProcessReading* responsible = find(reading.responsiblePid);
    return responsible && bundleIsAIApp(*responsible);
}

// Climbs from the parent until a known agent turns up. With agent 500, its shell 610 and a
// compiler 620 below that, asking for 620 visits 610 and then returns 500. A missing parent, a
// loop or a pid below 2 ends the climb without an agent.
std::optional<std::int32_t> Classifier::agentAncestor(const ProcessReading& reading) const {
    std::unordered_set<std::int32_t> visited;
    for (std::int32_t pid = reading.ppid; pid >= 2;) {
        if (!visited.insert(pid).second) return std::nullopt;
        const ProcessReading* parent = find(pid);
        if (!parent) return std::nullopt;
        if (agents_.contains(parent->pid)) return pid;
        pid = parent->ppid;
    }
    return std::nullopt;
}

Classifier::Result Classifier::underAgent(const ProcessReading& reading, std::int32_t agent, bool orphaned) const {
    // A marker anywhere in the name or arguments is enough, so a "node" process started with
    // "/opt/my-MCP/server.js" is infrastructure rather than a task.
    const bool infrastructure = containsIgnoringCase(reading.name, infrastructureMarker) ||
                                containsIgnoringCase(reading.arguments, infrastructureMarker);
    return {infrastructure ? ProcessCategory::aiInfra : ProcessCategory::aiTask, agent, orphaned};
}

// The order of the rules carries meaning: an agent started by another agent is still an agent,
// because that test precedes the ancestor search, and a guest job's process gets no agent pid even
// when it has an agent above it.
Classifier::Result Classifier::classify(const ProcessReading& reading,
                                        std::optional<std::int32_t> rememberedAgent) const {
    if (reading.uid != me_) return {ProcessCategory::system};
    if (selfChain_.contains(reading.pid)) {
        // Only the process's own bundle counts here, not the app unit it runs in: that stands for the
        // responsible process (a shell in an AI editor's terminal is not an agent for this rule).
        const bool agent = isAgentCLI(reading) || bundleIsAIApp(reading, AppIdentity::Claims::own);
        return {agent ? ProcessCategory::aiAgent : ProcessCategory::aiInfra};
    }
    // The second test serves a reading that is not among the stored ones and so could not enter
    // the agent set.
    if (agents_.contains(reading.pid) || isAgentCLI(reading)) return {ProcessCategory::aiAgent};
    if (guestTree_.contains(reading.pid)) return {ProcessCategory::aiTask};
    if (const auto agent = agentAncestor(reading)) return underAgent(reading, *agent, false);
    if (rememberedAgent && standsInForInit(reading.ppid, reading.uid)) {
        const ProcessReading* agent = find(*rememberedAgent);
        // Finding the pid is not enough, since it may have been reused: if it now belongs to a
        // process that is no agent CLI, the agent counts as gone and the process as orphaned.
        return underAgent(reading, *rememberedAgent, !(agent && isAgentCLI(*agent)));
    }
    if (isAIApp(reading)) return {ProcessCategory::aiAgent};

    if (const auto bundle = bundleOf(reading, readings_, *identity_, *table_)) {
        return {startsWithAny(*bundle, systemBundlePrefixes) ? ProcessCategory::system : ProcessCategory::userApp};
    }
    // A process without a readable path counts as system, as there is no location to place it by.
    const bool system = reading.path.empty() || startsWithAny(reading.path, systemPathPrefixes);
    return {system ? ProcessCategory::system : ProcessCategory::userApp};
}

std::optional<std::string> Classifier::owningBundle(const ProcessReading& reading, const Readings& readings,
                                                    const Context& context) {
    // Asked for every process of a sample, twice: the identities and the table only, without `resolve`'s call
    // for this program's user id, which the answer does not depend on.
    // The shared identities live as long as the program.
    const AppIdentity& identity = context.identity ? *context.identity : *AppIdentity::shared();
    return bundleOf(reading, readings, identity, context.table ? *context.table : ProcessTable::shared());
}

std::optional<std::string> Classifier::bundleOf(const ProcessReading& reading, const Readings& readings,
                                                const AppIdentity& identity, const ProcessTable& table) {
    if (reading.path.find("/CoreSimulator/") != std::string::npos) return std::string(simulatorApp);
    const auto found = readings.find(reading.responsiblePid);
    // Falls back to the process itself when the responsible one is not in the readings; both names
    // then refer to the same object, which the address comparison further down relies on.
    const ProcessReading& responsible = found == readings.end() ? reading : found->second;
    for (const std::string* text : {&responsible.path, &responsible.arguments, &reading.path, &reading.arguments}) {
        // Only text that begins with an absolute path is looked up, so arguments starting with a
        // bare command name are skipped.
        if (!text->starts_with('/')) continue;
        if (auto bundle = table.outermostBundle(*text)) return bundle;
    }
    // Desktop apps come after every ".app" test, the responsible process's first.
    if (const auto app = identity.app(responsible)) return app->bundlePath;
    // Avoids asking twice about one process when it is its own responsible process.
    if (&responsible != &reading) {
        if (const auto app = identity.app(reading)) return app->bundlePath;
    }
    return std::nullopt;
}

// Classifies without a remembered agent, so a process whose agent link survives only in the
// lineage is explained by the later rules and can differ from a classification that was given that
// agent.
std::string Classifier::explanation(std::int32_t pid) const {
    const ProcessReading* reading = find(pid);
    if (!reading) return "no such pid";
    const Result result = classify(*reading);
    const ProcessReading* responsible = find(reading->responsiblePid);
    const auto bundle = bundleOf(*reading, readings_, *identity_, *table_);

    std::string text = reading->name + " pid " + std::to_string(reading->pid) + " ppid " +
                       std::to_string(reading->ppid) + " uid " + std::to_string(reading->uid);
    text += "\npath: " + reading->path;
    text += "\nargs: " + reading->arguments;
    text += "\nresponsible: " + std::to_string(reading->responsiblePid) + " " + (responsible ? responsible->path : "?");
    text += "\nowning bundle: " + bundle.value_or("-");
    text += std::string("\nagent CLI: ") + (isAgentCLI(*reading) ? "true" : "false");
    text += std::string(", AI app: ") + (isAIApp(*reading) ? "true" : "false");
    text += ", agent ancestor: " + optionalPid(agentAncestor(*reading));
    text += "\n\u2192 " + std::string(rawValue(result.category));
    if (result.agentPid) text += " (agent " + std::to_string(*result.agentPid) + ")";
    text += "; my agent: " + optionalPid(myAgent_);
    return text;
}

std::string Classifier::explain(std::int32_t pid, ProcessTable* table, const std::filesystem::path& store) {
    ProcessTable& source = table ? *table : ProcessTable::shared();
    auto readings = source.read(2.0);
    // Checked before the readings are moved into the classifier, which spares loading the
    // configuration and guest jobs for an unknown pid.
    if (!readings.contains(pid)) return "no such pid";
    // Passes on the table that produced the readings, so bundle lookups use the same source; user
    // id and identities keep their defaults.
    const Classifier classifier(VornaConfig::load(store), std::move(readings), static_cast<std::int32_t>(::getpid()),
                                GuestJobs::pids(store), Context{{}, {}, &source});
    return classifier.explanation(pid);
}

}  // namespace vorna
