// quindle-scan-floor PATH MODE THREADS [DEPTH]: the fastest walk of PATH this machine allows, with no tree, for
// bench/scan.sh to set beside a cold scan. Not shipped.
// MODE: none (getdents64 alone), statx (a statx loop per thread, each folder's names in inode order), fstatat
// (the same through fstatat), ring (a folder's statx through the thread's io_uring, DEPTH in flight), tree (the
// statx loop, each folder's answers handed to one collector thread that appends every entry to columns of about
// the scanner's tree's bytes a node: what a walk that keeps a tree must pay at least).
// THREADS workers share one first-in-first-out queue of folders, as a walk does. SPLIT=N (statx and fstatat):
// a folder of more than N names is stated in slices of N by whichever workers are free. Prints one JSON line.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Mode { none, statx, fstatat, ring, tree };

constexpr unsigned WANTED = STATX_BASIC_STATS | STATX_BTIME;
constexpr int FLAGS = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

struct LinuxDirent {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

constexpr unsigned long long NO_FOLDER = ~0ULL;

struct Entry {
    unsigned long long ino;
    unsigned char type;
    std::string name;
};

// A folder listed already, whose names are stated in slices; the last slice done closes it.
struct Listed {
    int fd;
    std::string path;
    std::vector<Entry> entries;
    ~Listed() { ::close(fd); }
};

// A folder to list (by its path relative to the root), or a slice of a listed one to state.
struct Task {
    std::string path;
    std::shared_ptr<Listed> listed;
    std::size_t begin = 0, end = 0;
    // The tree walk: the number of the folder that listed this one, and this one's place in that listing.
    unsigned long long parent = NO_FOLDER;
    std::uint32_t position = 0;
};

// The tasks, and how many are queued or in hand; the walk ends when none are.
class Folders {
public:
    void push(Task task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            ++open_;
        }
        ready_.notify_one();
    }
    bool pop(Task& task) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || open_ == 0; });
        if (queue_.empty()) return false;
        task = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--open_ == 0) ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    long open_ = 0;
};

struct Totals {
    std::atomic<unsigned long long> entries{0}, blocks{0}, failed{0};
};

void list(int fd, std::vector<Entry>& out, std::vector<char>& buffer) {
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent*>(buffer.data() + at);
            at += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name != "." && name != "..") out.push_back({d->d_ino, d->d_type, std::string(name)});
        }
    }
}

// One folder's statx through the ring, `depth` at a time; the blocks of those answered.
unsigned long long ring_stat(io_uring& ring, unsigned depth, int fd, const std::vector<Entry>& entries,
                             std::vector<struct statx>& answers, unsigned long long& failed) {
    answers.resize(entries.size());
    unsigned long long blocks = 0;
    std::size_t sent = 0, got = 0;
    while (got < entries.size()) {
        while (sent < entries.size() && sent - got < depth) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            if (sqe == nullptr) break;
            io_uring_prep_statx(sqe, fd, entries[sent].name.c_str(), FLAGS, WANTED, &answers[sent]);
            io_uring_sqe_set_data64(sqe, sent);
            ++sent;
        }
        if (io_uring_submit_and_wait(&ring, 1) < 0) {
            failed += entries.size() - got;
            return blocks;
        }
        unsigned head, seen = 0;
        io_uring_cqe* cqe;
        io_uring_for_each_cqe(&ring, head, cqe) {
            ++seen;
            if (cqe->res == 0) blocks += answers[io_uring_cqe_get_data64(cqe)].stx_blocks;
            else ++failed;
        }
        io_uring_cq_advance(&ring, seen);
        got += seen;
    }
    return blocks;
}

struct Stated {
    unsigned long long blocks = 0, failed = 0;
};

// States entries [begin, end) of a folder by the loop `mode` names and queues the folders among them.
void stat_slice(Mode mode, int fd, const std::string& path, const std::vector<Entry>& entries, std::size_t begin,
                std::size_t end, Folders& folders, Stated& out) {
    for (std::size_t i = begin; i < end; ++i) {
        const auto& e = entries[i];
        if (mode == Mode::statx) {
            struct statx st;
            if (::statx(fd, e.name.c_str(), FLAGS, WANTED, &st) == 0) out.blocks += st.stx_blocks;
            else ++out.failed;
        } else if (mode == Mode::fstatat) {
            struct stat st;
            if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) out.blocks += st.st_blocks;
            else ++out.failed;
        }
        if (e.type == DT_DIR) folders.push({path + "/" + e.name, nullptr});
    }
}

// One folder's statx answers in listing order, on their way to the tree's collector.
struct Found {
    unsigned long long folder, parent;  // folder numbers; the root's parent is NO_FOLDER
    std::uint32_t position;             // the folder's place in its parent's listing
    struct Answer {
        std::uint64_t alloc, logical;
        std::uint32_t mtime, btime, name_offset, name_len;
        std::uint8_t type;
    };
    std::vector<Answer> answers;
    std::string names;
};

// A column reserved up front for the most nodes a walk may meet, so it never moves; only the pages written are
// backed, as in the scanner's tree, which grows its columns by remapping.
template <class T>
class Column {
public:
    explicit Column(std::size_t most) : most_(most) {
        void* p = ::mmap(nullptr, most * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED) {
            std::fprintf(stderr, "scan floor: cannot map a column\n");
            std::exit(1);
        }
        ::madvise(p, most * sizeof(T), MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() { ::munmap(data_, most_ * sizeof(T)); }

    void push_back(T v) {
        if (size_ == most_) {
            std::fprintf(stderr, "scan floor: more nodes than the columns hold\n");
            std::exit(1);
        }
        data_[size_++] = v;
    }
    void append(const char* from, std::size_t n) {
        if (most_ - size_ < n) {
            std::fprintf(stderr, "scan floor: more name bytes than the column holds\n");
            std::exit(1);
        }
        std::memcpy(data_ + size_, from, n);
        size_ += n;
    }
    T& operator[](std::size_t i) { return data_[i]; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t most_;
};

constexpr std::size_t MOST_NODES = std::size_t{1} << 27;
constexpr std::size_t MOST_NAME_BYTES = std::size_t{1} << 32;

// The columns the scanner's tree keeps a node, 63 bytes of them, and its names. One thread appends, fed the
// workers' folders through one queue; a folder always comes before its subfolders, since a worker hands it over
// before it queues them.
class TreeFloor {
public:
    TreeFloor()
        : parent_(MOST_NODES), first_child_(MOST_NODES), child_count_(MOST_NODES), name_offset_(MOST_NODES + 1),
          alloc_(MOST_NODES), logical_(MOST_NODES), compressed_(MOST_NODES), mtime_(MOST_NODES), ctime_(MOST_NODES),
          files_(MOST_NODES), dirs_(MOST_NODES), kind_(MOST_NODES), category_(MOST_NODES), flags_(MOST_NODES),
          children_(MOST_NODES), names_(MOST_NAME_BYTES) {
        name_offset_.push_back(0);
        push(NO_NODE, {0, 0, 0, 0, 0, 0, DT_DIR}, "");  // the root
    }

    unsigned long long number() { return next_folder_.fetch_add(1, std::memory_order_relaxed); }

    void hand(Found found) {
        bool wake;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(found));
            wake = waiting_;
        }
        if (wake) ready_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
    }

    // Takes the queue whole each time, so a busy walk costs one lock per take rather than per folder.
    void collect() {
        std::deque<Found> taken;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                waiting_ = true;
                ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
                waiting_ = false;
                if (queue_.empty()) return;
                taken.swap(queue_);
            }
            for (const auto& found : taken) place(found);
            taken.clear();
        }
    }

    [[nodiscard]] std::size_t nodes() const { return parent_.size(); }
    [[nodiscard]] std::uint64_t root_alloc() const { return alloc_sum_; }
    [[nodiscard]] std::size_t name_bytes() const { return names_.size(); }

private:
    static constexpr std::uint32_t NO_NODE = ~0U;

    std::uint32_t push(std::uint32_t parent, const Found::Answer& a, std::string_view name) {
        const auto id = static_cast<std::uint32_t>(parent_.size());
        names_.append(name.data(), name.size());
        name_offset_.push_back(static_cast<std::uint32_t>(names_.size()));
        parent_.push_back(parent);
        first_child_.push_back(NO_NODE);
        child_count_.push_back(0);
        alloc_.push_back(a.alloc);
        logical_.push_back(a.logical);
        compressed_.push_back(0);
        mtime_.push_back(a.mtime);
        ctime_.push_back(a.btime);
        files_.push_back(0);
        dirs_.push_back(0);
        kind_.push_back(a.type);
        category_.push_back(0);
        flags_.push_back(0);
        children_.push_back(id);
        return id;
    }

    void place(const Found& found) {
        const std::uint32_t id = found.parent == NO_FOLDER ? 0 : first_[found.parent] + found.position;
        const auto first = static_cast<std::uint32_t>(parent_.size());
        if (found.folder >= first_.size()) first_.resize(2 * found.folder + 1);
        first_[found.folder] = first;
        std::uint32_t files = 0, dirs = 0;
        for (const auto& a : found.answers) {
            push(id, a, std::string_view(found.names).substr(a.name_offset, a.name_len));
            alloc_sum_ += a.alloc;
            if (a.type == DT_DIR) ++dirs;
            else ++files;
        }
        first_child_[id] = first;
        child_count_[id] = static_cast<std::uint32_t>(found.answers.size());
        files_[id] = files;
        dirs_[id] = dirs;
    }

    Column<std::uint32_t> parent_, first_child_, child_count_, name_offset_;
    Column<std::uint64_t> alloc_, logical_, compressed_;
    Column<std::uint32_t> mtime_, ctime_, files_, dirs_;
    Column<std::uint8_t> kind_, category_, flags_;
    Column<std::uint32_t> children_;
    Column<char> names_;
    std::vector<std::uint32_t> first_;  // first node of each folder's children, by folder number
    std::uint64_t alloc_sum_ = 0;

    std::atomic<unsigned long long> next_folder_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Found> queue_;
    bool waiting_ = false;
    bool closed_ = false;
};

// The tree walk's folder: states its entries, hands them to the collector, and only then queues its subfolders.
void stat_for_tree(int fd, const Task& task, const std::vector<Entry>& entries, TreeFloor& tree, Folders& folders,
                   Stated& out) {
    Found found{tree.number(), task.parent, task.position, {}, {}};
    found.answers.reserve(entries.size());
    for (const auto& e : entries) {
        struct statx st;
        Found::Answer a{0, 0, 0, 0, static_cast<std::uint32_t>(found.names.size()),
                        static_cast<std::uint32_t>(e.name.size()), e.type};
        if (::statx(fd, e.name.c_str(), FLAGS, WANTED, &st) == 0) {
            a.alloc = st.stx_blocks * 512;
            a.logical = st.stx_size;
            a.mtime = static_cast<std::uint32_t>(st.stx_mtime.tv_sec);
            a.btime = static_cast<std::uint32_t>(st.stx_btime.tv_sec);
            out.blocks += st.stx_blocks;
        } else {
            ++out.failed;
        }
        found.names += e.name;
        found.answers.push_back(a);
    }
    const auto folder = found.folder;
    tree.hand(std::move(found));
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].type == DT_DIR)
            folders.push({task.path + "/" + entries[i].name, nullptr, 0, 0, folder, static_cast<std::uint32_t>(i)});
}

void walk(int root, Folders& folders, Mode mode, unsigned depth, std::size_t split, TreeFloor* tree, Totals& totals) {
    std::vector<char> buffer(64 * 1024);
    std::vector<Entry> entries;
    std::vector<struct statx> answers;
    io_uring ring{};
    if (mode == Mode::ring && io_uring_queue_init(depth, &ring, 0) < 0) {
        std::fprintf(stderr, "scan floor: no io_uring here\n");
        std::exit(1);
    }
    Stated stated;
    unsigned long long seen = 0;
    Task task;
    while (folders.pop(task)) {
        if (task.listed) {
            stat_slice(mode, task.listed->fd, task.listed->path, task.listed->entries, task.begin, task.end, folders,
                       stated);
            task.listed.reset();
            folders.done();
            continue;
        }
        const int fd = ::openat(root, task.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ++stated.failed;
            folders.done();
            continue;
        }
        entries.clear();
        list(fd, entries, buffer);
        seen += entries.size();
        // Inode order walks the inode table forwards, as the scanner's readers do.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ino < b.ino; });
        if (mode == Mode::tree) {
            stat_for_tree(fd, task, entries, *tree, folders, stated);
            ::close(fd);
            folders.done();
            continue;
        }
        if (split > 0 && entries.size() > split && mode != Mode::ring) {
            auto listed = std::make_shared<Listed>(fd, task.path, std::move(entries));
            entries = {};
            for (std::size_t at = 0; at < listed->entries.size(); at += split)
                folders.push({{}, listed, at, std::min(listed->entries.size(), at + split)});
            folders.done();
            continue;
        }
        if (mode == Mode::ring) stated.blocks += ring_stat(ring, depth, fd, entries, answers, stated.failed);
        stat_slice(mode, fd, task.path, entries, 0, entries.size(), folders, stated);
        ::close(fd);
        folders.done();
    }
    if (mode == Mode::ring) io_uring_queue_exit(&ring);
    totals.entries += seen;
    totals.blocks += stated.blocks;
    totals.failed += stated.failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: quindle-scan-floor PATH none|statx|fstatat|ring|tree THREADS [DEPTH]\n");
        return 2;
    }
    const std::string_view name(argv[2]);
    Mode mode;
    if (name == "none") mode = Mode::none;
    else if (name == "statx") mode = Mode::statx;
    else if (name == "fstatat") mode = Mode::fstatat;
    else if (name == "ring") mode = Mode::ring;
    else if (name == "tree") mode = Mode::tree;
    else {
        std::fprintf(stderr, "scan floor: unknown mode %s\n", argv[2]);
        return 2;
    }
    const unsigned threads = std::max(1, std::atoi(argv[3]));
    const unsigned depth = argc > 4 ? std::max(1, std::atoi(argv[4])) : 32;
    const auto started = std::chrono::steady_clock::now();
    const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::fprintf(stderr, "scan floor: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    Folders folders;
    Totals totals;
    const char* split_text = std::getenv("SPLIT");
    const std::size_t split = split_text != nullptr ? std::strtoull(split_text, nullptr, 10) : 0;
    folders.push({".", nullptr});
    std::optional<TreeFloor> tree;
    std::thread collector;
    if (mode == Mode::tree) {
        tree.emplace();
        collector = std::thread([&] { tree->collect(); });
    }
    TreeFloor* const tree_floor = tree ? &*tree : nullptr;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&] { walk(root, folders, mode, depth, split, tree_floor, totals); });
    for (auto& w : workers) w.join();
    if (tree) {
        tree->close();
        collector.join();
    }
    const auto wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"mode\":\"%s\",\"threads\":%u,\"depth\":%u,\"entries\":%llu,\"alloc\":%llu,\"failed\":%llu,"
                "\"split\":%zu,\"nodes\":%zu,\"treeAlloc\":%llu,\"wallMs\":%.1f}\n",
                argv[2], threads, mode == Mode::ring ? depth : 0, totals.entries.load(), totals.blocks.load() * 512,
                totals.failed.load(), split, tree ? tree->nodes() : 0,
                tree ? static_cast<unsigned long long>(tree->root_alloc()) : 0ULL, wall_ms);
    return totals.failed.load() == 0 ? 0 : 1;
}
