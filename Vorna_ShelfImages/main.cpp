// rureredo-images: the shelf's image actions, which rureredo runs for `shelf pdf` and `shelf resize` so that it
// stays free of Qt itself. Prints the new file's path, or "rureredo: " and the reason on standard error (exit 1);
// exit 2 on words it does not take.
#include "VornaCore/base/Text.h"
#include "Vorna_ShelfImages/ShelfImages.h"

#include <QGuiApplication>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace vorna;

constexpr std::string_view imagesUsage = "usage: rureredo-images pdf PATH...\n       rureredo-images resize PATH SIDE";

int imagesUsageError(std::string_view reason) {
    std::fprintf(stderr, "rureredo: %s\n%s\n", Text::oneLine(reason).c_str(), imagesUsage.data());
    return 2;
}

int imagesAnswer(const Shelf::ActionResult& result) {
    if (const auto* written = std::get_if<std::filesystem::path>(&result)) {
        std::printf("%s\n", Text::oneLine(written->string()).c_str());
        return 0;
    }
    const std::string reason = std::get<Shelf::ActionError>(result).reason();
    std::fprintf(stderr, "rureredo: %s\n", Text::oneLine(reason).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) return imagesUsageError("an action is needed: pdf or resize");
    long long side = 0;
    if (words[0] == "pdf") {
        if (words.size() < 2) return imagesUsageError("pdf needs at least one PATH");
    } else if (words[0] == "resize") {
        if (words.size() != 3) return imagesUsageError("resize needs PATH and SIDE");
        const auto& text = words[2];
        const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), side);
        if (problem != std::errc() || end != text.data() + text.size() || side < 1) {
            return imagesUsageError("SIDE must be a positive whole number of pixels: " + text);
        }
    } else {
        return imagesUsageError("unknown action: " + words[0]);
    }

    // No window is ever shown: Qt's image and PDF writers need only its offscreen platform. Its notes (no
    // runtime folder, a JPEG that ends early) are not this program's answer, which is one line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) {
            std::fprintf(stderr, "rureredo-images: %s\n", Text::oneLine(message.toStdString()).c_str());
        }
    });
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    if (words[0] == "pdf") return imagesAnswer(Shelf::pdf({words.begin() + 1, words.end()}));
    return imagesAnswer(Shelf::resize(words[1], side));
}
