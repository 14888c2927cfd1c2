// ReleaseArchive: libarchive's reader feeding its disk writer with the secure-extraction flags.
#include "VornaCore/module/ReleaseArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::ReleaseArchive {

namespace {

struct ReadDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriteDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

// The writer gets absolute names below `folder`, which libarchive's own absolute-path refusal would reject,
// so that rule and the ".." rule are applied here to the names the archive gives.
bool isPlainRelative(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '/') return false;
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

std::string failure(const std::filesystem::path& archivePath, archive* from, const std::string& fallback) {
    const char* reason = archive_error_string(from);
    return "cannot extract " + archivePath.string() + ": " + (reason != nullptr ? reason : fallback);
}

}  // namespace

Status extract(const std::filesystem::path& archivePath, const std::filesystem::path& folder, const Limits& limits) {
    // With links refused along the whole written path, the folder's own path must be free of them.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(folder, error);
    if (error) return Error{"cannot extract into " + folder.string() + ": " + error.message()};

    const std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    const std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) return Error{"cannot extract " + archivePath.string() + ": out of memory"};
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
        return Error{failure(archivePath, reader.get(), "cannot open it")};
    }
    std::uint64_t unpacked = 0;
    const auto overLimits = [&](const std::string& name, std::uint64_t length) -> std::optional<Error> {
        if (length > limits.entry) {
            return Error{"cannot extract " + archivePath.string() + ": the file " + name + " is larger than " +
                         std::to_string(limits.entry) + " bytes"};
        }
        if (length > limits.total - std::min(unpacked, limits.total)) {
            return Error{"cannot extract " + archivePath.string() + ": it unpacks to more than " +
                         std::to_string(limits.total) + " bytes"};
        }
        return std::nullopt;
    };
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next < ARCHIVE_WARN) return Error{failure(archivePath, reader.get(), "unreadable entry")};

        // The name is copied before the entry is changed: setting its path frees the text the entry gave.
        const char* given = archive_entry_pathname(entry);
        const std::string name = given != nullptr ? given : "";
        if (!isPlainRelative(given)) {
            return Error{"cannot extract " + archivePath.string() + ": the entry " + name + " would leave the folder"};
        }
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            if (!isPlainRelative(hardlink)) {
                return Error{"cannot extract " + archivePath.string() + ": the hard link " + name +
                             " points outside the folder"};
            }
            archive_entry_copy_hardlink(entry, (base / hardlink).c_str());
        } else {
            // A release holds files, folders and links; a device node or a pipe in one is an attack, not content.
            // (A hard link's type is often left unset: it can only name an entry already extracted.)
            const auto type = archive_entry_filetype(entry);
            if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
                return Error{"cannot extract " + archivePath.string() + ": the entry " + name +
                             " is neither a file, a folder nor a link"};
            }
            if (type == AE_IFLNK) {
                const char* target = archive_entry_symlink(entry);
                if (target == nullptr || target[0] == '/') {
                    return Error{"cannot extract " + archivePath.string() + ": the link " + name +
                                 " has an absolute target"};
                }
            }
        }
        // The declared length is judged before anything is written; a zip written as a stream declares none.
        std::uint64_t length = 0;
        if (archive_entry_size_is_set(entry)) {
            length = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        }
        if (auto over = overLimits(name, length)) return *over;
        archive_entry_copy_pathname(entry, (base / name).c_str());

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return Error{failure(archivePath, writer.get(), "cannot write an entry")};
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            // A block's end is where the file reaches, holes before it included.
            length = std::max(length, static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size);
            if (auto over = overLimits(name, length)) return *over;
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                return Error{failure(archivePath, writer.get(), "cannot write an entry")};
            }
        }
        if (read != ARCHIVE_EOF) return Error{failure(archivePath, reader.get(), "unreadable entry")};
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return Error{failure(archivePath, writer.get(), "cannot write an entry")};
        }
        unpacked += length;
    }
    // Closing sets the folders' permissions and times, deferred until their contents were written.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return Error{failure(archivePath, writer.get(), "cannot finish")};
    }
    return {};
}

}  // namespace vorna::ReleaseArchive
