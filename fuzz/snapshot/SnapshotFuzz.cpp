// Fuzz target: what the snapshot and the lending sensor read from others, chosen by the first byte, the rest being
// the input: a list of paths split at NUL (selected against a root, with every third path a link to the next path's
// text), the too-big memory's file (read, then remembered into and read back), and an ACPI lid state file read
// without a bus.
#include "VornaCore/base/Bus.h"
#include "VornaCore/lending/LinuxLendSources.h"
#include "VornaCore/lending/RemoteTooBig.h"
#include "VornaCore/lending/Snapshot.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

const Date snapshotFuzzNow = Date::fromSince2001(800'000'000);

void pathList(std::string_view text) {
    std::vector<std::string> listed;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        listed.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::map<std::string, std::string> links;
    for (std::size_t i = 2; i + 1 < listed.size(); i += 3) links[listed[i]] = listed[i + 1];
    const auto selection = Snapshot::select("/repo/./x/..", listed, [&](const std::string& path) -> std::optional<std::string> {
        const auto found = links.find(path);
        if (found == links.end()) return std::nullopt;
        return found->second;
    });
    if (selection.files.size() + selection.skipped.size() != listed.size()) std::abort();
    for (const auto& path : selection.files) {
        if (!Snapshot::validRelativePath(path)) std::abort();
    }
    std::vector<Snapshot::ManifestEntry> entries;
    for (const auto& path : selection.files) entries.push_back({path, static_cast<std::int64_t>(path.size()), 420, path});
    (void)Snapshot::need(entries, entries);
    (void)Snapshot::removed({}, entries);
    (void)Snapshot::limitsExceeded(entries);
}

void tooBigFile(std::string_view text) {
    const auto store = fuzz::scratch() / "store";
    std::filesystem::create_directories(store);
    fuzz::put(store / RemoteTooBig::fileName, text);
    (void)RemoteTooBig::since("repo", "make", snapshotFuzzNow, store);
    RemoteTooBig::remember("repo", "make", snapshotFuzzNow, store);
    if (RemoteTooBig::since("repo", "make", snapshotFuzzNow, store) != snapshotFuzzNow) std::abort();
    fuzz::put(store / RemoteTooBig::fileName, "");
}

void lidState(std::string_view text) {
    const auto root = fuzz::scratch() / "lid-root";
    const auto folder = root / "proc/acpi/button/lid/LID0";
    std::filesystem::create_directories(folder);
    fuzz::put(folder / "state", text);
    LinuxLendSources sources({.systemBus = [] { return Result<Bus>(Error{"no bus"}); },
                              .sessionBus = [] { return Result<Bus>(Error{"no bus"}); },
                              .root = root.string()});
    // A state file past 4 KiB is not read at all.
    const bool closed = text.size() <= 4096 && text.find("closed") != std::string_view::npos;
    if (sources.lidOpen() == closed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: pathList(text); break;
        case 1: tooBigFile(text); break;
        default: lidState(text); break;
    }
    return 0;
}
