// quindle-scan-floor PATH MODE THREADS [DEPTH]: the fastest walk of PATH this machine allows, with no tree, for
// bench/scan.sh to set beside a cold scan. Not shipped.
// MODE: none (getdents64 alone), statx (a statx loop per thread, each folder's names in inode order), fstatat
// (the same through fstatat), ring (a folder's statx through the thread's io_uring, DEPTH in flight).
// THREADS workers share one first-in-first-out queue of folders, as a walk does. SPLIT=N (statx and fstatat):
// a folder of more than N names is stated in slices of N by whichever workers are free. Prints one JSON line.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Mode { none, statx, fstatat, ring };

constexpr unsigned WANTED = STATX_BASIC_STATS | STATX_BTIME;
constexpr int FLAGS = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

struct LinuxDirent {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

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

void walk(int root, Folders& folders, Mode mode, unsigned depth, std::size_t split, Totals& totals) {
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
        std::fprintf(stderr, "usage: quindle-scan-floor PATH none|statx|fstatat|ring THREADS [DEPTH]\n");
        return 2;
    }
    const std::string_view name(argv[2]);
    Mode mode;
    if (name == "none") mode = Mode::none;
    else if (name == "statx") mode = Mode::statx;
    else if (name == "fstatat") mode = Mode::fstatat;
    else if (name == "ring") mode = Mode::ring;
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
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&] { walk(root, folders, mode, depth, split, totals); });
    for (auto& w : workers) w.join();
    const auto wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"mode\":\"%s\",\"threads\":%u,\"depth\":%u,\"entries\":%llu,\"alloc\":%llu,\"failed\":%llu,"
                "\"split\":%zu,\"wallMs\":%.1f}\n",
                argv[2], threads, mode == Mode::ring ? depth : 0, totals.entries.load(), totals.blocks.load() * 512,
                totals.failed.load(), split, wall_ms);
    return totals.failed.load() == 0 ? 0 : 1;
}
