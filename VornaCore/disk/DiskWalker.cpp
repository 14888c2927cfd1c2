#include "VornaCore/disk/DiskWalker.h"

#include "VornaCore/disk/DiskAccess.h"
#include "VornaCore/disk/DiskPaths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sys/resource.h>

namespace vorna::DiskUsage {
namespace {

constexpr std::int64_t checkpointEntries = 5000;
constexpr rlim_t mostDescriptors = 1 << 20;
// With several workers, each adds its entries to the walk's count in batches of this many; one worker adds each,
// so its checkpoints fall exactly on the multiples.
constexpr std::int64_t batchedEntries = 64;
// Entries are examined in chunks of this size, so the chunks of one huge folder spread over the workers.
constexpr std::size_t chunkEntries = 4096;
// How many entries a worker takes from its own folder at once; what it has not taken, others may steal.
constexpr std::size_t claimEntries = 256;
constexpr std::uint8_t chunkWaiting = 0;
constexpr std::uint8_t chunkExamining = 1;
constexpr std::uint8_t chunkExamined = 2;
constexpr std::size_t keptBigFiles = 60;
constexpr std::size_t bigFilesBeforeCut = 120;
constexpr std::int64_t keptChildBytes = 1'048'576;
constexpr std::size_t keptChildren = 300;
constexpr std::size_t notKept = std::numeric_limits<std::size_t>::max();
// A folder closed early is reached through its path below the nearest folder held open; past this length the
// folder keeps its descriptor instead, so the path stays well under PATH_MAX.
constexpr std::size_t longestRelative = 1024;
// Past the descriptor budget, more descriptors are held only by roots and by folders whose path below the nearest
// open ancestor would grow too long; and while the process itself is out of descriptors, an open waits.
constexpr auto starvedPause = std::chrono::milliseconds(1);
constexpr int starvedTriesPerStopCheck = 50;
// An idle worker yields this many times between looks for work, then sleeps until some is pushed.
constexpr int idleYields = 16;

/// A folder met by the walk. The counters hold the files directly in it; sub-folders add theirs when closing.
struct Folder {
    Folder* parent = nullptr;
    std::uint32_t index = 0;  ///< entry index in the parent's listing; the root's index for a root
    std::uint32_t depth = 0;
    std::uint64_t device = 0;  ///< the root's device
    std::string path;
    std::optional<Lock> lock;
    bool gone = false;
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> files{0};
    std::atomic<std::int64_t> recent{0};
    std::size_t slot = 0;
    std::size_t keptAt = notKept;  ///< its place among the folders that get a node, once the walk closes
};

/// The place of an entry in the sequential pre-order walk: the root's index, then entry indexes down to it.
std::vector<std::uint32_t> position(const Folder* folder, std::uint32_t index) {
    std::vector<std::uint32_t> chain{index};
    for (; folder != nullptr; folder = folder->parent) chain.push_back(folder->index);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

bool earlier(const Folder* a, std::uint32_t aIndex, const Folder* b, std::uint32_t bIndex) {
    return position(a, aIndex) < position(b, bIndex);
}

/// A root is named by its path, a folder below it and any folder not measured by its last component.
std::string nameOf(const Folder& folder) {
    if (folder.parent == nullptr && !folder.lock) return folder.path;
    return std::string(Paths::lastComponent(folder.path));
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

/// A listed folder shared by the ranges of its entries that the workers walk.
struct OpenFolder {
    OpenFolder(DirectorySource* from, std::atomic<int>* heldCount, Folder* listed, Listing listing)
        : source(from), held(heldCount), folder(listed), handle(listing.handle), entries(std::move(listing.entries)),
          examined(std::make_unique<std::atomic<std::uint8_t>[]>((entries.size() + chunkEntries - 1) / chunkEntries)) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() {
        if (folder != nullptr && handleUsers.load() > 0) letGo();
    }

    /// One range no longer needs the descriptor; the last one closes it, so a deep chain of folders holds only
    /// the descriptors of folders that still have sub-folders to open.
    void release() {
        if (folder != nullptr && handleUsers.fetch_sub(1) == 1) letGo();
    }

    /// Closes the folder's own descriptor now, its entries examined: its sub-folders are opened through
    /// `relative` below `nearest`, the nearest ancestor still open, which stays open until they are.
    void closeEarly(std::shared_ptr<OpenFolder> nearest, std::string relative) {
        nearest->handleUsers.fetch_add(1);
        source->close(handle);
        held->fetch_sub(1);
        handle = nearest->handle;
        prefix = std::move(relative);
        anchor = std::move(nearest);
    }

    DirectorySource* source;
    std::atomic<int>* held;  ///< the walk's open descriptors
    Folder* folder;  ///< none for the list of roots
    std::uint64_t handle;  ///< its own descriptor, or the anchor's once closed early
    std::shared_ptr<OpenFolder> anchor;  ///< set once closed early
    std::string prefix;  ///< the path from the anchor to here, ending in "/"; empty while it holds its own
    std::vector<Entry> entries;
    /// Per chunk: `chunkWaiting`, `chunkExamining` or `chunkExamined`. Not std::call_once, whose glibc form
    /// makes a futex call at every end, one system call per folder.
    std::unique_ptr<std::atomic<std::uint8_t>[]> examined;
    std::atomic<int> ranges{1};  ///< ranges not yet finished; the last one ends the folder's visit
    std::atomic<int> handleUsers{1};  ///< ranges with entries still to walk, and folders anchored here

private:
    void letGo() {
        if (anchor) {
            anchor->release();
        } else {
            source->close(handle);
            held->fetch_sub(1);
        }
    }
};

struct Frame {
    std::shared_ptr<OpenFolder> open;
    std::size_t next = 0;
    std::size_t end = 0;
    bool holdsHandle = true;
};

struct Candidate {
    const Folder* folder = nullptr;
    std::uint32_t index = 0;
    std::int64_t bytes = 0;
    std::int64_t modified = 0;
    std::string path;
};

bool ranksBefore(const Candidate& a, const Candidate& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return earlier(a.folder, a.index, b.folder, b.index);
}

void cutBigFiles(std::vector<Candidate>& files) {
    std::sort(files.begin(), files.end(), ranksBefore);
    if (files.size() > keptBigFiles) files.resize(keptBigFiles);
}

/// A file with several links, at its earliest place met so far.
struct Occurrence {
    Folder* folder = nullptr;
    std::uint32_t index = 0;
    std::int64_t bytes = 0;
    bool recent = false;
    std::optional<Candidate> big;
};

struct InodeKey {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const InodeKey&) const = default;
};

struct InodeHash {
    std::size_t operator()(const InodeKey& key) const {
        return std::hash<std::uint64_t>{}(key.inode) ^ (std::hash<std::uint64_t>{}(key.device) * 0x9E3779B97F4A7C15ULL);
    }
};

struct LinkShard {
    std::mutex mutex;
    std::unordered_map<InodeKey, Occurrence, InodeHash> seen;
};

struct Sums {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::int64_t recent = 0;
};

// Each on cache lines of its own: a worker writes its counters for every file.
struct alignas(64) Worker {
    std::mutex mutex;
    std::vector<Frame> frames;  ///< guarded by `mutex`; thieves shorten the unclaimed ranges
    /// Whether `frames` may hold unclaimed entries: set under `mutex` when a frame is pushed, cleared by a thief
    /// that found none. Idle workers read it before taking the lock, so they never crowd a busy worker's mutex.
    std::atomic<bool> stealable{false};
    std::deque<Folder> folders;  ///< written by the worker alone while walking
    std::vector<Candidate> bigFiles;
    std::int64_t pending = 0;  ///< entries counted here and not yet added to the walk's count
    alignas(64) std::atomic<std::int64_t> bytes{0};  ///< counted so far, for the progress
    std::atomic<std::int64_t> files{0};
};

class Walker {
public:
    Walker(const std::vector<std::string>& roots, const WalkSettings& settings)
        : settings_(settings), workers_(std::clamp(settings.workers, 1U, mostWalkWorkers)) {
        Listing rootList;
        for (const auto& root : roots) {
            auto entry = settings.source->examineRoot(root);
            entry.name = root;
            rootList.entries.push_back(std::move(entry));
        }
        rootCount_ = roots.size();
        auto open = std::make_shared<OpenFolder>(settings.source, &held_, nullptr, std::move(rootList));
        for (std::size_t chunk = 0; chunk * chunkEntries < open->entries.size(); ++chunk)
            open->examined[chunk] = chunkExamined;
        const auto size = open->entries.size();
        workers_[0].frames.push_back({std::move(open), 0, size});
        workers_[0].stealable = true;
    }

    Walk run() {
        busy_ = 1;
        {
            std::vector<std::jthread> threads;
            startWorkers(threads);
            work(0);
        }
        for (auto& worker : workers_) worker.frames.clear();
        settleLinks();
        return close();
    }

private:
    /// Starts a thread for every worker but the first, as many as the system grants: a thread that cannot start
    /// (no memory for its stack, no process id left) leaves the walk with the workers started so far, never
    /// waiting for one that does not exist. The started ones wait until the count is settled, since they look at
    /// every worker when they steal.
    void startWorkers(std::vector<std::jthread>& threads) {
        std::size_t started = 1;
        try {
            threads.reserve(workers_.size() - 1);
            for (; started < workers_.size() && !settings_.progress->cancelled(); ++started) {
                threads.emplace_back([this, self = started] {
                    settled_.wait(false);
                    work(self);
                });
            }
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        while (workers_.size() > started) workers_.pop_back();
        batchEntries_ = workers_.size() == 1 ? 1 : batchedEntries;
        const auto budget = settings_.descriptorBudget != 0 ? settings_.descriptorBudget : descriptorBudget();
        keepLimit_ = static_cast<int>(std::max<std::int64_t>(0, static_cast<std::int64_t>(budget) -
                                                                     static_cast<std::int64_t>(workers_.size())));
        settled_.store(true);
        settled_.notify_all();
    }

    void work(std::size_t self) {
        walkFrames(self);
        flushIdle(workers_[self]);
    }

    void walkFrames(std::size_t self) {
        auto& me = workers_[self];
        bool active = self == 0;
        int idle = 0;
        while (!stopped_.load(std::memory_order_relaxed)) {
            std::shared_ptr<OpenFolder> open;
            std::size_t from = 0;
            {
                std::unique_lock lock(me.mutex);
                if (me.frames.empty()) {
                    lock.unlock();
                    flushIdle(me);
                    if (active) {
                        active = false;
                        if (busy_.fetch_sub(1) == 1) wakeAll();
                    }
                    if (steal(self, false)) {
                        active = true;
                        idle = 0;
                        continue;
                    }
                    if (busy_.load() == 0) return;
                    if (++idle < idleYields) {
                        std::this_thread::yield();
                    } else if (sleepUntilWork(self)) {
                        active = true;
                        idle = 0;
                    }
                    continue;
                }
                auto& top = me.frames.back();
                if (top.next >= top.end) {
                    open = std::move(top.open);
                    const bool holdsHandle = top.holdsHandle;
                    me.frames.pop_back();
                    lock.unlock();
                    if (holdsHandle) open->release();
                    finishRange(me, *open);
                    continue;
                }
                open = top.open;
                from = top.next;
            }
            const auto chunk = from / chunkEntries;
            examineChunk(*open, chunk);
            std::size_t to = from;
            std::size_t claimed = 0;
            {
                std::lock_guard lock(me.mutex);
                claimed = me.frames.size() - 1;
                auto& top = me.frames.back();
                const auto limit = std::min({top.end, (chunk + 1) * chunkEntries, from + claimEntries});
                while (to < limit) {
                    const bool folder = open->entries[to].kind == EntryKind::folder;
                    ++to;
                    if (folder) break;
                }
                top.next = to;
            }
            walkEntries(me, open, from, to);
            bool exhausted = false;
            {
                std::lock_guard lock(me.mutex);
                auto& frame = me.frames[claimed];
                exhausted = frame.holdsHandle && frame.next >= frame.end;
                if (exhausted) frame.holdsHandle = false;
            }
            if (exhausted) open->release();
        }
    }

    /// An idle worker blocks until another pushes work or the walk ends, so idle workers take no processor time
    /// from busy ones on a loaded machine. True when it took work on the way.
    bool sleepUntilWork(std::size_t self) {
        sleepers_.fetch_add(1);
        const auto seen = workEpoch_.load();
        // Looked at under every worker's lock after announcing the sleep: work pushed since is either found here
        // or followed by a change of the epoch.
        const bool took = steal(self, true);
        if (!took && busy_.load() != 0 && !stopped_.load()) workEpoch_.wait(seen);
        sleepers_.fetch_sub(1);
        return took;
    }

    /// Tells sleeping workers that there is work to take.
    void wakeOne() {
        if (sleepers_.load() == 0) return;
        workEpoch_.fetch_add(1);
        workEpoch_.notify_one();
    }

    void wakeAll() {
        workEpoch_.fetch_add(1);
        workEpoch_.notify_all();
    }

    /// Takes the later half of the oldest unclaimed range of another worker. A quick look passes by workers that
    /// say they have nothing or whose lock is taken; a thorough one takes every lock.
    bool steal(std::size_t self, bool thorough) {
        for (std::size_t step = 1; step < workers_.size(); ++step) {
            auto& victim = workers_[(self + step) % workers_.size()];
            if (!thorough && !victim.stealable.load(std::memory_order_relaxed)) continue;
            std::unique_lock lock(victim.mutex, std::defer_lock);
            if (thorough) lock.lock();
            else if (!lock.try_lock()) continue;
            for (auto& frame : victim.frames) {
                if (frame.next >= frame.end) continue;
                const auto middle = frame.next + (frame.end - frame.next) / 2;
                Frame taken{frame.open, middle, frame.end};
                frame.end = middle;
                taken.open->ranges.fetch_add(1);
                taken.open->handleUsers.fetch_add(1);
                busy_.fetch_add(1);
                lock.unlock();
                {
                    std::lock_guard mine(workers_[self].mutex);
                    workers_[self].frames.push_back(std::move(taken));
                    workers_[self].stealable.store(true, std::memory_order_relaxed);
                }
                wakeOne();
                return true;
            }
            victim.stealable.store(false, std::memory_order_relaxed);
        }
        return false;
    }

    void finishRange(Worker& me, OpenFolder& open) {
        if (open.ranges.fetch_sub(1) == 1 && open.folder != nullptr) tick(me, open.folder->path);
    }

    void walkEntries(Worker& me, const std::shared_ptr<OpenFolder>& open, std::size_t from, std::size_t to) {
        Folder* folder = open->folder;
        Sums sums;
        for (auto index = from; index < to; ++index) {
            auto& entry = open->entries[index];
            if (!tick(me, folder != nullptr ? folder->path : entry.name)) break;
            if (!entry.examined) continue;
            const auto at = static_cast<std::uint32_t>(index);
            if (entry.kind == EntryKind::folder) {
                visitFolder(me, open, at, entry);
            } else {
                countFile(me, folder, at, entry, sums);
            }
        }
        if (folder != nullptr) {
            folder->bytes.fetch_add(sums.bytes, std::memory_order_relaxed);
            folder->files.fetch_add(sums.files, std::memory_order_relaxed);
            folder->recent.fetch_add(sums.recent, std::memory_order_relaxed);
        }
    }

    void countFile(Worker& me, Folder* folder, std::uint32_t index, const Entry& entry, Sums& sums) {
        const auto bytes = entry.blocks * 512;
        const auto newest = entry.hasBirth ? std::max(entry.modified, entry.born) : entry.modified;
        const bool recent = static_cast<double>(newest) >= settings_.recentCutoff;
        std::optional<Candidate> big;
        if (entry.kind == EntryKind::file && bytes >= bigFileBytes) {
            big = Candidate{folder, index, bytes, entry.modified,
                            folder != nullptr ? joined(folder->path, entry.name) : entry.name};
        }
        if (entry.links >= 2) {
            auto& shard = links_[InodeHash{}({entry.device, entry.inode}) % links_.size()];
            std::lock_guard lock(shard.mutex);
            auto [found, inserted] =
                shard.seen.try_emplace({entry.device, entry.inode}, Occurrence{folder, index, bytes, recent, big});
            if (inserted) {
                addProgress(me, bytes);
            } else if (earlier(folder, index, found->second.folder, found->second.index)) {
                found->second = {folder, index, bytes, recent, std::move(big)};
            }
            return;
        }
        addProgress(me, bytes);
        sums.bytes += bytes;
        sums.files += 1;
        if (recent) sums.recent += bytes;
        if (big) keepBigFile(me.bigFiles, std::move(*big));
    }

    static void addProgress(Worker& me, std::int64_t bytes) {
        me.bytes.store(me.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
        me.files.store(me.files.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    static void keepBigFile(std::vector<Candidate>& files, Candidate file) {
        files.push_back(std::move(file));
        if (files.size() > bigFilesBeforeCut) cutBigFiles(files);
    }

    void visitFolder(Worker& me, const std::shared_ptr<OpenFolder>& parentOpen, std::uint32_t index, const Entry& entry) {
        if (stopped_.load(std::memory_order_relaxed)) return;
        Folder* parent = parentOpen->folder;
        auto& folder = me.folders.emplace_back();
        folder.parent = parent;
        folder.index = index;
        folder.depth = parent != nullptr ? parent->depth + 1 : 0;
        folder.device = parent != nullptr ? parent->device : entry.device;
        folder.path = parent != nullptr ? joined(parent->path, entry.name) : entry.name;
        if (isLocked(folder.path, settings_.home, settings_.access, settings_.userDirs)) {
            folder.lock = Lock::privacy;
            tick(me, folder.path);
            return;
        }
        if (!entry.deviceAtOpen && entry.device != folder.device) {
            tick(me, folder.path);
            return;
        }
        auto listing = openFolder(parentOpen, entry);
        if (listing.error != 0) {
            // Swapped for a link or a mount, or gone; or never opened because the walk stopped while waiting.
            if (listing.error == ENOENT || listing.error == ENOTDIR || listing.error == ELOOP ||
                listing.error == EXDEV || starved(listing.error)) {
                folder.gone = true;
            } else {
                folder.lock = Lock::noAccess;
            }
            tick(me, folder.path);
            return;
        }
        const auto size = listing.entries.size();
        const int holding = held_.fetch_add(1, std::memory_order_relaxed);
        auto open = std::make_shared<OpenFolder>(settings_.source, &held_, &folder, std::move(listing));
        if (parent != nullptr && holding >= keepLimit_.load(std::memory_order_relaxed)) {
            auto relative = parentOpen->prefix + entry.name;
            if (relative.size() < longestRelative) {
                for (std::size_t chunk = 0; chunk * chunkEntries < size; ++chunk) examineChunk(*open, chunk);
                open->closeEarly(parentOpen->anchor ? parentOpen->anchor : parentOpen, std::move(relative) + "/");
            }
        }
        {
            std::lock_guard lock(me.mutex);
            me.frames.push_back({std::move(open), 0, size});
            if (size > 0 && !me.stealable.load(std::memory_order_relaxed)) me.stealable.store(true, std::memory_order_relaxed);
        }
        if (size > 1) wakeOne();
    }

    static bool starved(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

    void examineChunk(OpenFolder& open, std::size_t chunk) {
        auto& state = open.examined[chunk];
        auto seen = state.load(std::memory_order_acquire);
        if (seen == chunkExamined) return;
        if (seen == chunkWaiting && state.compare_exchange_strong(seen, chunkExamining, std::memory_order_acquire)) {
            // In slices, so a stop is seen soon; entries left unexamined by a stop count nothing.
            const auto end = std::min(open.entries.size(), (chunk + 1) * chunkEntries);
            for (auto begin = chunk * chunkEntries; begin < end && !stopped_.load(std::memory_order_relaxed);
                 begin += claimEntries) {
                const auto count = std::min(claimEntries, end - begin);
                settings_.source->examine(open.handle, std::span(open.entries).subspan(begin, count));
            }
            state.store(chunkExamined, std::memory_order_release);
            state.notify_all();
            return;
        }
        // Another worker examines it.
        while ((seen = state.load(std::memory_order_acquire)) != chunkExamined) state.wait(seen, std::memory_order_acquire);
    }

    /// Out of descriptors or memory, the open waits for other workers to free some: the walk keeps no more
    /// descriptors than it holds now, and closes them as their sub-folders are opened. It never turns the folder
    /// into one that was not allowed; only a stop (cancelled, or past the deadline) ends the wait.
    Listing openFolder(const std::shared_ptr<OpenFolder>& parent, const Entry& entry) {
        for (int attempt = 1;; ++attempt) {
            auto listing = parent->folder != nullptr ? settings_.source->open(parent->handle, parent->prefix + entry.name)
                                                     : settings_.source->openRoot(entry.name);
            if (!starved(listing.error)) return listing;
            const int held = held_.load();
            if (held < keepLimit_.load()) keepLimit_.store(held);
            if (attempt % starvedTriesPerStopCheck == 0 && stopAsked()) return listing;
            std::this_thread::sleep_for(starvedPause);
        }
    }

    bool stopAsked() {
        if (settings_.progress->cancelled() || (settings_.pastDeadline && settings_.pastDeadline())) {
            stopped_.store(true);
            wakeAll();
        }
        return stopped_.load();
    }

    /// Counts one entry as a pre-order walk returns it; the worker that carries the count past a multiple of
    /// 5,000 publishes the progress and asks whether to stop. False once the walk has stopped. Several workers add
    /// their entries in batches, so they do not all write one counter for every entry.
    bool tick(Worker& me, const std::string& path) {
        if (++me.pending >= batchEntries_) flush(me, path);
        return !stopped_.load(std::memory_order_relaxed);
    }

    /// Adds what an idle worker counted; a checkpoint it reaches names the folder the progress last named.
    void flushIdle(Worker& me) {
        if (me.pending > 0) flush(me, settings_.progress->path());
    }

    void flush(Worker& me, const std::string& path) {
        if (me.pending == 0) return;
        const auto before = counted_.fetch_add(me.pending, std::memory_order_relaxed);
        const auto after = before + me.pending;
        me.pending = 0;
        if (after / checkpointEntries != before / checkpointEntries) checkpoint(path);
    }

    void checkpoint(const std::string& path) {
        std::int64_t bytes = 0;
        std::int64_t files = 0;
        for (auto& worker : workers_) {
            bytes += worker.bytes.load(std::memory_order_relaxed);
            files += worker.files.load(std::memory_order_relaxed);
        }
        settings_.progress->publish(bytes, files, path);
        stopAsked();
    }

    /// Each file with several links counts once, at its earliest place in the walk.
    void settleLinks() {
        for (auto& shard : links_) {
            for (auto& [key, occurrence] : shard.seen) {
                if (occurrence.folder != nullptr) {
                    occurrence.folder->bytes.fetch_add(occurrence.bytes, std::memory_order_relaxed);
                    occurrence.folder->files.fetch_add(1, std::memory_order_relaxed);
                    if (occurrence.recent) occurrence.folder->recent.fetch_add(occurrence.bytes, std::memory_order_relaxed);
                }
                if (occurrence.big) keepBigFile(workers_[0].bigFiles, std::move(*occurrence.big));
            }
        }
    }

    Walk close() {
        Walk walk;
        walk.roots.resize(rootCount_);
        walk.stopped = stopped_.load();
        walk.entries = counted_.load();

        std::vector<Folder*> folders;
        std::vector<Candidate> bigFiles;
        for (auto& worker : workers_) {
            for (auto& folder : worker.folders) {
                folder.slot = folders.size();
                folders.push_back(&folder);
            }
            for (auto& file : worker.bigFiles) keepBigFile(bigFiles, std::move(file));
        }
        cutBigFiles(bigFiles);
        for (auto& file : bigFiles) {
            const auto modified = Date::fromSince1970(static_cast<double>(file.modified));
            walk.bigFiles.push_back({std::move(file.path), file.bytes, modified});
        }

        // Deepest first, so every folder has its sub-folders' totals before its own are added to its parent.
        std::vector<std::size_t> order(folders.size());
        {
            std::vector<std::size_t> start;
            for (const auto* folder : folders) {
                if (folder->depth >= start.size()) start.resize(folder->depth + 1);
                ++start[folder->depth];
            }
            std::size_t at = 0;
            for (auto depth = start.size(); depth-- > 0;) at += std::exchange(start[depth], at);
            for (const auto* folder : folders) order[start[folder->depth]++] = folder->slot;
        }
        // Each folder's counters become its whole tree's: the walk is over, so no worker adds to them any more.
        for (const auto slot : order) {
            const auto& folder = *folders[slot];
            if (folder.gone || folder.parent == nullptr) continue;
            auto& parent = *folder.parent;
            parent.bytes.fetch_add(folder.bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
            parent.files.fetch_add(folder.files.load(std::memory_order_relaxed), std::memory_order_relaxed);
            parent.recent.fetch_add(folder.recent.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }

        // Nodes only for the folders a view keeps: roots, and folders of at least 1 MiB or locked. A stopped walk
        // of a large tree closes in milliseconds, not in one node for every folder met.
        std::vector<Folder*> kept;
        for (auto* folder : folders) {
            if (folder->gone || !(folder->parent == nullptr || folder->lock || folder->bytes.load() >= keptChildBytes))
                continue;
            folder->keptAt = kept.size();
            kept.push_back(folder);
        }
        std::vector<std::vector<std::size_t>> children(kept.size());
        for (std::size_t at = 0; at < kept.size(); ++at) {
            const auto* parent = kept[at]->parent;
            if (parent != nullptr && parent->keptAt != notKept) children[parent->keptAt].push_back(at);
        }
        std::vector<std::optional<Node>> nodes(kept.size());
        for (const auto slot : order) {
            const auto& folder = *folders[slot];
            if (folder.keptAt == notKept) continue;
            Node node{nameOf(folder), folder.path, folder.bytes.load(), folder.files.load(), {}, folder.lock, true,
                      folder.recent.load()};
            if (!folder.lock) closeFolder(node, children[folder.keptAt], kept, nodes);
            if (folder.parent == nullptr && !folder.lock) walk.roots[folder.index] = std::move(node);
            else nodes[folder.keptAt] = std::move(node);
        }

        std::vector<const Folder*> skipped;
        for (const auto* folder : folders)
            if (folder->lock) skipped.push_back(folder);
        std::sort(skipped.begin(), skipped.end(), [](const Folder* a, const Folder* b) {
            return earlier(a->parent, a->index, b->parent, b->index);
        });
        for (const auto* folder : skipped)
            walk.skipped.push_back({nameOf(*folder), folder->path, 0, 0, {}, folder->lock, true, 0});
        return walk;
    }

    /// Keeps the children a view shows (`children`: at least 1 MiB or locked), largest first (equal sizes in walk
    /// order), at most 300.
    static void closeFolder(Node& node, std::vector<std::size_t>& children, const std::vector<Folder*>& kept,
                            std::vector<std::optional<Node>>& nodes) {
        std::sort(children.begin(), children.end(),
                  [&](std::size_t a, std::size_t b) { return kept[a]->index < kept[b]->index; });
        for (const auto child : children) node.children.push_back(std::move(*nodes[child]));
        std::stable_sort(node.children.begin(), node.children.end(),
                         [](const Node& a, const Node& b) { return a.bytes > b.bytes; });
        if (node.children.size() > keptChildren) node.children.resize(keptChildren);
    }

    const WalkSettings& settings_;
    std::deque<Worker> workers_;
    std::array<LinkShard, 64> links_;
    std::size_t rootCount_ = 0;
    std::atomic<std::int64_t> counted_{0};
    std::int64_t batchEntries_ = 1;  ///< entries a worker counts before adding them to `counted_`
    std::atomic<int> busy_{0};
    std::atomic<int> sleepers_{0};  ///< idle workers blocked on `workEpoch_`
    std::atomic<std::uint32_t> workEpoch_{0};  ///< changes when work is pushed while some sleep, and at the end
    std::atomic<int> held_{0};  ///< descriptors of folders held open
    /// Past this many held descriptors a new folder's is closed once its entries are examined: the budget less
    /// one open in progress per worker.
    std::atomic<int> keepLimit_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> settled_{false};  ///< the started workers are known; set once, before any of them walks
};

}  // namespace

std::size_t descriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return static_cast<std::size_t>(std::min(limit.rlim_cur, mostDescriptors) / 2);
}

Walk walk(const std::vector<std::string>& roots, const WalkSettings& settings) {
    return Walker(roots, settings).run();
}

}  // namespace vorna::DiskUsage
