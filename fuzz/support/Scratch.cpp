// Scratch: the fuzz targets' private folder in memory and their file writes.
#include "fuzz/support/Scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorna::fuzz {

namespace fs = std::filesystem;

namespace {

/// libFuzzer ends its processes without running exit handlers (at the end of a job, on a timeout), so each
/// scratch folder is named after its process and a new one removes those whose process is gone.
fs::path makeScratch() {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    constexpr std::string_view prefix = "vorna-fuzz-";
    for (const auto& entry : fs::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), error);
    }
    const fs::path folder = base / (std::string(prefix) + std::to_string(::getpid()));
    fs::remove_all(folder, error);
    if (!fs::create_directory(folder, error)) throw std::runtime_error("cannot make a scratch folder");
    ::chmod(folder.c_str(), 0700);
    return folder;
}

void removeScratch() {
    std::error_code error;
    fs::remove_all(scratch(), error);
}

}  // namespace

const fs::path& scratch() {
    static const fs::path folder = [] {
        fs::path made = makeScratch();
        std::atexit(removeScratch);
        return made;
    }();
    return folder;
}

void put(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + file.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + file.string());
        }
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
}

fs::path sharedFile(const fs::path& root, std::string_view first, std::initializer_list<std::string_view> others) {
    const fs::path file = root / first;
    fs::create_directories(file.parent_path());
    put(file, "");
    for (const std::string_view name : others) {
        const fs::path link = root / name;
        fs::create_directories(link.parent_path());
        fs::create_hard_link(file, link);
    }
    return file;
}

}  // namespace vorna::fuzz
