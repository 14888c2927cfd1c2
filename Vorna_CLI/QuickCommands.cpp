// QuickCommands: the forms answered before the table, and the handlers the table shares with them.
#include "Vorna_CLI/QuickCommands.h"

#include "Vorna_CLI/Help.h"
#include "Vorna_CLI/LiveStatus.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/PeerInput.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/lending/RemoteRun.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>

namespace vorna::cli::QuickCommands {

namespace {

/// A hook's document is read for at most this long and this much: Claude Code waits for the hook.
constexpr auto hookReading = std::chrono::milliseconds(800);
constexpr std::size_t hookBytes = std::size_t{1} << 20;

/// What the table does after a command that succeeded: standard output written out, or status 1.
int flushed(int status) {
    if (status != 0) return status;
    std::cout << std::flush;
    return std::cout ? 0 : Output::fail("cannot write to standard output");
}

/// "remote-refusal [--json] -- WORD..." with at least one word: the words and whether JSON is asked.
std::optional<std::pair<std::vector<std::string>, bool>> refusalForm(const std::vector<std::string>& words) {
    if (words.size() < 3 || words[0] != "remote-refusal") return std::nullopt;
    const bool json = words[1] == "--json";
    const std::size_t separator = json ? 2 : 1;
    if (words.size() < separator + 2 || words[separator] != "--") return std::nullopt;
    return std::pair(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(separator) + 1, words.end()),
                     json);
}

}  // namespace

int version() {
    std::cout << "rureredo " << Help::version() << "\n";
    return 0;
}

int hook() {
    // Claude Code adds a session or prompt hook's output to the conversation and takes status 2 as a block, so
    // the hook says nothing and always succeeds; it has nothing to do with the document.
    try {
        (void)PeerInput::readAll(hookBytes, std::chrono::steady_clock::now() + hookReading);
    } catch (...) {
    }
    return 0;
}

int remoteRefusal(const std::vector<std::string>& words, bool json) {
    const auto refusal = RemoteRun::refusal(words);
    if (json) {
        auto answer = nlohmann::json::object();
        if (refusal) answer["refusal"] = *refusal;
        const int printed = Output::json(answer);
        return printed != 0 || refusal ? 1 : 0;
    }
    return refusal ? Output::fail(*refusal) : 0;
}

std::optional<int> run(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    if (words.size() == 1 && words[0] == "--version") return flushed(version());
    // A mode owns the words after it; only a lone help switch after it asks for its help.
    if (words[0] == "hook" && !(words.size() == 2 && (words[1] == "--help" || words[1] == "-h"))) return hook();
    if (const auto form = refusalForm(words)) return flushed(remoteRefusal(form->first, form->second));
    if (words[0] == "status" && (words.size() == 1 || (words.size() == 2 && words[1] == "--line"))) {
        // A snapshot that is not fresh is measured over a second by the table's status command.
        const auto kept = VornaStore::cachedStatus(LiveStatus::freshAge, VornaStore::directory());
        if (!kept) return std::nullopt;
        return flushed(Output::line(Compact::line(*kept)));
    }
    return std::nullopt;
}

}  // namespace vorna::cli::QuickCommands
