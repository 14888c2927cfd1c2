// Appcast reading speed: `parseAppcast` over a feed of 2000 items (about 1 MB), the size of a long-lived app's
// whole release history; target under 20 ms. The closing benchmark runs libxml2's own streaming reader over the
// same file (`xmllint --stream --noout`, process start included) beside it.
#include "VornaCore/appupdates/Appcast.h"
#include "VornaCore/base/ChildProcess.h"

#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

constexpr int appcastItems = 2000;

// Oldest first, as feeds are often written; every item has notes, a minimum system and a long description.
const std::string& benchFeed() {
    static const std::string feed = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\""
                           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>Example</title>\n";
        for (int i = 1; i <= appcastItems; ++i) {
            const std::string build = std::to_string(i);
            const std::string version = std::to_string(i / 100) + "." + std::to_string(i % 100);
            text += "<item>\n<title>Version " + version + "</title>\n"
                    "<pubDate>Mon, 04 Mar 2024 10:00:00 +0000</pubDate>\n"
                    "<sparkle:releaseNotesLink>https://example.org/notes/" + build + ".html</sparkle:releaseNotesLink>\n"
                    "<sparkle:minimumSystemVersion>12.0</sparkle:minimumSystemVersion>\n"
                    "<description><![CDATA[<ul><li>Fixes a crash when opening large files.</li>"
                    "<li>Improves scrolling.</li></ul>]]></description>\n"
                    "<enclosure url=\"https://example.org/downloads/Example-" + version + ".zip\" length=\"12345678\""
                    " type=\"application/octet-stream\" sparkle:version=\"" + build + "\""
                    " sparkle:shortVersionString=\"" + version + "\" sparkle:edSignature=\"" + std::string(24, 'A') +
                    "\"/>\n</item>\n";
        }
        return text + "</channel>\n</rss>\n";
    }();
    return feed;
}

void parseFeed(benchmark::State& state) {
    const std::string& feed = benchFeed();
    const vorna::AppUpdates::SystemVersion os{14, 5, 0};
    for (auto _ : state) {
        auto chosen = vorna::AppUpdates::parseAppcast(feed, os);
        benchmark::DoNotOptimize(chosen);
        if (!chosen || chosen->build != std::to_string(appcastItems)) state.SkipWithError("wrong item chosen");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.size()));
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
}
BENCHMARK(parseFeed)->Unit(benchmark::kMillisecond);

// The closing note: libxml2's own streaming reader over the same bytes in a file, one process per run.
void xmllintStream(benchmark::State& state) {
    const vorna::bench::BenchFolder folder;
    const auto file = folder.path / "appcast.xml";
    std::ofstream(file) << benchFeed();
    const vorna::ChildProcess::Command command{.program = "/usr/bin/xmllint",
                                               .arguments = {"--stream", "--noout", file.string()}};
    for (auto _ : state) {
        const auto outcome = vorna::ChildProcess::run(command, {.timeout = 30});
        if (!outcome.succeeded()) {
            state.SkipWithError(("xmllint did not run (" + outcome.failure + "); install libxml2-utils").c_str());
            break;
        }
    }
}
BENCHMARK(xmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
