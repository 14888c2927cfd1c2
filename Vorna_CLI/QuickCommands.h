// QuickCommands: the commands scripts and agents run many times an hour (the version, the session hook, the
// remote-run refusal, the status line), answered before the command table is loaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorna::cli::QuickCommands {

/// The exit status of the command when `words` (the program's arguments) are exactly one of the forms answered
/// here: "--version"; "hook" with the words Claude Code adds; "remote-refusal [--json] -- WORD..."; "status" or
/// "status --line" while the engine's kept snapshot is fresh. Nothing for any other words: the command table
/// answers those, the same way.
std::optional<int> run(const std::vector<std::string>& words);

/// "rureredo VERSION" on standard output.
int version();
/// Claude Code's session, prompt and tool hook: reads the event and answers nothing.
int hook();
/// The reason on standard error and status 1 when `words` are a command that must not run on another machine;
/// with `json` the answer's object on standard output instead ("refusal" only when refused).
int remoteRefusal(const std::vector<std::string>& words, bool json);

}  // namespace vorna::cli::QuickCommands
