// ZipNames: the end records, the central directory walk and the two-byte flag writes.
#include "VornaCore/notch/ZipNames.h"

#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::ZipNames {

namespace {

// Sets the UTF-8 flag of zip entries in place. markUtf8 has zipDirectory find the central
// directory from the records at the file's end, then holds that directory in memory as one string
// whose fields zipNumber decodes. A first pass walks the entries, checks them and collects the
// ones to change; a second pass overwrites two flag bytes in both headers of each. No byte is
// inserted or moved, so the offsets stored in the archive stay right. File access goes by absolute
// position, so the order of reads and writes depends on no shared file position.
constexpr std::uint32_t zipEndSignature = 0x06054b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zipCentralSignature = 0x02014b50;
constexpr std::uint32_t zipLocalSignature = 0x04034b50;
constexpr std::uint16_t zipUtf8Flag = 0x0800;
// The sizes count only the fixed part of each record; names, extra fields and comments follow it.
constexpr std::size_t zipEndSize = 22;
constexpr std::size_t zipCentralSize = 46;
constexpr std::size_t zipLocalSize = 30;

// Decodes a little-endian number of at most 8 bytes, starting from its last byte: 50 4B gives
// 0x4B, then 0x4B50. The caller must have made sure that `at + size` lies within `bytes`.
std::uint64_t zipNumber(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t index = size; index > 0; --index) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + index - 1]);
    }
    return value;
}

Error zipNoArchive(const std::filesystem::path& archive, std::string_view why) {
    return Error{archive.string() + " is no zip archive this reads: " + std::string(why)};
}

std::optional<std::string> zipRead(int fd, std::uint64_t at, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ends before `size` bytes; that counts as failure too, so a caller
        // gets all the bytes or none.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

bool zipWrite(int fd, std::uint64_t at, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// An ASCII name, and so an empty one, reads the same with or without the flag and needs no mark.
// Any other name qualifies only when Text::validUtf8 gives it back unchanged.
bool zipMarkable(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char byte) {
        return static_cast<unsigned char>(byte) < 0x80;
    });
    return !ascii && Text::validUtf8(name) == name;
}

// Where the central directory lies and how many entries it holds, from the end records.
struct ZipDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

Result<ZipDirectory> zipDirectory(int fd, std::uint64_t fileSize, const std::filesystem::path& archive) {
    // The end record closes the file, after a comment of at most 65535 bytes.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, zipEndSize + 65535);
    const auto tail = zipRead(fd, fileSize - tailSize, static_cast<std::size_t>(tailSize));
    if (!tail) return Error{"cannot read " + archive.string() + ": " + std::strerror(errno), errno};
    std::optional<std::size_t> end;
    // Searches backwards from the last place where a whole end record fits. A tail of exactly 22
    // bytes starts at 1, which the decrement in the condition turns into 0; a shorter tail skips
    // the loop.
    for (std::size_t at = tail->size() >= zipEndSize ? tail->size() - zipEndSize + 1 : 0; at-- > 0;) {
        // The signature's bytes may also occur inside the comment, so the comment length at offset
        // 20 must lead exactly to the end of the file: with a 5-byte comment the record starts 27
        // bytes before it.
        if (zipNumber(*tail, at, 4) == zipEndSignature && at + zipEndSize + zipNumber(*tail, at + 20, 2) == tail->size()) {
            end = at;
            break;
        }
    }
    if (!end) return zipNoArchive(archive, "no end record");
    // The values follow the order of the struct's fields, while the record holds them the other
    // way round: entries, size, offset.
    ZipDirectory directory{zipNumber(*tail, *end + 16, 4), zipNumber(*tail, *end + 12, 4), zipNumber(*tail, *end + 10, 2)};
    const std::uint64_t endAt = fileSize - tailSize + *end;
    // A field with all bits set says that its real value stands in the zip64 end record, which the
    // 20-byte locator just before the end record points to. One such field is enough to take all
    // three from there.
    if (directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF || directory.entries == 0xFFFF) {
        if (endAt < 20) return zipNoArchive(archive, "no zip64 locator");
        const auto locator = zipRead(fd, endAt - 20, 20);
        if (!locator || zipNumber(*locator, 0, 4) != zip64LocatorSignature) {
            return zipNoArchive(archive, "no zip64 locator");
        }
        const std::uint64_t recordAt = zipNumber(*locator, 8, 8);
        if (recordAt > fileSize || fileSize - recordAt < 56) return zipNoArchive(archive, "a bad zip64 end record");
        const auto record = zipRead(fd, recordAt, 56);
        if (!record || zipNumber(*record, 0, 4) != zip64EndSignature) {
            return zipNoArchive(archive, "a bad zip64 end record");
        }
        directory = {zipNumber(*record, 48, 8), zipNumber(*record, 40, 8), zipNumber(*record, 32, 8)};
    }
    // These numbers come from the file and may be as large as 64 bits allow, so their sum could
    // wrap round. The first test keeps the subtraction in the second from going below zero.
    if (directory.offset > fileSize || directory.size > fileSize - directory.offset) {
        return zipNoArchive(archive, "a central directory past the end");
    }
    // markUtf8 reads the whole directory into memory, so its size is bounded before that.
    if (directory.size > directoryLimit) return zipNoArchive(archive, "a central directory over the limit");
    return directory;
}

// The local header's offset of the central header at `at`, from its zip64 field when it stands there.
std::optional<std::uint64_t> zipLocalOffset(std::string_view central, std::size_t at) {
    const std::uint64_t offset = zipNumber(central, at + 42, 4);
    if (offset != 0xFFFFFFFF) return offset;
    const std::size_t nameLength = zipNumber(central, at + 28, 2);
    const std::size_t extraLength = zipNumber(central, at + 30, 2);
    std::size_t field = at + zipCentralSize + nameLength;
    const std::size_t extraEnd = field + extraLength;
    // The extra field is a chain of blocks, each a two-byte id, a two-byte length and that many
    // bytes of data.
    while (field + 4 <= extraEnd) {
        const std::uint64_t id = zipNumber(central, field, 2);
        const std::size_t size = zipNumber(central, field + 2, 2);
        if (field + 4 + size > extraEnd) return std::nullopt;
        if (id == 0x0001) {
            // Only the sizes that overflow stand before the offset, in this order.
            std::size_t skip = 0;
            // When the uncompressed size overflows and the compressed one does not, `skip` is 8
            // and the offset is read from bytes 8 to 15 of the data.
            if (zipNumber(central, at + 24, 4) == 0xFFFFFFFF) skip += 8;
            if (zipNumber(central, at + 20, 4) == 0xFFFFFFFF) skip += 8;
            if (skip + 8 > size) return std::nullopt;
            return zipNumber(central, field + 4 + skip, 8);
        }
        field += 4 + size;
    }
    return std::nullopt;
}

}  // namespace

Result<std::size_t> markUtf8(const std::filesystem::path& archive) {
    const UniqueFd fd(::open(archive.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return Error{"cannot open " + archive.string() + ": " + std::strerror(errno), errno};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return zipNoArchive(archive, "not a file");
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const auto directory = zipDirectory(fd.get(), fileSize, archive);
    if (!directory) return directory.error();
    auto central = zipRead(fd.get(), directory->offset, static_cast<std::size_t>(directory->size));
    if (!central) return Error{"cannot read " + archive.string() + ": " + std::strerror(errno), errno};

    // Every record is checked before the first byte is written, so a bad archive is left as it was.
    struct Mark {
        // `central` counts from the start of the directory, `local` from the start of the file.
        std::size_t central;
        std::uint64_t local;
    };
    std::vector<Mark> marks;
    std::size_t at = 0;
    for (std::uint64_t entry = 0; entry < directory->entries; ++entry) {
        // `at` cannot exceed the directory's size, since each record was checked to fit before
        // `at` moved past it, so the subtraction does not wrap.
        if (central->size() - at < zipCentralSize || zipNumber(*central, at, 4) != zipCentralSignature) {
            return zipNoArchive(archive, "a bad central header");
        }
        const std::size_t nameLength = zipNumber(*central, at + 28, 2);
        const std::size_t recordSize = zipCentralSize + nameLength + zipNumber(*central, at + 30, 2) +
                                       zipNumber(*central, at + 32, 2);
        // From here on the name and the extra field are known to lie inside the directory, which
        // zipLocalOffset relies on.
        if (central->size() - at < recordSize) return zipNoArchive(archive, "a central header past its directory");
        const std::string_view name(central->data() + at + zipCentralSize, nameLength);
        // The central flag alone decides, so running again over an archive already marked changes
        // nothing and gives 0.
        const bool marked = (zipNumber(*central, at + 8, 2) & zipUtf8Flag) != 0;
        if (!marked && zipMarkable(name)) {
            const auto local = zipLocalOffset(*central, at);
            if (!local || *local > fileSize || fileSize - *local < zipLocalSize + nameLength) {
                return zipNoArchive(archive, "a local header past the end");
            }
            const auto header = zipRead(fd.get(), *local, zipLocalSize + nameLength);
            // The signature and the same name must stand at the offset, or the later write would
            // change two bytes of something else.
            if (!header || zipNumber(*header, 0, 4) != zipLocalSignature ||
                std::string_view(*header).substr(zipLocalSize) != name) {
                return zipNoArchive(archive, "a local header that does not match its entry");
            }
            marks.push_back({at, *local});
        }
        at += recordSize;
    }
    for (const Mark& mark : marks) {
        // Or-ing keeps the entry's other flags: 0x0002 becomes 0x0802, stored low byte first as 02
        // 08.
        const auto flags = static_cast<std::uint16_t>(zipNumber(*central, mark.central + 8, 2) | zipUtf8Flag);
        const std::string bytes{static_cast<char>(flags & 0xFF), static_cast<char>(flags >> 8)};
        (*central)[mark.central + 8] = bytes[0];
        (*central)[mark.central + 9] = bytes[1];
        // The local flags are read on their own rather than copied from the central header, so
        // bits in which the two differ are kept.
        const auto local = zipRead(fd.get(), mark.local + 6, 2);
        if (!local) return Error{"cannot read " + archive.string() + ": " + std::strerror(errno), errno};
        const auto localFlags = static_cast<std::uint16_t>(zipNumber(*local, 0, 2) | zipUtf8Flag);
        const std::string localBytes{static_cast<char>(localFlags & 0xFF), static_cast<char>(localFlags >> 8)};
        // The local header goes first: if the central write then fails, the entry still counts as
        // unmarked and a later run takes it up again.
        if (!zipWrite(fd.get(), mark.local + 6, localBytes) ||
            !zipWrite(fd.get(), directory->offset + mark.central + 8, bytes)) {
            return Error{"cannot write " + archive.string() + ": " + std::strerror(errno), errno};
        }
    }
    return marks.size();
}

}  // namespace vorna::ZipNames
