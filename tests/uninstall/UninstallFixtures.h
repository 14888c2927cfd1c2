// UninstallFixtures: app bundles, Library entries and a context that sees nothing of the machine's own.
#pragma once

#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/uninstall/UninstallContext.h"
#include "tests/support/BackgroundProgram.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::test {

/// A case's description as a test name: every character but letters and digits as "_".
inline std::string caseName(std::string description) {
    for (char& ch : description) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return description;
}

/// An XML property list holding `entries` as string values.
inline std::string plistOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : entries) text += "<key>" + key + "</key><string>" + value + "</string>";
    return text + "</dict></plist>\n";
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

/// A bundle folder; with an identifier (and version) it gets an Info.plist naming them.
inline std::string makeBundle(const std::filesystem::path& bundle, const std::optional<std::string>& bundleID = {},
                              const std::string& version = "1.0",
                              std::vector<std::pair<std::string, std::string>> more = {}) {
    std::filesystem::create_directories(bundle / "Contents");
    if (bundleID) {
        more.insert(more.begin(), {{"CFBundleIdentifier", *bundleID}, {"CFBundleShortVersionString", version}});
        writeText(bundle / "Contents/Info.plist", plistOf(more));
    }
    return bundle.string();
}

/// A context whose every part is the test's: no process runs, sizes by `du` (a fake when given), the store and
/// the trash's data home in `folder`.
inline Uninstall::Context isolatedContext(const std::filesystem::path& folder, const std::string& du = "/usr/bin/du") {
    Uninstall::Context context;
    context.uid = 4000000;  // nobody's: no process counts as running an app
    context.measure = [du](const std::string& path, double timeout) {
        return DiskReport::duKilobytes(path, timeout, du);
    };
    context.store = folder / "store";
    context.dataHome = folder / "data";
    return context;
}

/// A copy of sleep running from inside a bundle, ended with the test.
class BundleProgram {
public:
    explicit BundleProgram(const std::filesystem::path& program) {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program);
        const std::vector<std::string> words{program.string(), "60"};
        auto argv = BackgroundProgram::pointers(words);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    }
    ~BundleProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

}  // namespace vorna::test
