// The shelf's image actions on photos: `Shelf::pdf` of ten 4000 × 3000 JPEGs (target under 3 s) and
// `Shelf::resize` of one to 1200 pixels (target under 300 ms), each beside its Debian peer on the same files:
// img2pdf (time, and the size of the PDF) and vipsthumbnail, run as processes (their start included). A peer
// that is not installed is skipped with a message.
#include "VornaCore/base/ChildProcess.h"
#include "Vorna_ShelfImages/ShelfImages.h"

#include "bench/BenchFolder.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Times two in-process image actions and two external programs on the same generated photos. The
// photos and all the outputs named here live in one folder that lasts for the whole process, and
// whichever benchmark runs first creates both, before its timed loop starts. An iteration produces
// one output file, checks that the call succeeded and deletes the file with the clock stopped. A
// failure marks the benchmark as skipped and leaves the loop. `main` sets up Qt first, since the
// photos and the actions are only touched once the benchmarks run.
constexpr int shelfBenchPhotos = 10;

// Ten photo-like JPEGs (smooth light and fine noise, as a camera's picture has), made once.
const std::vector<std::string>& shelfBenchPhotoFiles(const fs::path& folder) {
    // The static initializer runs on the first call only, so a different `folder` passed later
    // would be ignored. The references handed out stay valid until the process exits.
    static const std::vector<std::string> files = [&folder] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        std::uint32_t noise = 12345;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // The unsigned arithmetic wraps at 32 bits by design, and the fixed seed gives the
                // same picture on every run, so timings stay comparable.
                noise = noise * 1664525U + 1013904223U;
                // The top four bits give 0 to 15, so the grain lies between -8 and 7.
                const int grain = static_cast<int>(noise >> 28) - 8;
                // The three gradients each run from 0 to 249 over the picture, for example 3999 /
                // 16 = 249. With grain a value can reach -8 or 256, hence the clamp to a byte's
                // range.
                line[x] = qRgb(std::clamp(x / 16 + grain, 0, 255), std::clamp(y / 12 + grain, 0, 255),
                               std::clamp((x + y) / 28 + grain, 0, 255));
            }
        }
        // The picture is encoded once in memory and the same bytes are written ten times, so the
        // files differ in name only.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.write(image);
        std::vector<std::string> made;
        for (int i = 1; i <= shelfBenchPhotos; ++i) {
            const auto path = folder / ("photo" + std::to_string(i) + ".jpg");
            // The temporary stream closes at the end of this statement, so the file is flushed
            // before its path is handed out.
            std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
            made.push_back(path.string());
        }
        return made;
    }();
    return files;
}

const fs::path& shelfBenchFolder() {
    static const vorna::bench::BenchFolder folder;
    return folder.path;
}

// Deletes an output outside the measured time, so the next iteration starts without it. The file's
// size has to be read before this call.
void shelfBenchRemove(benchmark::State& state, const fs::path& file) {
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
}

void shelfPdfOfTenPhotos(benchmark::State& state) {
    const auto& photos = shelfBenchPhotoFiles(shelfBenchFolder());
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        const auto result = vorna::Shelf::pdf(photos);
        const auto* written = std::get_if<fs::path>(&result);
        if (!written) {
            state.SkipWithError("the PDF was not written");
            break;
        }
        // Overwritten at each iteration, so the counter reports the last PDF, or 0 if the first
        // attempt failed.
        bytes = fs::file_size(*written);
        shelfBenchRemove(state, *written);
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
// Wall-clock time is needed for a fair comparison: the peer works in a child process, whose
// processor time the benchmark's own CPU clock would miss.
BENCHMARK(shelfPdfOfTenPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void img2pdfOfTenPhotos(benchmark::State& state) {
    const auto& photos = shelfBenchPhotoFiles(shelfBenchFolder());
    const auto output = shelfBenchFolder() / "img2pdf.pdf";
    vorna::ChildProcess::Command command{.program = "/usr/bin/img2pdf", .arguments = {"-o", output.string()}};
    // The inputs follow the output option, giving `-o img2pdf.pdf photo1.jpg … photo10.jpg`.
    command.arguments.insert(command.arguments.end(), photos.begin(), photos.end());
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        const auto outcome = vorna::ChildProcess::run(command, {.timeout = 120});
        if (!outcome.succeeded()) {
            state.SkipWithError(("img2pdf did not run (" + outcome.failure + "); install img2pdf").c_str());
            break;
        }
        bytes = fs::file_size(output);
        shelfBenchRemove(state, output);
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(img2pdfOfTenPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void shelfResizeTo1200(benchmark::State& state) {
    const auto& photo = shelfBenchPhotoFiles(shelfBenchFolder()).front();
    for (auto _ : state) {
        const auto result = vorna::Shelf::resize(photo, 1200);
        const auto* written = std::get_if<fs::path>(&result);
        if (!written) {
            state.SkipWithError("the copy was not written");
            break;
        }
        shelfBenchRemove(state, *written);
    }
}
BENCHMARK(shelfResizeTo1200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void vipsthumbnailTo1200(benchmark::State& state) {
    const auto& photo = shelfBenchPhotoFiles(shelfBenchFolder()).front();
    const auto output = shelfBenchFolder() / "vips-1200.jpg";
    // The bracketed suffix belongs to the output name as libvips reads it and sets JPEG quality
    // 85; no shell is there to interpret it.
    const vorna::ChildProcess::Command command{
        .program = "/usr/bin/vipsthumbnail", .arguments = {photo, "--size", "1200", "-o", output.string() + "[Q=85]"}};
    for (auto _ : state) {
        const auto outcome = vorna::ChildProcess::run(command, {.timeout = 60});
        if (!outcome.succeeded()) {
            state.SkipWithError(("vipsthumbnail did not run (" + outcome.failure + "); install libvips-tools").c_str());
            break;
        }
        shelfBenchRemove(state, output);
    }
}
BENCHMARK(vipsthumbnailTo1200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // The actions need a QGuiApplication; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen in this constructor, so the variable must be set before it. Qt
    // also removes the arguments it knows from `argv`, then the benchmark library removes its own,
    // and whatever is left is rejected.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
