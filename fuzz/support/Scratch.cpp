// Scratch: the fuzz targets' private folder in memory and their file writes.
#include "fuzz/support/Scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorna::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path makeScratch() {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "vorna-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    return pattern;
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

}  // namespace vorna::fuzz
