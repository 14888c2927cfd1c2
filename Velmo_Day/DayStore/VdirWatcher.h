// VdirWatcher: notices changes of the calendar folders (inotify) and reports them once they have settled.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

class QSocketNotifier;

/// Watches the calendar root, the folders in it (account folders and collections) and the collections in
/// those for items and folders being created, deleted, moved, written or changed in their attributes
/// (permissions, times). Folders that appear later are watched as they come. A burst of changes gives one
/// `changed` signal, the settle time after the last of them. Hidden folders are not watched. Main thread only.
///
/// `generation` tells a reader whether anything may have changed since it last looked: it moves on with
/// every change read, a lost queue, the root going away, and every folder that could not be watched. While
/// it stands still, `watching` and `complete` hold, and `drain` has read what the kernel holds, nothing
/// below the root has changed (on a file system whose changes this machine makes; see `local`).
class VdirWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultSettle{400};

    /// Nothing is watched until `watch`.
    explicit VdirWatcher(std::filesystem::path root, std::chrono::milliseconds settle = defaultSettle,
                         QObject* parent = nullptr);
    ~VdirWatcher() override;

    /// Starts watching when the root exists and is not watched yet (at first, and again after the root
    /// was removed or moved away); otherwise does nothing.
    void watch();
    /// The root is being watched.
    bool watching() const { return rootWatch_ >= 0; }
    /// Every folder of the tree that was met is watched: none was refused (no more watches, no permission).
    bool complete() const { return complete_; }
    /// The root lies on a file system that only this machine changes; changes made by other machines (a
    /// network file system) are never reported.
    bool local() const { return local_; }
    /// Reads the changes the kernel holds now, before the event loop would; they count as read ones.
    void drain();
    /// Moves on with every change read and every watch lost or refused; see the class comment. No two
    /// watchers give the same value.
    std::uint64_t generation() const { return generation_; }

signals:
    void changed();

private:
    struct Folder {
        std::filesystem::path path;
        int depth = 0;  ///< 0 the root, 1 a folder in it, 2 a collection in an account folder
    };

    void readEvents();
    /// Watches `folder` and, above the deepest level, the visible folders in it.
    void add(const std::filesystem::path& folder, int depth);
    /// Stops watching `folder` and the folders watched below it.
    void remove(const std::filesystem::path& folder);
    void forgetAll();

    std::filesystem::path root_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settleTimer_;
    std::unordered_map<int, Folder> folders_;
    int rootWatch_ = -1;
    bool complete_ = true;
    bool local_ = false;
    std::uint64_t generation_ = 0;
};
