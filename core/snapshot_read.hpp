// The quick reading of a snapshot's JSON text: one pass over the text straight into the records, no document in
// between, the entries array cut into runs read on threads of their own. It takes only the exact shape the writer
// makes (every key once, known keys only, numbers in range) and gives up on anything else, so the caller falls
// back to the strict reader, which accepts the same and more and words every refusal. Private to the snapshot
// module.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <vusk_core/snapshot.hpp>

namespace vusk_core::snapshot::detail {

// Zeroed memory of a known size, laid out on huge pages where the system allows it: with small pages the first
// touch of each page costs more than the work done in it. Empty (data() null) when no memory could be mapped.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t size);
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    [[nodiscard]] char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// One mapping handed out front to back, so the working arrays of one task share huge pages instead of each
// making pages of its own. Below `MIN_MAPPED` bytes (or where nothing could be mapped) it hands out nothing.
class Arena {
public:
    static constexpr std::size_t MIN_MAPPED = std::size_t{1} << 20;
    explicit Arena(std::size_t capacity);
    // `bytes` of zeroed memory at a cache-line boundary, or null when there is no room.
    [[nodiscard]] void* take(std::size_t bytes);
    // The block last taken now ends at `end`; the bytes after it were never written, so they are zero still.
    void give_back(const void* block, const void* end);

private:
    std::unique_ptr<PageBuffer> memory_;
    std::size_t used_ = 0;
    std::size_t last_ = 0;
};

// Room for at most `most` values of a plain type, taken from an arena: on this kind of machine the first touch of
// each small page costs more than the work done in it. An ordinary vector holds them where the arena has no room.
template <class T>
class Scratch {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Scratch(Arena& arena, std::size_t most) : arena_(arena) {
        data_ = static_cast<T*>(arena.take(most * sizeof(T)));
        from_arena_ = data_ != nullptr;
        if (!from_arena_) {
            fallback_.reserve(most);
            data_ = fallback_.data();
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void push_back(const T& value) { data_[size_++] = value; }
    // `count` zeroed values.
    void zeroed(std::size_t count) {
        if (!from_arena_ && count != 0) std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
        size_ = count;
    }
    // Hands the room past the values back to the arena, for the next array taken.
    void trim() {
        if (from_arena_) arena_.give_back(data_, data_ + size_);
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    Arena& arena_;
    std::vector<T> fallback_;
    T* data_ = nullptr;
    std::size_t size_ = 0;
    bool from_arena_ = false;
};

// Asks for huge pages under the not yet touched buffer of a large vector (a hint: small pages work the same).
void advise_huge_pages(const void* at, std::size_t bytes);
// At least `count` values of `size` bytes, rounded up so that a large vector's allocation fills whole huge pages.
[[nodiscard]] std::size_t huge_page_capacity(std::size_t count, std::size_t size);
// Room for at least `count` values, on huge pages where the system allows.
template <class T>
void reserve_on_huge_pages(std::vector<T>& values, std::size_t count) {
    const std::size_t before = values.capacity();
    values.reserve(huge_page_capacity(count, sizeof(T)));
    if (values.capacity() != before)
        advise_huge_pages(values.data() + values.size(), (values.capacity() - values.size()) * sizeof(T));
}

// Makes the pages of a buffer present, front to back, on a thread of its own, so that whoever fills the buffer
// next does not stop at each first touch (the kernel's page making then runs beside the work, not inside it). The
// bytes are not written. Does nothing where the system cannot; the destructor stops and waits for the thread.
class PagesAhead {
public:
    PagesAhead(const void* at, std::size_t bytes);
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::optional<std::thread> thread_;
};

// The snapshot of `text` when it has exactly the writer's shape (keys in any order); none otherwise. A large
// entries array is read by up to `workers` threads (the caller's included); the result does not depend on it.
// Paths without escapes point into `text`, which the caller keeps alive (or hands to the snapshot's store).
[[nodiscard]] std::optional<Snapshot> read_plain(std::string_view text, unsigned workers = 1);

// How a streamed text passes through memory: `slots` pieces of `piece` bytes, each after room for the unfinished
// entry (at most `carry` bytes) that ends the piece before it. The slots are used again and again, so the text is
// never whole.
struct Ring {
    std::size_t piece = std::size_t{512} << 10;
    std::size_t carry = std::size_t{64} << 10;
    std::size_t slots = 6;
};

// Writes the text's next bytes into [out, out + room) and answers how many (0 once the text is whole), or none when
// the text cannot be had. Called on a thread of its own, one call after the other.
using TextSource = std::function<std::optional<std::size_t>(char* out, std::size_t room)>;

// read_plain of a text of exactly `size` bytes that `source` gives piece by piece through a ring: the writer's exact
// layout only (head keys in order, the entries last, no white space); each run of entries is read as soon as its
// piece is in, and every path is copied into the snapshot's store. None when the layout differs, the source fails
// or gives another length: the caller then reads the whole text as usual.
[[nodiscard]] std::optional<Snapshot> read_plain_streamed(std::size_t size, const TextSource& source,
                                                          unsigned workers, Ring ring = {});

// How many threads one blob's reading may use on this machine.
[[nodiscard]] unsigned reading_workers();

}  // namespace vusk_core::snapshot::detail
