// CommandTable: the CLI11 tree of the registered commands, the parse and the dispatch.
#include "Vorna_CLI/CommandTable.h"

#include "VornaCore/base/CLIHelp.h"
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Help.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/ParseMessages.h"
#include "Vorna_CLI/QuickCommands.h"
#include "Vorna_CLI/SettingKey.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

namespace vorna::cli {

// One command in a tree that runs alongside CLI11's own. Nodes are held by pointer so that their
// addresses stay put, as CLI11 writes the "--json" flag straight into `json`. `command` is an
// index because `commands_` may move its entries as it grows.
struct CommandTable::Node {
    std::string name;
    CLI::App* app = nullptr;
    std::size_t command = 0;  ///< its entry in `commands_`; the root has none
    Handler handler;
    bool json = false;  ///< a read's "--json"
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<CLI::App> ownedApp;  ///< the root's and the modes'; CLI11 owns the others

    // Compares whole words, case included, and returns null when no child has the name.
    Node* child(std::string_view word) const {
        for (const auto& each : children) {
            if (each->name == word) return each.get();
        }
        return nullptr;
    }
};

namespace {

/// One line on standard error with the way to the help of the command it concerns; status 2.
int usageError(const std::vector<std::string>& path, std::string reason) {
    // CLI11 starts its sentences with a capital; a name it puts first ("ID is required") stays as it is.
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1]))) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    const std::string command = path.empty() ? "rureredo" : "rureredo " + Output::joined(path, " ");
    Output::warn(reason + "; see '" + command + " --help'");
    return 2;
}

/// Makes a node take at most one command below it, so a word naming a command of another level is an error
/// rather than a second command.
void configure(CLI::App& app) {
    // The minimum is 0 so that a command with others below it can also run alone, and so that
    // `run` words the error for a missing command itself.
    app.require_subcommand(0, 1);
    app.allow_extras(false);
}

}  // namespace

// The root must be complete before the areas run, because `add` hangs each command below it. The
// version flag is bound to the member `versionAsked_`, which `run` reads after the parse.
CommandTable::CommandTable(std::span<const Registration> areas) : root_(std::make_unique<Node>()) {
    // Help is CLIHelp's decision and is printed before parsing; CLI11's own flag would be inherited by every node.
    root_->ownedApp = std::make_unique<CLI::App>(std::string(Help::programSummary), "rureredo");
    root_->app = root_->ownedApp.get();
    root_->app->set_help_flag();
    configure(*root_->app);
    root_->app->add_flag("--version", versionAsked_, "Prints the version.");
    for (const Registration area : areas) area(*this);
}

// Defined here because destroying `root_` needs the complete `Node`, which the header only
// declares.
CommandTable::~CommandTable() = default;

// The path checks come before any change, so a command they refuse leaves both the tree and
// `commands_` as they were.
void CommandTable::add(Command command) {
    if (command.path.empty()) throw std::logic_error("a command needs a name");
    if (command.kind == Kind::mode && command.path.size() != 1) {
        throw std::logic_error("mode '" + Output::joined(command.path, " ") + "' must be one word: modes are matched first");
    }
    Node* parent = root_.get();
    // Walks the leading words only: for "queue history" it looks up "queue", and the last word
    // becomes the new node's name.
    for (std::size_t k = 0; k + 1 < command.path.size(); ++k) {
        parent = parent->child(command.path[k]);
        if (!parent) throw std::logic_error("'" + Output::joined(command.path, " ") + "' comes before its leading words");
    }
    const std::string& name = command.path.back();
    if (parent->child(name)) throw std::logic_error("'" + Output::joined(command.path, " ") + "' is registered twice");

    auto node = std::make_unique<Node>();
    node->name = name;
    if (command.kind == Kind::mode) {
        // A mode is dispatched before CLI11 parses, so its node stays out of CLI11's tree: a peer may name it
        // as an option ("--permission-hook"), which CLI11 refuses as a subcommand.
        node->ownedApp = std::make_unique<CLI::App>(command.summary, name);
        node->app = node->ownedApp.get();
        node->app->set_help_flag();
    } else {
        node->app = parent->app->add_subcommand(name, command.summary);
    }
    // The index this command will have once it is appended at the end of this method, so nothing
    // may be added to `commands_` in between, not even by `setup`.
    node->command = commands_.size();
    configure(*node->app);
    // Has to follow `configure`, which has just turned extra words off.
    if (command.kind == Kind::mode) node->app->allow_extras();
    // The options are declared now, but the returned handler runs only after a parse has filled
    // the values it holds on to.
    node->handler = command.setup(*node->app);
    // Added after `setup`, so "--json" comes last among the options a read declares.
    if (command.kind == Kind::read) {
        node->app->add_flag("--json", node->json,
                            "Prints the same answer as JSON in place of the text: a record the store keeps in its "
                            "file's form, anything else as an object of its fields.");
    }
    parent->children.push_back(std::move(node));
    // Moved last because `name` refers into `command.path`.
    commands_.push_back(std::move(command));
}

void CommandTable::addSetting(SettingKey key) {
    for (const auto& known : settings_) {
        if (known.key == key.key) throw std::logic_error("setting '" + key.key + "' is registered twice");
    }
    settings_.push_back(std::move(key));
}

// The empty path gives the root. Once a word is not found the result stays null through the
// remaining words.
const CommandTable::Node* CommandTable::node(const std::vector<std::string>& path) const {
    const Node* at = root_.get();
    for (const auto& word : path) {
        at = at ? at->child(word) : nullptr;
    }
    return at;
}

// Reads the options back from the CLI11 node, so what help shows cannot drift from what the parser
// accepts. A path that is not registered gives an empty list.
std::vector<Parameter> CommandTable::parameters(const Command& command) const {
    std::vector<Parameter> parameters;
    const Node* at = node(command.path);
    if (!at) return parameters;
    for (const CLI::Option* option : at->app->get_options()) {
        Parameter parameter{.name = option->get_name(), .description = option->get_description(),
                            .positional = option->get_positional(),
                            .repeats = option->get_positional() && option->get_items_expected_max() > 1};
        // A flag takes no value and has a type size of 0, so its value name stays empty.
        if (!parameter.positional && option->get_type_size_max() > 0) parameter.valueName = option->get_type_name();
        // An argument carries its value name as its own name, an option in `valueName`; whichever
        // applies decides whether file names are offered.
        const std::string& shown = parameter.positional ? parameter.name : parameter.valueName;
        parameter.fileNames = shown == "PATH" || shown == "FOLDER";
        parameter.offered = offeredValues(*option);
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

std::vector<std::string> CommandTable::offeredValues(const CLI::Option& option) const {
    // CLI11 lets its checks be read only through a mutable option, and only one at a time by index.
    auto& readable = const_cast<CLI::Option&>(option);
    // The loop needs no bound of its own: asking for an index past the last check throws, and that
    // ends the search with nothing to offer.
    for (int index = 0;; ++index) {
        const CLI::Validator* check = nullptr;
        try {
            check = readable.get_validator(index);
        } catch (const CLI::OptionNotFound&) {
            return {};
        }
        auto values = Checks::offered(*check);
        if (values.empty()) {
            // CLI11's own IsMember describes itself as "{a,b,c}".
            const std::string description = check->get_description();
            if (description.size() > 2 && description.front() == '{' && description.back() == '}') {
                for (std::size_t at = 1; at < description.size();) {
                    // For the last value no comma is found, so the closing brace ends it. In
                    // "{a,b,c}" the values start at 1, 3 and 5, and the last one ends at 6.
                    const std::size_t end = std::min(description.find(',', at), description.size() - 1);
                    values.push_back(description.substr(at, end - at));
                    at = end + 1;
                }
            }
        }
        // The placeholder is replaced at each call rather than at setup, so settings registered
        // after the command are included.
        if (values.size() == 1 && values.front() == Checks::settingKeys) {
            values.clear();
            for (const SettingKey& key : settings_) values.push_back(key.key);
        }
        // The first check that offers something decides; later ones are not looked at.
        if (!values.empty()) return values;
    }
}

// The pointers lead into `commands_`, so a later `add` may invalidate them. An unknown path gives
// an empty list.
std::vector<const Command*> CommandTable::children(const std::vector<std::string>& path) const {
    std::vector<const Command*> found;
    if (const Node* at = node(path)) {
        for (const auto& each : at->children) found.push_back(&commands_[each->command]);
    }
    return found;
}

// Listed by hand because neither belongs to an entry in `commands_`: "--version" sits on the root,
// and "--help" is not declared to CLI11 at all.
std::vector<Parameter> CommandTable::programOptions() {
    return {{.name = "--help", .description = "Shows the help of the command before it."},
            {.name = "--version", .description = "Prints the version."}};
}

std::vector<std::string> CommandTable::faults() const {
    std::vector<std::string> faults;
    for (const Command& command : commands_) {
        const std::string name = "'" + Output::joined(command.path, " ") + "'";
        if (command.summary.empty()) faults.push_back(name + " has no summary");
        if (command.synopsis.empty()) {
            faults.push_back(name + " has no synopsis");
            // The checks below all compare with the synopsis or follow it, so a command without
            // one gets no further entries.
            continue;
        }
        // The space added to both sides makes the last word match whole: "disk scanner" does not
        // pass for "disk scan", while a synopsis of just "disk scan" does.
        if (!(command.synopsis + " ").starts_with(Output::joined(command.path, " ") + " ")) {
            faults.push_back(name + "'s synopsis does not begin with its words");
        }
        const auto parameters = this->parameters(command);
        for (const Parameter& parameter : parameters) {
            if (command.synopsis.find(parameter.name) == std::string::npos) {
                faults.push_back(name + "'s synopsis leaves out " + parameter.name);
            }
        }
        for (const Parameter& parameter : parameters) {
            // One form for every default, so a reader finds it in the same place in each help.
            const auto& description = parameter.description;
            // "(default: 2)" passes, "(default 2)" is reported.
            if (description.find("(default") != std::string::npos && description.find("(default: ") == std::string::npos) {
                faults.push_back(name + "'s " + parameter.name + " gives its default other than as \"(default: …)\"");
            }
        }
        const bool hasJson = std::any_of(parameters.begin(), parameters.end(),
                                         [](const Parameter& parameter) { return parameter.name == "--json"; });
        if (command.kind == Kind::read && !hasJson) faults.push_back(name + " is a read without --json");
    }
    return faults;
}

// Follows the subcommands CLI11 marked as parsed down from the root, matching them to nodes by
// their app pointer. `at` ends on the deepest match, or on the root when the path is empty. After
// a failed parse this shows how far it got.
std::vector<std::string> CommandTable::selectedPath(Node*& at) const {
    std::vector<std::string> path;
    at = root_.get();
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (CLI::App* selected : at->app->get_subcommands()) {
            for (const auto& each : at->children) {
                if (each->app != selected) continue;
                at = each.get();
                path.push_back(at->name);
                deeper = true;
                break;
            }
            if (deeper) break;
        }
    }
    return path;
}

// The order matters: a mode takes its words before help or CLI11 can interpret them, help comes
// before the parse so that incomplete words still get an answer, and only then is a command parsed
// and dispatched.
int CommandTable::run(const std::vector<std::string>& words) {
    const auto showHelp = [this](const std::vector<std::string>& path) {
        // The flush comes before the stream is tested, since a write error may show only when the
        // buffer is written out.
        std::cout << Help::text(*this, path, Output::terminalWidth()) << std::flush;
        return std::cout ? 0 : Output::fail("cannot write to standard output");
    };
    // A peer's protocol owns every word after its mode; no peer sends a help switch alone, so that is a person
    // asking what the mode is.
    if (!words.empty()) {
        if (const Node* mode = root_->child(words.front()); mode && commands_[mode->command].kind == Kind::mode) {
            if (words.size() == 2 && (words[1] == "--help" || words[1] == "-h")) return showHelp({mode->name});
            try {
                return mode->handler({.words = std::vector<std::string>(words.begin() + 1, words.end())});
            } catch (const Output::UsageError& error) {
                return usageError({mode->name}, error.what());
            }
        }
    }
    if (CLIHelp::wanted(words)) {
        std::vector<std::string> path;
        // Takes the longest run of leading words that name commands and stops at the first that
        // does not, so "queue history --days 3 --help" shows the help of "queue history".
        for (const Node* at = root_.get(); path.size() < words.size();) {
            at = at->child(words[path.size()]);
            if (!at) break;
            path.push_back(at->name);
        }
        return showHelp(path);
    }

    // A flag that is not given leaves its variable alone, so an earlier run's answer is cleared
    // here.
    versionAsked_ = false;
    // CLI11's vector form of `parse` takes the words from the back, so "queue history" is handed
    // over as "history", "queue".
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    Node* selected = nullptr;
    try {
        root_->app->parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Names the deepest command reached before the error, so the message points to the nearest
        // help.
        const auto path = selectedPath(selected);
        const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
        // Only a first word that selected nothing and is not an option counts as an unknown
        // command. Leftover words after a known command are listed as unexpected, and other errors
        // keep CLI11's reworded message.
        const bool unknownCommand = path.empty() && !words.empty() && extras && !words.front().starts_with("-");
        const auto left = extras ? root_->app->remaining(true) : std::vector<std::string>();
        return usageError(path, unknownCommand ? "unknown command '" + words.front() + "'"
                                : !left.empty() ? ParseMessages::unexpected(left)
                                                : ParseMessages::reworded(error.what()));
    }
    const auto path = selectedPath(selected);
    if (versionAsked_) {
        // CLI11 accepts the flag together with a command, so the combination has to be refused
        // here.
        if (!path.empty()) return usageError(path, "--version takes no command");
        QuickCommands::version();
    } else if (path.empty()) {
        // Reached because `configure` lets a parse without any command succeed.
        return usageError(path, "a command is needed");
    } else {
        int status = 0;
        try {
            status = selected->handler({.json = selected->json});
        } catch (const Output::UsageError& error) {
            return usageError(path, error.what());
        }
        // A handler's own failure status is passed on as it is; the output check below only
        // decides whether a success may be reported.
        if (status != 0) return status;
    }
    // Text still in the buffer could fail to be written after the handler returned 0, so status 0
    // is given only after a flush that worked.
    std::cout << std::flush;
    return std::cout ? 0 : Output::fail("cannot write to standard output");
}

}  // namespace vorna::cli
