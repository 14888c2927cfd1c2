// Fuzz target: a downloaded update archive (tar, compressed or not, or zip) extracted as the self-updater
// does. Nothing may land outside the extraction folder, whatever the archive's names and links say, and what
// lands there stays within the bounds, whatever the headers declare (a file with a huge hole, a bomb).
#include "VornaCore/module/ReleaseArchive.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

/// The run's folder: the archive and the folder it is extracted into, and nothing else.
struct ArchiveRun {
    fs::path run = vorna::fuzz::scratch() / "release";
    fs::path archive = run / "release.tar.gz";
    fs::path mount = run / "mount";
};

/// Small bounds, so a bomb shows at the scale of a fuzz input.
constexpr vorna::ReleaseArchive::Limits limits{.total = 4 << 20, .entry = 1 << 20};

/// Whether the files extracted exceed the bounds, each counted by its whole length.
bool overLimits(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        if (!entry->is_regular_file(error) || entry->is_symlink(error)) continue;
        const std::uint64_t length = entry->file_size(error);
        if (length > limits.entry) return true;
        total += length;
    }
    return total > limits.total;
}

/// Whether the run's folder holds anything beside the archive and the extraction folder.
bool leftTheFolder(const ArchiveRun& paths) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(paths.run, error)) {
        if (entry.path() != paths.archive && entry.path() != paths.mount) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ArchiveRun paths;
    std::error_code error;
    fs::remove_all(paths.run, error);
    fs::create_directories(paths.mount);
    vorna::fuzz::put(paths.archive, std::string_view(reinterpret_cast<const char*>(data), size));
    (void)vorna::ReleaseArchive::extract(paths.archive, paths.mount, limits);
    if (leftTheFolder(paths) || overLimits(paths.mount)) std::abort();
    return 0;
}
