// Help: the help texts, written from the command table.
#include "Vorna_CLI/Help.h"

#include "Vorna_CLI/CommandTable.h"

#include <algorithm>

namespace vorna::cli::Help {

std::string_view version() { return VORNA_VERSION; }

std::string columns(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    std::string text;
    for (const auto& [left, right] : rows) {
        text += "  " + left + std::string(width - left.size() + 3, ' ') + right + "\n";
    }
    return text;
}

namespace {

std::string commandList(const std::vector<const Command*>& commands) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command* command : commands) rows.emplace_back(command->synopsis, command->summary);
    return "Commands:\n" + columns(rows);
}

std::string parameterRow(const Parameter& parameter) {
    if (parameter.name == "--help") return "-h, --help";
    return parameter.valueName.empty() ? parameter.name : parameter.name + " " + parameter.valueName;
}

}  // namespace

std::string text(const CommandTable& table, const std::vector<std::string>& path) {
    const auto below = table.children(path);
    if (path.empty()) {
        std::vector<std::pair<std::string, std::string>> options;
        for (const Parameter& option : CommandTable::programOptions()) {
            options.emplace_back(parameterRow(option), option.description);
        }
        return "usage: rureredo COMMAND [ARGUMENTS] [OPTIONS]\n"
               "       rureredo --version\n\n"
               "rureredo is " + std::string(programSummary) + ".\n\n" + commandList(below) + "\nOptions:\n" +
               columns(options) +
               "\n'rureredo COMMAND --help' shows the help of one command; the manual page rureredo(1) shows all.\n";
    }

    const auto found = std::find_if(table.commands().begin(), table.commands().end(),
                                    [&path](const Command& command) { return command.path == path; });
    std::string text = "usage: rureredo " + found->synopsis + "\n\n" + found->summary + "\n";
    std::vector<std::pair<std::string, std::string>> arguments;
    std::vector<std::pair<std::string, std::string>> options;
    for (const Parameter& parameter : table.parameters(*found)) {
        (parameter.positional ? arguments : options).emplace_back(parameterRow(parameter), parameter.description);
    }
    if (!arguments.empty()) text += "\nArguments:\n" + columns(arguments);
    if (!options.empty()) text += "\nOptions:\n" + columns(options);
    if (!below.empty()) text += "\n" + commandList(below);
    return text;
}

}  // namespace vorna::cli::Help
