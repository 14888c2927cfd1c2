// Vdir: the calendar folder tree on disk: its collections, their items, and whether the app may use it.
#include "Velmo_Day/DayStore/Vdir.h"

#include "VornaCore/base/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Vdir {
namespace {

// A displayname, color or .velmo-kind file above this size reads as absent, so the collection
// falls back to its defaults, such as the folder name for a title.
constexpr std::size_t maxMetadataBytes = 64 * 1024;

// Sole owner of a file descriptor, closed when it goes out of scope; copying is deleted because
// two owners would close the same number twice. It also holds the -1 of a failed open, so callers
// test valid() first.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Listed items and bytes read by readAt get their identity here, so the two can be compared. Both
// times become nanoseconds in 64 bits: 2 s and 5 ns give 2000000005.
vorna::Files::Identity identityOf(const struct stat& status) {
    const auto nanos = [](const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), nanos(status.st_mtim), nanos(status.st_ctim)};
}

// The status is that of the name itself, so a symbolic link is neither folder nor file and drops
// out of every later step.
struct Entry {
    std::string name;
    struct stat status {};
    bool isFolder() const { return S_ISDIR(status.st_mode); }
    bool isFile() const { return S_ISREG(status.st_mode); }
    // The suffix is matched by exact case and needs something before it: "a.ics" is an item,
    // "a.ICS" is not.
    bool isItem() const {
        return isFile() && name.size() > 4 && name.compare(name.size() - 4, 4, ".ics") == 0;
    }
};

/// The entries of an open folder, hidden ones left out, by name; links are described, not followed.
std::vector<Entry> list(int folder) {
    std::vector<Entry> entries;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller can go on opening files relative to `folder`. The duplicate shares the
    // read position, hence the rewind before reading.
    const int copy = ::dup(folder);
    if (copy < 0) return entries;
    DIR* directory = ::fdopendir(copy);
    if (!directory) {
        ::close(copy);
        return entries;
    }
    ::rewinddir(directory);
    while (const dirent* child = ::readdir(directory)) {
        // This drops "." and ".." too, which the walk would otherwise enter as folders. It also
        // means .velmo-kind is never among the entries and has to be read by name.
        if (child->d_name[0] == '.') continue;
        Entry entry{child->d_name};
        // An entry removed since readdir returned it is skipped; the rest of the listing stands.
        if (::fstatat(folder, child->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Opening relative to the parent's descriptor stays in the folder that was listed even if its path
// is renamed meanwhile. A name that has become a link since then fails to open and gives an
// invalid Descriptor.
Descriptor openFolder(int parent, const std::string& name) {
    return Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/// A regular file's bytes up to `maxBytes`; absent when it is anything else, larger, or unreadable.
/// O_NONBLOCK keeps a FIFO planted in the tree from blocking the open.
std::optional<VdirBytes> readAt(int parent, const char* name, std::size_t maxBytes) {
    const Descriptor file(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    // The open descriptor is examined, not the name, so type, size and identity belong to the very
    // file whose bytes follow. The identity is that of the state before reading.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes) return std::nullopt;
    VdirBytes result{std::string(), identityOf(status)};
    result.bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (true) {
        // The size from fstat is only a first guess; the end is known when read returns 0. A
        // 100-byte file fills 100, grows the buffer to 4196, reads 0 and is cut back to 100. An
        // empty file grows at once, as a read of length zero would look like the end. One byte
        // beyond `maxBytes` is allowed so that an oversized file can be told from one that fits
        // exactly.
        if (filled == result.bytes.size()) {
            if (result.bytes.size() >= maxBytes + 1) break;  // grew past the limit since fstat
            result.bytes.resize(std::min(maxBytes + 1, result.bytes.size() + 4096));
        }
        const ssize_t count = ::read(file.get(), result.bytes.data() + filled, result.bytes.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > maxBytes) return std::nullopt;
    result.bytes.resize(filled);
    return result;
}

// Absent when readAt gives nothing, but an empty string for a blank file. Trimming matters to the
// callers: "#FF8000" with a newline after it would have 8 characters and be rejected as a color.
std::optional<std::string> metadata(int folder, const char* name) {
    auto bytes = readAt(folder, name, maxMetadataBytes);
    if (!bytes) return std::nullopt;
    return vorna::Text::trimmed(vorna::Text::validUtf8(bytes->bytes));
}

// A folder holding only .velmo-kind does not count, since the listing omits hidden names; an empty
// folder does not either.
bool isCollection(const std::vector<Entry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const Entry& entry) {
        return entry.isItem() || (entry.isFile() && (entry.name == "displayname" || entry.name == "color"));
    });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// "#RRGGBB" or "#RRGGBBAA" (the alpha is ignored) into the source's fractions; anything else leaves them.
void applyColor(const std::string& text, DaySource& source) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return;
    // Channels are collected first and assigned only after every digit has passed, so a bad value
    // never leaves a half-changed color. "#FF8000" gives 1.0, 128/255 (about 0.502) and 0.
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(text[static_cast<std::size_t>(1 + 2 * i)]);
        const int low = hexDigit(text[static_cast<std::size_t>(2 + 2 * i)]);
        if (high < 0 || low < 0) return;
        channels[i] = (high * 16 + low) / 255.0;
    }
    // The alpha digits are ignored but must still be hexadecimal: "#FF8000ZZ" changes nothing.
    if (text.size() == 9 && (hexDigit(text[7]) < 0 || hexDigit(text[8]) < 0)) return;
    source.red = channels[0];
    source.green = channels[1];
    source.blue = channels[2];
}

// `entries` must be the listing of `fd`, and `folder` the path to the same place: names are read
// through the descriptor, while the path goes to the checks and the result.
VdirCollection collection(const std::filesystem::path& folder, int fd, const std::vector<Entry>& entries,
                          const std::string& name, const std::string& account, const WritableCheck& writable,
                          const KindProbe& probe) {
    VdirCollection result;
    result.folder = folder;
    DaySource& source = result.source;
    // The id keeps the raw folder names, unlike the account and title, which are made valid UTF-8
    // for text use. A name cannot contain a slash, so "work/team" cannot clash with a top-level
    // folder.
    source.id = account.empty() ? name : account + "/" + name;
    source.account = vorna::Text::validUtf8(account);
    source.title = metadata(fd, "displayname").value_or("");
    if (source.title.empty()) source.title = vorna::Text::validUtf8(name);
    if (const auto color = metadata(fd, "color")) applyColor(*color, source);
    source.writable = Vdir::writable(folder, writable);
    auto listed = std::make_shared<std::vector<VdirItem>>();
    for (const Entry& entry : entries) {
        if (entry.isItem()) listed->push_back({entry.name, identityOf(entry.status)});
    }
    result.items = std::move(listed);

    for (const VdirItem& item : *result.items) {
        // With a probe no item is read here. Without one, an item that is too large or unreadable
        // contributes no kind, as if it held neither.
        const VdirKinds kinds = probe ? probe(folder / item.name, item.identity) : [&] {
            const auto bytes = readAt(fd, item.name.c_str(), maxItemBytes);
            return bytes ? rawKinds(bytes->bytes) : VdirKinds{};
        }();
        result.events = result.events || kinds.events;
        result.reminders = result.reminders || kinds.reminders;
        // Further items cannot change the answer, so the remaining files are not read.
        if (result.events && result.reminders) break;
    }
    // Reached when no item showed a kind, as in a new collection; what items hold takes precedence
    // over the marker. "events" leaves only events, "reminders" only reminders, and a missing or
    // different marker allows both.
    if (!result.events && !result.reminders) {
        const std::string marker = metadata(fd, ".velmo-kind").value_or("");
        result.events = marker != "reminders";
        result.reminders = marker != "events";
    }
    return result;
}

}  // namespace

std::vector<VdirCollection> collections(const std::filesystem::path& root, const WritableCheck& writable,
                                        const KindProbe& probe) {
    std::vector<VdirCollection> result;
    // The root itself may be a symbolic link; the folders below it may not.
    const Descriptor rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid()) return result;
    for (const Entry& top : list(rootFd.get())) {
        if (!top.isFolder()) continue;
        const Descriptor folder = openFolder(rootFd.get(), top.name);
        if (!folder.valid()) continue;
        const std::vector<Entry> entries = list(folder.get());
        // A top-level collection is not searched for others inside it. Any other top-level folder
        // is taken as an account, whose collections lie exactly one level down.
        if (isCollection(entries)) {
            result.push_back(collection(root / top.name, folder.get(), entries, top.name, "", writable, probe));
            continue;
        }
        for (const Entry& inner : entries) {
            if (!inner.isFolder()) continue;
            const Descriptor innerFolder = openFolder(folder.get(), inner.name);
            if (!innerFolder.valid()) continue;
            const std::vector<Entry> innerEntries = list(innerFolder.get());
            if (!isCollection(innerEntries)) continue;
            result.push_back(collection(root / top.name / inner.name, innerFolder.get(), innerEntries, inner.name,
                                        top.name, writable, probe));
        }
    }
    // Being stable, the sort keeps collections with equal account and title in the order of their
    // folder names.
    std::stable_sort(result.begin(), result.end(), [](const VdirCollection& a, const VdirCollection& b) {
        if (const int account = vorna::Text::compare(a.source.account, b.source.account); account != 0) return account < 0;
        return vorna::Text::less(a.source.title, b.source.title);
    });
    return result;
}

bool writable(const std::filesystem::path& folder, const WritableCheck& check) {
    return check ? check(folder) : ::access(folder.c_str(), W_OK) == 0;
}

DayAccess access(const std::filesystem::path& root) {
    DIR* directory = ::opendir(root.c_str());
    // A root that does not exist is unknown, not refused; every other failure to open it counts as
    // refusal.
    if (!directory) return errno == ENOENT ? DayAccess::unknown : DayAccess::refused;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before the call and tested before closedir can change it.
    errno = 0;
    ::readdir(directory);
    const bool readable = errno == 0;
    ::closedir(directory);
    return readable ? DayAccess::granted : DayAccess::refused;
}

// Reads the disk anew, sorted by name. A folder that cannot be opened, or is itself a link, gives
// the same empty list as one without items.
std::vector<VdirItem> items(const std::filesystem::path& folder) {
    std::vector<VdirItem> result;
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return result;
    for (const Entry& entry : list(fd.get())) {
        if (entry.isItem()) result.push_back({entry.name, identityOf(entry.status)});
    }
    return result;
}

// Prefers the list taken when the collection was found, which may be older than the disk; only a
// collection without one is listed now.
std::shared_ptr<const std::vector<VdirItem>> items(const VdirCollection& collection) {
    return collection.items ? collection.items : std::make_shared<const std::vector<VdirItem>>(items(collection.folder));
}

std::optional<VdirBytes> read(const std::filesystem::path& file, std::size_t maxBytes) {
    return readAt(AT_FDCWD, file.c_str(), maxBytes);
}

// A scan by line, without parsing: trailing blanks and ASCII case are ignored, so "begin:vtodo"
// before CR LF counts. Leading blanks are kept, so a folded continuation line holding the same
// words does not match.
VdirKinds rawKinds(std::string_view text) {
    VdirKinds kinds;
    const auto is = [](std::string_view line, std::string_view word) {
        if (line.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 'a' + 'A') : line[i];
            if (c != word[i]) return false;
        }
        return true;
    };
    std::size_t at = 0;
    while (at < text.size() && !(kinds.events && kinds.reminders)) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        kinds.events = kinds.events || is(line, "BEGIN:VEVENT");
        kinds.reminders = kinds.reminders || is(line, "BEGIN:VTODO");
        // For a last line without a newline this passes the end of the text and stops the loop.
        at = end + 1;
    }
    return kinds;
}

}  // namespace Vdir
