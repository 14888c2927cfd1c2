// Completion: the bash completion script, a case per command of the table.
#include "Vorna_CLI/docs/Completion.h"

#include "Vorna_CLI/CommandTable.h"

namespace vorna::cli::Completion {

namespace {

std::string slashed(const std::vector<std::string>& path) {
    std::string text;
    for (const auto& word : path) text += "/" + word;
    return text;
}

/// `patterns` joined as the alternatives of one case branch ("/a"|"/b"); empty when there are none.
std::string alternatives(const std::vector<std::string>& patterns) {
    std::string text;
    for (const auto& pattern : patterns) text += (text.empty() ? "\"" : "|\"") + pattern + "\"";
    return text;
}

}  // namespace

std::string render(const CommandTable& table) {
    std::vector<std::string> commands;
    std::vector<std::string> modes;
    std::vector<std::string> valueOptions;  // "/path --option"
    std::string candidates = "        \"\") candidates=\"";
    for (const Command* command : table.children({})) candidates += command->path.back() + " ";
    for (const Parameter& option : CommandTable::programOptions()) candidates += option.name + " ";
    candidates.back() = '"';
    candidates += " ;;\n";

    for (const Command& command : table.commands()) {
        const std::string path = slashed(command.path);
        (command.kind == Kind::mode ? modes : commands).push_back(path);
        std::string words;
        for (const Command* child : table.children(command.path)) words += child->path.back() + " ";
        for (const Parameter& parameter : table.parameters(command)) {
            if (parameter.positional) continue;
            words += parameter.name + " ";
            if (!parameter.valueName.empty()) valueOptions.push_back(path + " " + parameter.name);
        }
        if (command.kind != Kind::mode) words += "--help";
        candidates += "        \"" + path + "\") candidates=\"" + words + "\" ;;\n";
    }

    std::string script =
        "# bash completion of rureredo, written from its command table when it was built.\n"
        "_rureredo() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" word candidates=\"\" candidate i\n"
        "    COMPREPLY=()\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        case \"$path/$word\" in\n";
    if (!modes.empty()) script += "            " + alternatives(modes) + ") return ;;\n";
    script += "            " + alternatives(commands) + ") path=\"$path/$word\" ;;\n";
    // A first word that names no command leaves nothing to offer.
    script += "            *) [[ -z $path && $word != -* ]] && return ;;\n";
    if (!valueOptions.empty()) {
        script += "        esac\n"
                  "        case \"$path $word\" in\n"
                  "            " + alternatives(valueOptions) + ")\n"
                  "                ((i == COMP_CWORD - 1)) && return\n"
                  "                ((i++)) ;;\n";
    }
    script += "        esac\n"
              "    done\n"
              "    case $path in\n" + candidates +
              "    esac\n"
              "    for candidate in $candidates; do\n"
              "        [[ $candidate == \"$cur\"* ]] && COMPREPLY+=(\"$candidate\")\n"
              "    done\n"
              "}\n"
              "complete -F _rureredo rureredo\n";
    return script;
}

}  // namespace vorna::cli::Completion
