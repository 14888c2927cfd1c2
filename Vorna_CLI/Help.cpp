// Help: the help texts, written from the command table.
#include "Vorna_CLI/Help.h"

#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/Output.h"

#include <algorithm>

namespace vorna::cli::Help {

// Builds help as a single string from the command table: an empty path gives the program's page,
// any other path the page of one command. Names and descriptions are gathered as pairs of texts,
// laid out by `Output::columns`, and joined into newline-ended text by `block`. Nothing is printed
// here, and the caller's width goes unchanged to each layout call.
std::string_view version() { return VORNA_VERSION; }

namespace {

// The last line gets its break too, so a caller adds just one more "\n" to leave a blank line
// between sections.
std::string block(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string columns(const std::vector<std::pair<std::string, std::string>>& rows, std::size_t width) {
    return block(Output::columns(rows, width));
}

std::string commandList(const std::vector<const Command*>& commands, std::size_t width) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command* command : commands) rows.emplace_back(command->synopsis, command->summary);
    return "Commands:\n" + columns(rows, width);
}

std::string parameterRow(const Parameter& parameter) {
    // The short form is written in here for this one name; other rows show the name as the table
    // holds it, followed by the value's name if there is one.
    if (parameter.name == "--help") return "-h, --help";
    return parameter.valueName.empty() ? parameter.name : parameter.name + " " + parameter.valueName;
}

}  // namespace

std::string text(const CommandTable& table, const std::vector<std::string>& path, std::size_t width) {
    const auto below = table.children(path);
    if (path.empty()) {
        std::vector<std::pair<std::string, std::string>> options;
        for (const Parameter& option : CommandTable::programOptions()) {
            options.emplace_back(parameterRow(option), option.description);
        }
        return std::string("usage: rureredo COMMAND [ARGUMENTS] [OPTIONS]\n"
                           "       rureredo --version\n\n") +
               block(Output::wrapped("rureredo is " + std::string(programSummary) + ".", width)) + "\n" +
               commandList(below, width) + "\nOptions:\n" + columns(options, width) + "\n" +
               block(Output::wrapped("'rureredo COMMAND --help' shows the help of one command; the manual page "
                                     "rureredo(1) shows all.",
                                     width));
    }

    // Paths are compared whole, word for word, so a non-empty `path` has to be the full path of a
    // command in the table.
    const auto found = std::find_if(table.commands().begin(), table.commands().end(),
                                    [&path](const Command& command) { return command.path == path; });
    // The indent of 16 is the length of "usage: rureredo ", so a long synopsis continues beneath
    // its own first word.
    std::string text = block(Output::wrapped("usage: rureredo " + found->synopsis, width, 16)) + "\n" +
                       block(Output::wrapped(found->summary, width));
    std::vector<std::pair<std::string, std::string>> arguments;
    std::vector<std::pair<std::string, std::string>> options;
    // The conditional picks one of the two vectors itself, not a copy, so the row lands in it;
    // both keep the table's order.
    for (const Parameter& parameter : table.parameters(*found)) {
        (parameter.positional ? arguments : options).emplace_back(parameterRow(parameter), parameter.description);
    }
    if (!arguments.empty()) text += "\nArguments:\n" + columns(arguments, width);
    if (!options.empty()) text += "\nOptions:\n" + columns(options, width);
    if (!below.empty()) text += "\n" + commandList(below, width);
    return text;
}

}  // namespace vorna::cli::Help
