// CommandTable: every command of `rureredo`, the one parser of its words, and what help, the manual page and
// the completion read.
//
// How an area adds its commands: one file per area in Vorna_CLI/commands/ (StatusCommands.cpp, ...) defines
// one registration function, declared in commands/Areas.h and listed in `Areas::all`. It calls `add` once per
// command:
//
//     table.add({.path = {"queue", "history"}, .kind = Kind::read,
//                .summary = "The finished jobs of the last two days.",
//                .synopsis = "queue history [--days N] [--json]",
//                .setup = [](CLI::App& app) {
//                    auto days = std::make_shared<int>(2);
//                    app.add_option("--days", *days, "days to go back")->type_name("N")->check(CLI::PositiveNumber);
//                    return [days](const Call& call) { ...; return 0; };
//                }});
//
// - `path`: the words that name the command. Areas are nouns, actions verbs under them ("disk scan"); a read of
//   an area is its noun alone or a noun under it. A command's leading words must be registered before it, and
//   no word may mean something else in another area.
// - `kind`: `read` prints and changes nothing; the table gives it "--json" (`Call::json`): the record in its
//   file form (the store, queue or guard coder), a record without one as an object of its fields. `action`
//   changes something. `mode` (a peer's hook or server protocol) is matched on its first word before anything
//   else, takes every word after it as it stands (`Call::words`), never prints usage, and its handler's status
//   is what its peer expects.
// - `summary`: one sentence; `synopsis`: the usage line after "rureredo ", naming every option and argument
//   (checked by `faults`, which the command-line tests run).
// - `setup`: declares the options and arguments on the command's CLI11 node, with value names (`type_name`)
//   and checks, and returns the handler that reads them. Handlers print people's text on standard output,
//   report a refusal or failure with `Output::fail` (status 1) and a bad value with `Output::UsageError`
//   (status 2); status 0 is done.
// - A key of the host app's defaults suite ("com.okrat.VelmoVorna") is registered with `addSetting` from the
//   area that reads it (type, range, effective value: see SettingKey.h); `settings` lists and sets them all.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace vorna::cli {

struct SettingKey;

enum class Kind { read, mode, action };

/// What the table hands a handler besides the values its own options hold.
struct Call {
    bool json = false;               ///< a read's "--json"
    std::vector<std::string> words;  ///< a mode's words after its name, untouched
};

/// Returns the exit status: 0 done, 1 refused or failed, 2 usage error.
using Handler = std::function<int(const Call&)>;

struct Command {
    std::vector<std::string> path;
    Kind kind = Kind::read;
    std::string summary;
    std::string synopsis;
    std::function<Handler(CLI::App&)> setup;
};

/// One option or argument of a command, as help, the manual page and the completion show it.
struct Parameter {
    std::string name;         ///< "--json", or an argument's value name ("ID")
    std::string valueName;    ///< an option's value ("N"); empty for a flag and for an argument
    std::string description;
    bool positional = false;
    bool repeats = false;                ///< an argument that takes several words ("RULE...")
    std::vector<std::string> offered;    ///< the values the completion offers: an option's choices, settings keys
    bool fileNames = false;              ///< a PATH or FOLDER, for which the completion offers file names
};

class CommandTable {
public:
    using Registration = void (*)(CommandTable&);

    /// A table of the commands the registrations add, in their order.
    explicit CommandTable(std::span<const Registration> areas);
    explicit CommandTable(const std::vector<Registration>& areas)
        : CommandTable(std::span<const Registration>(areas)) {}
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    /// Throws std::logic_error when the command's leading words are not registered or its path is taken.
    void add(Command command);
    /// Throws std::logic_error when the key is registered already.
    void addSetting(SettingKey key);

    /// Runs the command the words name (the program's arguments without its path) and returns its exit status.
    int run(const std::vector<std::string>& words);

    const std::vector<Command>& commands() const { return commands_; }
    const std::vector<SettingKey>& settings() const { return settings_; }
    /// The options and arguments of a command, "--json" of a read included, in the order they were declared.
    std::vector<Parameter> parameters(const Command& command) const;
    /// The commands one word below `path` (the empty path: the top-level commands), in table order.
    std::vector<const Command*> children(const std::vector<std::string>& path) const;
    /// The options of the program itself ("--help", "--version").
    static std::vector<Parameter> programOptions();

    /// What is wrong with the table's entries (a summary or synopsis missing, a synopsis that does not begin
    /// with the command's words or leaves out one of its options or arguments, a read without "--json"), one
    /// sentence each; empty when nothing is.
    std::vector<std::string> faults() const;

private:
    struct Node;
    const Node* node(const std::vector<std::string>& path) const;
    /// What the completion offers for the option's values, from its checks.
    std::vector<std::string> offeredValues(const CLI::Option& option) const;
    /// The path of the deepest command that `node`'s parse selected.
    std::vector<std::string> selectedPath(Node*& node) const;

    std::vector<Command> commands_;
    std::vector<SettingKey> settings_;
    std::unique_ptr<Node> root_;
    bool versionAsked_ = false;
};

}  // namespace vorna::cli
