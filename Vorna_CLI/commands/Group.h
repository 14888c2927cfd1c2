// Group: a noun of the command table that only gathers the actions below it, shared by the areas that add one.
#pragma once

#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/Output.h"

#include <string>
#include <utility>

namespace vorna::cli {

/// A noun that only gathers the actions below it: alone it names no command.
inline Command group(std::string noun, std::string summary) {
    std::string synopsis = noun + " COMMAND";
    return {.path = {std::move(noun)},
            .kind = Kind::action,
            .summary = std::move(summary),
            .synopsis = std::move(synopsis),
            .setup = [](CLI::App&) -> Handler {
                return [](const Call&) -> int { throw Output::UsageError("a command is needed"); };
            }};
}

}  // namespace vorna::cli
