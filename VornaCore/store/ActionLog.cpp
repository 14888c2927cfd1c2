// ActionLog: appending one whole line per write, and reading the log's end backwards without reading it all.
#include "VornaCore/store/ActionLog.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/store/ActionLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vorna::VornaStore {
namespace {

namespace fs = std::filesystem;

class FileLog final : public LogReader {
public:
    explicit FileLog(UniqueFd fd) : fd_(std::move(fd)) {}

    std::optional<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::optional<std::string> read(std::uint64_t offset, std::size_t count) override {
        std::string bytes(count, '\0');
        std::size_t filled = 0;
        while (filled < count) {
            const ssize_t got = ::pread(fd_.get(), bytes.data() + filled, count - filled,
                                        static_cast<off_t>(offset + filled));
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        return bytes;
    }

private:
    UniqueFd fd_;
};

/// The actions of the non-empty lines of `text`, newest first.
std::vector<Action> decodeNewestFirst(std::string_view text) {
    std::vector<Action> actions;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            if (auto action = decodeActionLine(line)) actions.push_back(std::move(*action));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    std::reverse(actions.begin(), actions.end());
    return actions;
}

/// The number of non-empty lines in `text`.
std::size_t countLines(std::string_view text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) ++count;
        start = end + 1;
    }
    return count;
}

/// `text` from just after its first line feed; empty when it has none.
std::string_view afterFirstLine(std::string_view text) {
    const std::size_t first = text.find('\n');
    return first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
}

}  // namespace

void log(const Action& action, const fs::path& store) {
    log(action, store, [](int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); });
}

void log(const Action& action, const fs::path& store, const WriteCall& write) {
    (void)ensureDirectory(store);
    auto text = Json::write(action.toJson());
    if (!text) return;
    std::string line = std::move(*text);
    line += '\n';
    const UniqueFd file(::open((store / actionsFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file) return;
    // One write call per line: with O_APPEND each lands whole at the end, even with other writers at work.
    ssize_t written;
    do {
        written = write(file.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // The rest is not retried, since it would land after other writers' lines; ending the fragment keeps it a
    // line of its own that readers skip, instead of a prefix glued to the next action.
    if (written > 0 && static_cast<std::size_t>(written) < line.size()) {
        do {
            written = write(file.get(), "\n", 1);
        } while (written < 0 && errno == EINTR);
    }
}

std::unique_ptr<LogReader> openLog(const fs::path& store) {
    UniqueFd fd(::open((store / actionsFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    return std::make_unique<FileLog>(std::move(fd));
}

std::vector<Action> tailActions(std::uint64_t bytes, const fs::path& store) {
    const auto reader = openLog(store);
    if (!reader) return {};
    return tailActions(bytes, *reader);
}

std::vector<Action> tailActions(std::uint64_t bytes, LogReader& log) {
    const std::uint64_t size = log.size().value_or(0);
    if (bytes == 0 || size == 0) return {};
    const std::uint64_t start = size > bytes ? size - bytes : 0;
    // One byte before the range tells whether the range begins a line or cuts one.
    const std::uint64_t from = start > 0 ? start - 1 : 0;
    const auto text = log.read(from, static_cast<std::size_t>(size - from));
    if (!text || text->empty()) return {};
    return decodeNewestFirst(start > 0 ? afterFirstLine(*text) : std::string_view(*text));
}

std::vector<Action> recentActions(std::size_t lines, const fs::path& store) {
    if (lines == 0) return {};
    const auto reader = openLog(store);
    if (!reader) return {};
    return recentActions(lines, *reader);
}

std::vector<Action> recentActions(std::size_t lines, LogReader& log) {
    if (lines == 0) return {};
    const std::uint64_t size = log.size().value_or(0);
    // Growing steps backwards from the end keep the copying linear in what is read.
    std::string text;
    std::uint64_t start = size;
    std::size_t step = 64 * 1024;
    while (start > 0) {
        const std::uint64_t from = start > step ? start - step : 0;
        auto chunk = log.read(from, static_cast<std::size_t>(start - from));
        if (!chunk || chunk->size() != start - from) return {};
        text.insert(0, *chunk);
        start = from;
        if (start > 0 && countLines(afterFirstLine(text)) >= lines) break;
        step *= 2;
    }
    std::string_view whole = start > 0 ? afterFirstLine(text) : std::string_view(text);
    // Only the last `lines` non-empty lines count, whether or not they decode.
    std::size_t kept = 0;
    std::size_t cut = whole.size();
    while (cut > 0 && kept < lines) {
        std::size_t lineEnd = cut;
        while (lineEnd > 0 && whole[lineEnd - 1] == '\n') --lineEnd;
        if (lineEnd == 0) {
            cut = 0;
            break;
        }
        const std::size_t lineStart = whole.rfind('\n', lineEnd - 1);
        cut = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        ++kept;
    }
    return decodeNewestFirst(whole.substr(cut));
}

}  // namespace vorna::VornaStore
