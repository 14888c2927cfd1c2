// Completion: the bash completion script, a case per command of the table.
#include "Vorna_CLI/docs/Completion.h"

#include "Vorna_CLI/CommandTable.h"

namespace vorna::cli::Completion {

namespace {

// Builds the text of a bash completion script from the command table. render walks the commands
// once, gathering case branches as text, then sets them into a fixed script body. Both the
// branches and the script name a command by a path such as "/settings/set": slashed writes it
// here, and the script rebuilds it from the typed words, so the two spellings must stay alike.
// Names and values go between double quotes unescaped, so they must hold nothing that bash expands
// there.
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

/// The case branch that offers a parameter's values, or marks file names; empty when it offers nothing.
std::string valueBranch(const std::string& pattern, const Parameter& parameter) {
    if (parameter.fileNames) return "            " + pattern + ") files=1 ;;\n";
    // Without a branch, an option's value falls through to the script's "*) return", while an
    // argument just adds no values to the candidates.
    if (parameter.offered.empty()) return "";
    std::string words;
    for (const auto& value : parameter.offered) words += (words.empty() ? "" : " ") + value;
    return "            " + pattern + ") values=\"" + words + "\" ;;\n";
}

}  // namespace

std::string render(const CommandTable& table) {
    std::vector<std::string> commands;
    std::vector<std::string> modes;
    std::vector<std::string> valueOptions;  // "/path --option"
    std::string optionValues;               // branches on "/path --option"
    std::string argumentValues;             // branches on "/path N", N the argument's place
    std::string candidates = "        \"\") candidates=\"";
    for (const Command* command : table.children({})) candidates += command->path.back() + " ";
    for (const Parameter& option : CommandTable::programOptions()) candidates += option.name + " ";
    // Each word above ends in a space, so the last space gives its place to the closing quote:
    // candidates="a b becomes candidates="a b".
    candidates.back() = '"';
    candidates += " ;;\n";

    for (const Command& command : table.commands()) {
        const std::string path = slashed(command.path);
        (command.kind == Kind::mode ? modes : commands).push_back(path);
        std::string words;
        for (const Command* child : table.children(command.path)) words += child->path.back() + " ";
        // Counts positional parameters from 0, as the script's own place counts the typed words
        // that are neither command words, options nor option values. The two counts must agree for
        // a branch to match.
        int place = 0;
        for (const Parameter& parameter : table.parameters(command)) {
            if (parameter.positional) {
                // A repeating argument is the last: every place from its own on takes its values.
                const std::string pattern = "\"" + path + " " + (parameter.repeats ? "\"*" : std::to_string(place) + "\"");
                // Branches keep the table's order, since bash takes the first match: "/a 0") has
                // to stand before "/a "*), which would match place 0 as well.
                argumentValues += valueBranch(pattern, parameter);
                ++place;
                continue;
            }
            words += parameter.name + " ";
            if (parameter.valueName.empty()) continue;
            // Listed even when it offers no values, so that the script still takes the next word
            // as this option's value and does not count it as an argument.
            valueOptions.push_back(path + " " + parameter.name);
            optionValues += valueBranch("\"" + path + " " + parameter.name + "\"", parameter);
        }
        // A mode needs none: the script returns at the mode's word, so its candidates branch is
        // not reached.
        if (command.kind != Kind::mode) words += "--help";
        candidates += "        \"" + path + "\") candidates=\"" + words + "\" ;;\n";
    }

    std::string script =
        "# bash completion of rureredo, written from its command table when it was built.\n"
        "_rureredo() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" word candidates=\"\" candidate i\n"
        "    local option=\"\" place=0 values=\"\" files=\"\"\n"
        "    COMPREPLY=()\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        case \"$path/$word\" in\n";
    // Left out when there are no modes, because a branch with no pattern before its ")" is a
    // syntax error in bash.
    if (!modes.empty()) script += "            " + alternatives(modes) + ") return ;;\n";
    script += "            " + alternatives(commands) + ") path=\"$path/$word\"; continue ;;\n"
              "        esac\n"
              // A first word that names no command leaves nothing to offer.
              "        [[ -z $path && $word != -* ]] && return\n";
    // An option right before the cursor is kept in option and its values are offered. An earlier
    // one has its value skipped: with --x at word 2 and the cursor at word 4, i moves to 3 here
    // and to 4 in the loop, so the value never reaches place.
    if (!valueOptions.empty()) {
        script += "        case \"$path $word\" in\n"
                  "            " + alternatives(valueOptions) + ")\n"
                  "                if ((i == COMP_CWORD - 1)); then option=$word; break; fi\n"
                  "                ((i++)); continue ;;\n"
                  "        esac\n";
    }
    script += "        [[ $word == -* ]] || ((place++))\n"
              "    done\n"
              "    if [[ -n $option ]]; then\n"
              "        case \"$path $option\" in\n" + optionValues +
              "            *) return ;;\n"
              "        esac\n"
              "    else\n"
              "        case $path in\n" + candidates +
              "        esac\n"
              "        case \"$path $place\" in\n" + argumentValues +
              "        esac\n"
              "    fi\n"
              "    for candidate in $values $candidates; do\n"
              "        [[ $candidate == \"$cur\"* ]] && COMPREPLY+=(\"$candidate\")\n"
              "    done\n"
              "    if [[ -n $files ]]; then\n"
              "        compopt -o filenames 2>/dev/null\n"
              "        while IFS= read -r candidate; do COMPREPLY+=(\"$candidate\"); done < <(compgen -f -- \"$cur\")\n"
              "    fi\n"
              "}\n"
              "complete -F _rureredo rureredo\n";
    return script;
}

}  // namespace vorna::cli::Completion
