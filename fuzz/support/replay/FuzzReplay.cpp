// FuzzReplay: feeds a fuzz target every input saved for it: its regression inputs, its seeds and the seeds its
// initialiser writes. A target that crashes, aborts or trips a check ends the program as it would end the fuzzer.
//   fuzz-replay TARGET     replays one target (exit 0 when every input ran, 2 for an unknown target)
//   fuzz-replay            lists the targets
#include "fuzz/support/replay/FuzzReplay.h"

#include "fuzz/support/Scratch.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The regular files directly in `folder`, in name order so a failure names the same input every run.
std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string contentOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    const auto& targets = vorna::fuzz::replayTargets();
    if (argc != 2) {
        for (const auto& target : targets) std::printf("%s\n", target.name);
        return argc == 1 ? 0 : 2;
    }
    const std::string_view name = argv[1];
    const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == name; });
    if (target == targets.end()) {
        std::fprintf(stderr, "fuzz-replay: no target %s\n", argv[1]);
        return 2;
    }

    const fs::path source = VORNA_SOURCE_DIR;
    std::vector<fs::path> inputs = inputsIn(source / "tests/fixtures/fuzz" / name);
    const auto seeds = inputsIn(source / "fuzz" / name / "seeds");
    inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    if (target->initialise) {
        // Seeds that depend on the run (a bundle signed with a fresh key) are written where the fuzzer asks.
        const fs::path made = vorna::fuzz::scratch() / "made-seeds";
        fs::create_directories(made);
        ::setenv("VORNA_FUZZ_SEEDS", made.c_str(), 1);
        target->initialise(&argc, &argv);
        const auto written = inputsIn(made);
        inputs.insert(inputs.end(), written.begin(), written.end());
    }
    for (const fs::path& input : inputs) {
        // Named before it runs, so the last name printed is the input that brought the program down.
        std::printf("%s\n", input.lexically_relative(source).c_str());
        std::fflush(stdout);
        const std::string bytes = contentOf(input);
        target->entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs of %s replayed\n", inputs.size(), argv[1]);
    return 0;
}
