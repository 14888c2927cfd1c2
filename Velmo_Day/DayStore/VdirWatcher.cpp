// VdirWatcher: inotify watches on the calendar folders, kept in step with the tree, and the settle timer.
#include "Velmo_Day/DayStore/VdirWatcher.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr int deepest = 2;

// IN_MODIFY and IN_ATTRIB catch a file written in place and still open, and a folder made read-only.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool hidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

/// File systems that other machines change too, whose changes inotify never hears of.
bool sharedFileSystem(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return true;
    constexpr std::uint32_t cifs = 0xFF534D42, smb2 = 0xFE534D42, fuse = 0x65735546, ceph = 0x00C36400,
                            gfs2 = 0x01161970, ocfs2 = 0x7461636F, lustre = 0x0BD00BD0, nineP = 0x01021997;
    switch (static_cast<std::uint32_t>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case cifs:
    case smb2:
    case fuse:
    case ceph:
    case gfs2:
    case ocfs2:
    case lustre:
    case nineP:
        return true;
    default:
        return false;
    }
}

}  // namespace

VdirWatcher::VdirWatcher(fs::path root, std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent), root_(std::move(root)) {
    // Each watcher counts from a base of its own, so a mark taken from one never matches another's.
    static std::atomic<std::uint64_t> bases{0};
    generation_ = bases.fetch_add(std::uint64_t{1} << 40);
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(settle);
    connect(&settleTimer_, &QTimer::timeout, this, &VdirWatcher::changed);

    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        qWarning("calendar changes will not be noticed: inotify: %s", std::strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VdirWatcher::readEvents);
}

VdirWatcher::~VdirWatcher() {
    if (fd_ >= 0) {
        delete notifier_;
        ::close(fd_);
    }
}

void VdirWatcher::watch() {
    if (fd_ < 0 || watching()) return;
    complete_ = true;
    local_ = true;
    add(root_, 0);
}

void VdirWatcher::drain() {
    if (fd_ >= 0) readEvents();
}

void VdirWatcher::add(const fs::path& folder, int depth) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), watchedEvents);
    if (wd < 0) {
        // A folder that vanished meanwhile is normal; any other refusal leaves changes unseen.
        if (errno != ENOENT && errno != ENOTDIR) {
            complete_ = false;
            ++generation_;
        }
        if (errno == ENOSPC) qWarning("calendar folder %s cannot be watched: too many watches", folder.c_str());
        return;
    }
    if (sharedFileSystem(folder)) local_ = false;
    // Watching an inode already watched gives its descriptor again: the entry then takes the new place.
    folders_[wd] = Folder{folder, depth};
    if (depth == 0) rootWatch_ = wd;
    if (depth == deepest) return;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (!hidden(it->path()) && it->is_directory(kindError)) add(it->path(), depth + 1);
    }
}

void VdirWatcher::remove(const fs::path& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        const auto& [wd, watched] = *it;
        const auto [folderEnd, unused] = std::mismatch(folder.begin(), folder.end(), watched.path.begin(),
                                                       watched.path.end());
        if (watched.depth > 0 && folderEnd == folder.end()) {
            ::inotify_rm_watch(fd_, wd);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void VdirWatcher::forgetAll() {
    for (const auto& [wd, unused] : folders_) ::inotify_rm_watch(fd_, wd);
    folders_.clear();
    rootWatch_ = -1;
    ++generation_;
}

void VdirWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (!any) ++generation_;
            any = true;
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost, folders that appeared among them too.
                if (watching()) {
                    complete_ = true;
                    add(root_, 0);
                }
                continue;
            }
            const auto found = folders_.find(event->wd);
            if (found == folders_.end()) continue;
            if (event->mask & IN_IGNORED) {
                if (event->wd == rootWatch_) rootWatch_ = -1;
                folders_.erase(found);
                continue;
            }
            const Folder parent = found->second;
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && parent.depth == 0) {
                // The root is gone from its place; `watch` starts again once it is back.
                forgetAll();
                continue;
            }
            if (!(event->mask & IN_ISDIR) || event->len == 0) continue;
            const fs::path child = parent.path / event->name;
            if (event->mask & IN_MOVED_FROM) remove(child);
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && parent.depth < deepest && !hidden(child)) {
                add(child, parent.depth + 1);
            }
        }
    }
    if (any) settleTimer_.start();
}
