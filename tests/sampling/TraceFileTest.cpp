// Tests of the trace file: the saved text, loading with trimming, and files that count as an empty trace.
#include "VornaCore/sampler/TraceFile.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// The expected file text for sampleTrace(), compared byte by byte. A change to the sample's values
// or to the saved form needs this fixture changed with it. The macro must be a string literal,
// because it is joined to the literal after it.
const fs::path golden = VORNA_FIXTURES_DIR "/sampling/trace/trace.json";

// Times in the sample are offsets from this fixed instant, so the saved text is the same on every
// run.
constexpr Date fileT0{1'700'000'000};

/// A trace with every kind of record, optional fields present and absent, and texts that need escaping.
LoadTrace sampleTrace() {
    return LoadTrace{
        {{fileT0 - 600, fileT0 - 90, LoadLevel::ok},
         {fileT0 - 90, fileT0, LoadLevel::overloaded, "Memory 91% / swap", "память 91%", "זיכרון 91%"}},
        {{"7F3A", fileT0 - 300, "make -j8 \"all\""}},
        {{fileT0 - 30, 0.25f, 0.5f}, {fileT0, 0.1902f, 0.5051f, 48.5f, 0.3f, 0.16f}},
    };
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next call reads the file.
void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(TraceFile, SavesTheStoreFormAndReadsItBack) {
    test::TempFolder folder;
    // Neither folder level exists yet, so the save has to create both.
    const fs::path store = folder / "not-yet" / "store";
    VornaStore::saveTrace(sampleTrace(), store);
    EXPECT_EQ(contents(store / "trace.json"), contents(golden));
    EXPECT_EQ(VornaStore::loadTrace(fileT0, store), sampleTrace());
}

TEST(TraceFile, ASaveThatFailsKeepsTheOldFile) {
    test::TempFolder folder;
    VornaStore::saveTrace(sampleTrace(), folder.path());
    auto unwritable = sampleTrace();
    // JSON has no way to write NaN, so this save cannot succeed. The evidence is the file, which
    // must still hold the text of the first save.
    unwritable.samples[0].cpu = NAN;
    VornaStore::saveTrace(unwritable, folder.path());
    EXPECT_EQ(contents(folder / "trace.json"), contents(golden));
}

TEST(TraceFile, LoadingTrimsAtTheGivenTime) {
    test::TempFolder folder;
    VornaStore::saveTrace(sampleTrace(), folder.path());

    auto twoHoursLater = sampleTrace();
    twoHoursLater.samples.clear();
    // The newest sample, taken at fileT0, is 7231 s old here, just past two hours. Samples go,
    // while runs and job starts stay.
    EXPECT_EQ(VornaStore::loadTrace(fileT0 + 7231, folder.path()), twoHoursLater);

    auto dayLater = twoHoursLater;
    dayLater.runs.erase(dayLater.runs.begin());
    dayLater.jobStarts.clear();
    // The first run ended at fileT0 - 90 and is 86401 s old, one second past a day, so it goes.
    // The second began at that same moment but ended at fileT0, 86311 s ago, and stays: a run's
    // age counts from its end.
    EXPECT_EQ(VornaStore::loadTrace(fileT0 - 89 + 86400, folder.path()), dayLater);

    EXPECT_EQ(VornaStore::loadTrace(fileT0 + 2 * 86400, folder.path()), LoadTrace{});
}

TEST(TraceFile, WhatCannotBeReadIsAnEmptyTrace) {
    const std::string valid = contents(golden);
    // The broken variants start from a good trace and change one thing, so nothing else can
    // explain the empty result.
    auto withoutSamples = sampleTrace().toJson();
    withoutSamples.erase("samples");
    auto unknownLevel = sampleTrace().toJson();
    unknownLevel["runs"][0]["level"] = "calm";
    const struct {
        const char* label;
        std::optional<std::string> text;  ///< absent: a folder stands where the file belongs
    } cases[] = {
        {"not JSON", "{\"runs\":["},
        {"no samples key", withoutSamples.dump()},
        {"unknown level", unknownLevel.dump()},
        {"a folder", std::nullopt},
        {"over 8 MiB", valid + std::string(VornaStore::largestTraceBytes + 1 - valid.size(), ' ')},
    };
    for (const auto& c : cases) {
        test::TempFolder folder;
        if (c.text) write(folder / "trace.json", *c.text);
        else fs::create_directory(folder / "trace.json");
        EXPECT_EQ(VornaStore::loadTrace(fileT0, folder.path()), LoadTrace{}) << c.label;
        // Loading must leave what it could not read in place.
        EXPECT_TRUE(fs::exists(folder / "trace.json")) << c.label;
    }

    test::TempFolder missing;
    EXPECT_EQ(VornaStore::loadTrace(fileT0, missing.path()), LoadTrace{});
}

TEST(TraceFile, AFileOfExactlyEightMiBIsRead) {
    test::TempFolder folder;
    const std::string valid = contents(golden);
    // Trailing spaces are valid JSON, so padding changes the size alone. Here the file is exactly
    // at the limit and is read; one more space, as in the case above, makes it empty.
    write(folder / "trace.json", valid + std::string(VornaStore::largestTraceBytes - valid.size(), ' '));
    ASSERT_EQ(fs::file_size(folder / "trace.json"), VornaStore::largestTraceBytes);
    EXPECT_EQ(VornaStore::loadTrace(fileT0, folder.path()), sampleTrace());
}

}  // namespace
}  // namespace vorna
