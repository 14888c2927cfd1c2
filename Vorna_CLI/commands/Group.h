// Group: a noun that only gathers the commands below it ("process", "disk", "sim", "netguard").
#pragma once

#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/Output.h"

#include <string>

namespace vorna::cli {

/// Alone the noun names no command: it is a usage error.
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
