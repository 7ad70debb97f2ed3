#include <vusk_core/dupes/digest.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vusk_core/platform/file_read.hpp>

#include "blake3_tree.h"

namespace vusk_core::dupes {

namespace {

constexpr std::size_t EDGE = 16'384;
constexpr std::size_t SEQUENTIAL_PIECE = 262'144;
constexpr std::size_t SHORT_PIECE = 65'536;
constexpr std::size_t COMPARE_BLOCK = 131'072;
constexpr std::size_t COMPARE_OPEN = 16;
// One subtree per positional read: 512 KiB, so the threads of a few large files hashed at once hold little memory.
constexpr std::size_t SUBTREE_CHUNKS = 512;
constexpr std::size_t SUBTREE_BYTES = SUBTREE_CHUNKS * BLAKE3_CHUNK_LEN;
constexpr unsigned MAX_HASH_THREADS = 8;

class Hasher {
public:
    Hasher() { blake3_hasher_init(&h_); }
    void update(const void* data, std::size_t len) { blake3_hasher_update(&h_, data, len); }
    [[nodiscard]] Digest finish() const {
        Digest d{};
        blake3_hasher_finalize(&h_, d.data(), d.size());
        return d;
    }
    blake3_hasher* raw() { return &h_; }

private:
    blake3_hasher h_;
};

// The read buffers of one thread, kept for its life: a search reads hundreds of thousands of files on a few
// threads, and a buffer freed per file would leave a copy of it in each thread's allocator arena.
std::span<std::uint8_t> thread_buffer(int which, std::size_t len) {
    thread_local std::array<std::vector<std::uint8_t>, 2> buffers;
    auto& buf = buffers[static_cast<std::size_t>(which)];
    if (buf.size() < len) buf.resize(len);
    return {buf.data(), len};
}

// Anonymous pages for the subtree reads, returned to the system when the file is done: the threads that use them
// live for one file only.
class Pages {
public:
    explicit Pages(std::size_t len) : len_(len) {
        void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages() { ::munmap(data_, len_); }
    [[nodiscard]] std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t len_ = 0;
};

// Reads exactly `len` bytes at `offset`, repeating reads a signal interrupted; false on an error or an early end.
bool pread_exact(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Fills `buf` from `offset` until full or the file ends; the count read, or none on an error. With
// `retry_interrupted` false a signal interruption is an error.
std::optional<std::size_t> pread_fill(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset,
                                      bool retry_interrupted) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR && retry_interrupted) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Reads from offset 0 to the end in pieces of `piece` bytes, feeding the hasher.
std::optional<Digest> hash_sequential(int fd, std::size_t piece, bool retry_interrupted) {
    Hasher hasher;
    const auto buf = thread_buffer(0, piece);
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR && retry_interrupted) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hasher.update(buf.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return hasher.finish();
}

// The whole subtrees of 512 KiB are hashed on a few threads from positional reads; the last piece (1 byte to 512 KiB,
// so the root stays with the hasher) is fed to the hasher after their chaining values. A short read anywhere
// means the file shrank: none, never a fault.
std::optional<Digest> hash_parallel(int fd, std::uint64_t length) {
    const std::uint64_t subtrees = (length - 1) / SUBTREE_BYTES;
    std::vector<std::array<std::uint8_t, BLAKE3_OUT_LEN>> cvs(subtrees);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](const Pages& buf) {
        std::uint8_t* scratch = buf.data() + SUBTREE_BYTES;
        for (;;) {
            const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= subtrees || failed.load(std::memory_order_relaxed)) return;
            if (!pread_exact(fd, buf.data(), SUBTREE_BYTES, i * SUBTREE_BYTES)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            vusk_blake3_subtree_cv(buf.data(), SUBTREE_CHUNKS, i * SUBTREE_CHUNKS, scratch, cvs[i].data());
        }
    };
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const auto wanted = static_cast<unsigned>(
        std::min<std::uint64_t>(std::min(cores, MAX_HASH_THREADS), subtrees) - (subtrees > 0 ? 1 : 0));
    // Large files hashed at once (the search reads a few files ahead) share one budget of helpers, so threads and
    // their buffers stay those of one file.
    static std::atomic<unsigned> helpers_busy{0};
    unsigned helpers = 0;
    for (unsigned busy = helpers_busy.load(); wanted > 0;) {
        helpers = std::min(wanted, MAX_HASH_THREADS - std::min(busy, MAX_HASH_THREADS));
        if (helpers_busy.compare_exchange_weak(busy, busy + helpers)) break;
    }
    constexpr std::size_t PAGES = SUBTREE_BYTES + SUBTREE_CHUNKS * 48;
    const Pages own(PAGES);  // this thread's, then the tail's
    {
        std::vector<std::jthread> threads;
        try {
            for (unsigned t = 0; t < helpers; ++t)
                threads.emplace_back([&] {
                    // A helper without pages takes no subtree (an exception leaving a thread would end the
                    // program); the others share its part.
                    try {
                        work(Pages(PAGES));
                    } catch (const std::bad_alloc&) {
                    }
                });
        } catch (const std::system_error&) {
            // No more threads to be had: the ones started and this one share the work.
        }
        work(own);
    }
    helpers_busy.fetch_sub(helpers);
    if (failed.load()) return std::nullopt;

    Hasher hasher;
    for (const auto& cv : cvs) vusk_blake3_push_subtree(hasher.raw(), cv.data(), SUBTREE_CHUNKS);
    const std::uint64_t tail_at = subtrees * SUBTREE_BYTES;
    const auto tail = static_cast<std::size_t>(length - tail_at);  // 1 byte to one subtree
    if (!pread_exact(fd, own.data(), tail, tail_at)) return std::nullopt;
    hasher.update(own.data(), tail);
    return hasher.finish();
}

}  // namespace

std::optional<Digest> edge_digest(std::string_view path, std::uint64_t size) {
    auto fd = platform::open_quietly(path);
    if (!fd) return std::nullopt;
    Hasher hasher;
    if (size > 2 * EDGE) {
        // Only the two pieces: the kernel's read-ahead would pull in as much again around each of them. The hint
        // holds for this open file only; the hash stage opens the file afresh and reads ahead as usual.
        (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_RANDOM);
        std::array<std::uint8_t, EDGE> buf{};
        if (!pread_exact(fd->get(), buf.data(), EDGE, 0)) return std::nullopt;
        hasher.update(buf.data(), EDGE);
        if (!pread_exact(fd->get(), buf.data(), EDGE, size - EDGE)) return std::nullopt;
        hasher.update(buf.data(), EDGE);
    } else {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(size));
        const auto got = pread_fill(fd->get(), buf.data(), buf.size(), 0, true);
        if (!got) return std::nullopt;
        hasher.update(buf.data(), *got);
    }
    return hasher.finish();
}

std::optional<Digest> hash_descriptor(int fd, std::uint64_t size) {
    if (size < PARALLEL_FROM) return hash_sequential(fd, SEQUENTIAL_PIECE, false);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(EDGE))
        return hash_parallel(fd, static_cast<std::uint64_t>(st.st_size));
    return hash_sequential(fd, SHORT_PIECE, true);
}

std::optional<Digest> hash_file(std::string_view path, std::uint64_t size) {
    auto fd = platform::open_quietly(path);
    if (!fd) return std::nullopt;
    return hash_descriptor(fd->get(), size);
}

bool same_bytes(std::string_view first, std::string_view second) {
    const std::string_view others[] = {second};
    return same_bytes_as(first, others)[0];
}

std::vector<bool> same_bytes_as(std::string_view first, std::span<const std::string_view> others) {
    std::vector<bool> same(others.size(), false);
    const auto buf_a = thread_buffer(0, COMPARE_BLOCK), buf_b = thread_buffer(1, COMPARE_BLOCK);
    // A few files open at once beside the first: a group can hold thousands of copies.
    for (std::size_t from = 0; from < others.size(); from += COMPARE_OPEN) {
        const std::size_t count = std::min(COMPARE_OPEN, others.size() - from);
        auto a = platform::open_quietly(first);
        if (!a) break;
        std::vector<std::optional<vusk_base::Fd>> open;  // none once the file differs or fails
        open.reserve(count);
        std::size_t live = 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto fd = platform::open_quietly(others[from + i]);
            open.push_back(fd ? std::optional(std::move(*fd)) : std::nullopt);
            if (open.back()) ++live;
        }
        for (std::uint64_t offset = 0; live > 0; offset += COMPARE_BLOCK) {
            const auto got_a = pread_fill(a->get(), buf_a.data(), COMPARE_BLOCK, offset, false);
            for (std::size_t i = 0; i < count; ++i) {
                if (!open[i]) continue;
                const auto got_b = got_a ? pread_fill(open[i]->get(), buf_b.data(), COMPARE_BLOCK, offset, false)
                                         : std::nullopt;
                const bool differs = !got_b || *got_b != *got_a || std::memcmp(buf_a.data(), buf_b.data(), *got_a) != 0;
                if (!differs && *got_a > 0) continue;
                same[from + i] = !differs;  // both ended together with every block equal
                open[i].reset();
                --live;
            }
        }
    }
    return same;
}

std::vector<ReadSideBySide> hash_side_by_side(std::span<const int> fds) {
    std::vector<ReadSideBySide> out(fds.size());
    if (fds.empty()) return out;
    std::vector<Hasher> hashers(fds.size());
    std::vector<bool> live(fds.size(), true), same(fds.size(), true);
    const auto buf_a = thread_buffer(0, COMPARE_BLOCK), buf_b = thread_buffer(1, COMPARE_BLOCK);
    std::size_t running = fds.size();
    for (std::uint64_t offset = 0; running > 0; offset += COMPARE_BLOCK) {
        // The first file's block stays in buf_a while the others are read into buf_b one after another.
        std::optional<std::size_t> first_got;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!live[i]) continue;
            const auto buf = i == 0 ? buf_a : buf_b;
            const auto got = pread_fill(fds[i], buf.data(), COMPARE_BLOCK, offset, false);
            if (i == 0) first_got = got;
            if (!got) {
                live[i] = false;
                same[i] = false;
                --running;
                continue;
            }
            hashers[i].update(buf.data(), *got);
            if (i > 0 && same[i])
                same[i] = first_got && *first_got == *got && std::memcmp(buf_a.data(), buf_b.data(), *got) == 0;
            if (*got == 0) {
                out[i].digest = hashers[i].finish();
                live[i] = false;
                --running;
            }
        }
        // Once the first has ended or failed, a file still running is not the same as it.
        if (!live[0])
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (live[i]) same[i] = false;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) out[i].same_as_first = same[i] && out[0].digest && out[i].digest;
    out[0].same_as_first = out[0].digest.has_value();
    return out;
}

std::string hex(const Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const std::uint8_t b : digest) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0xF]);
    }
    return out;
}

Digest digest_of(std::string_view bytes) {
    Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.finish();
}

}  // namespace vusk_core::dupes
