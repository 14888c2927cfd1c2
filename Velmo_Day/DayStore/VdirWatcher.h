// VdirWatcher: notices changes of the calendar folders (inotify) and reports them once they have settled.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <unordered_map>

class QSocketNotifier;

/// Watches the calendar root, the folders in it (account folders and collections) and the collections in
/// those for items and folders being created, deleted, moved or written. Folders that appear later are
/// watched as they come. A burst of changes gives one `changed` signal, the settle time after the last of
/// them. Hidden folders are not watched. Main thread only.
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
};
