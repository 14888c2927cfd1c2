// Appcast reading speed: `parseAppcast` over a feed of 2000 items (about 1 MB), the size of a long-lived app's
// whole release history; target under 20 ms. The closing benchmark runs libxml2's own streaming reader over the
// same file (`xmllint --stream --noout`, process start included) beside it.
// Hostile feeds, which come first so the process's peak memory is theirs: a feed declaring one large entity and
// referring to it thousands of times (106 KB and 1 MB) is refused in under 50 ms; an update check of 30 apps,
// one of them with the 1 MB feed, names that one failed and the other 29 checked. Both keep the process's peak
// resident memory ("peak_mb") under 64 MB. A feed whose enclosure holds 100,000 or 600,000 attributes (1.1 and
// 7.1 MB, under the fetch limit; libxml2 alone took 16 s and 10 minutes) is refused in under 100 ms.
#include "VornaCore/appupdates/Appcast.h"
#include "VornaCore/appupdates/UpdateCheck.h"
#include "VornaCore/base/ChildProcess.h"

#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr double appcastPeakLimitMB = 64;

double appcastPeakMB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void appcastReportPeak(benchmark::State& state) {
    const double peak = appcastPeakMB();
    state.counters["peak_mb"] = peak;
    if (peak >= appcastPeakLimitMB) state.SkipWithError("the peak memory passed 64 MB");
}

// One internal entity of `entityBytes` referred to `references` times.
std::string appcastEntityFeed(std::size_t entityBytes, int references) {
    std::string feed = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + std::string(entityBytes, 'x') +
                       "\">]><rss><channel><item><sparkle:version>";
    for (int i = 0; i < references; ++i) feed += "&e;";
    return feed + "</sparkle:version></item></channel></rss>";
}

void hostileFeed(benchmark::State& state) {
    const std::string feed = state.range(0) == 0 ? appcastEntityFeed(100'000, 2'000) : appcastEntityFeed(980'000, 20'000);
    for (auto _ : state) {
        auto chosen = vorna::AppUpdates::parseAppcast(feed, std::nullopt);
        benchmark::DoNotOptimize(chosen);
        if (chosen) state.SkipWithError("the hostile feed was read");
    }
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
    appcastReportPeak(state);
}
BENCHMARK(hostileFeed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr double appcastTagLimitMs = 100;

// One enclosure of `attributes` attributes, the version last.
std::string appcastManyAttributeFeed(int attributes) {
    std::string feed = "<?xml version=\"1.0\"?><rss><channel><item><enclosure";
    for (int i = 0; i < attributes; ++i) feed += " a" + std::to_string(i) + "=\"1\"";
    return feed + " sparkle:version=\"9\"/></item></channel></rss>";
}

void manyAttributeFeed(benchmark::State& state) {
    const std::string feed = appcastManyAttributeFeed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto chosen = vorna::AppUpdates::parseAppcast(feed, std::nullopt);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
        benchmark::DoNotOptimize(chosen);
        if (chosen) state.SkipWithError("the many-attribute feed was read");
        if (took.count() > appcastTagLimitMs) state.SkipWithError("the many-attribute feed took over 100 ms");
    }
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
    appcastReportPeak(state);
}
BENCHMARK(manyAttributeFeed)->Arg(100'000)->Arg(600'000)->Unit(benchmark::kMillisecond);

void checkWithOneHostileFeed(benchmark::State& state) {
    const vorna::bench::BenchFolder folder;
    std::vector<vorna::Uninstall::App> apps;
    for (int i = 0; i < 30; ++i) {
        const bool hostile = i == 17;
        vorna::Uninstall::App app;
        app.name = hostile ? "Hostile" : "App" + std::to_string(i);
        app.path = (folder.path / (app.name + ".app")).string();
        app.version = "1.0";
        std::filesystem::create_directories(app.path + "/Contents");
        std::ofstream(app.path + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleVersion</key><string>5</string><key>SUFeedURL</key><string>https://"
            << (hostile ? "hostile" : "updates") << ".example.org/appcast.xml</string></dict></plist>";
        apps.push_back(std::move(app));
    }
    const std::map<std::string, std::string> feeds{
        {"https://updates.example.org/appcast.xml",
         "<rss><channel><item><enclosure sparkle:version=\"4\"/></item></channel></rss>"},
        {"https://hostile.example.org/appcast.xml", appcastEntityFeed(980'000, 20'000)},
    };
    const vorna::Http::Fetch fetch = [&feeds](const std::string& address) -> vorna::Result<std::string> {
        return feeds.at(address);
    };
    vorna::AppUpdates::CheckOptions options;
    options.sleep = [](std::chrono::seconds, std::stop_token) { return true; };
    for (auto _ : state) {
        const auto report = vorna::AppUpdates::check(apps, std::nullopt, "us", std::nullopt, std::nullopt, fetch,
                                                     options);
        if (report.failed != std::vector<std::string>{"Hostile"} || report.checked != 30 || !report.updates.empty()) {
            state.SkipWithError("not the hostile app alone failed");
        }
    }
    appcastReportPeak(state);
}
BENCHMARK(checkWithOneHostileFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        if (!chosen || !*chosen || (*chosen)->build != std::to_string(appcastItems)) {
            state.SkipWithError("wrong item chosen");
        }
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
