// One tree column: a growable array of plain values. A large column lives in its own mapping and grows by
// remapping its pages instead of copying them (a whole-volume scan grows every column many times while it pushes),
// backed by huge pages where the kernel allows.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace vusk_core::tree::detail {

// Moves a block of `old_bytes` capacity (its first `used_bytes` in use) to `new_bytes` capacity; null when memory
// is exhausted. The old block is gone on success. 0 bytes is no block.
void* resize_block(void* data, std::size_t old_bytes, std::size_t used_bytes, std::size_t new_bytes);
void release_block(void* data, std::size_t bytes);
// The capacity in bytes a block grown to `bytes` gets: a large one fills whole huge pages, so that the kernel
// places its mapping on a huge page boundary whenever it maps or moves it and every page of it can be a huge one.
[[nodiscard]] std::size_t grown_bytes(std::size_t bytes);

template <class T>
class Column {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Column() = default;
    Column(std::initializer_list<T> values) {
        reserve(values.size());
        for (const T& v : values) push_back(v);
    }
    Column(const Column& other) {
        reserve(other.size_);
        if (other.size_) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
    }
    Column(Column&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Column& operator=(Column other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~Column() { release_block(data_, capacity_ * sizeof(T)); }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] T* data() { return data_; }
    [[nodiscard]] const T* data() const { return data_; }
    [[nodiscard]] T& operator[](std::size_t i) { return data_[i]; }
    [[nodiscard]] const T& operator[](std::size_t i) const { return data_[i]; }
    [[nodiscard]] T* begin() { return data_; }
    [[nodiscard]] T* end() { return data_ + size_; }
    [[nodiscard]] const T* begin() const { return data_; }
    [[nodiscard]] const T* end() const { return data_ + size_; }

    void reserve(std::size_t n) {
        if (n > capacity_) grow_to(n);
    }
    // Gives back spare room, keeping space for `extra` more values.
    void fit(std::size_t extra) {
        if (capacity_ > size_ + extra) set_capacity(size_ + extra);
    }
    void push_back(T v) {  // by value: v may live in this column
        if (size_ == capacity_) grow_to(capacity_ < 16 ? 16 : capacity_ * 2);
        data_[size_++] = v;
    }
    void append(const T* first, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity_) grow_to(std::max(size_ + count, capacity_ * 2));
        std::memcpy(data_ + size_, first, count * sizeof(T));
        size_ += count;
    }
    // Grows with value-initialised elements or shrinks.
    void resize(std::size_t n) {
        reserve(n);
        if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
    }
    void clear() { size_ = 0; }

private:
    void grow_to(std::size_t n) { set_capacity(std::max(n, grown_bytes(n * sizeof(T)) / sizeof(T))); }
    void set_capacity(std::size_t n) {
        void* p = resize_block(data_, capacity_ * sizeof(T), size_ * sizeof(T), n * sizeof(T));
        if (!p && n != 0) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        capacity_ = n;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vusk_core::tree::detail
