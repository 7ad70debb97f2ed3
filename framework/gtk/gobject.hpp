// Owning handles for GObject references and GLib allocations: copy deleted, move transfers, release in the
// destructor.
#pragma once
#include <glib-object.h>

#include <utility>

namespace quindle_fw::gtk::detail {

// Holds one reference. A pointer the caller already owns goes into the constructor; one that is
// merely borrowed goes through share, which adds a reference first. Mixing them up leaks the
// object or frees it too early.
template <class T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* adopted) : p_(adopted) {}  // takes over a reference the caller owns
    GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        // Without this test, assigning a handle to itself would drop its reference.
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    [[nodiscard]] static GRef share(T* borrowed) {
        // A null pointer gives an empty handle, without a call to g_object_ref.
        if (borrowed)
            g_object_ref(borrowed);
        return GRef(borrowed);
    }
    void reset() {
        // The pointer is cleared before the unref, so code run by the object's disposal sees an
        // empty handle.
        if (p_)
            g_object_unref(std::exchange(p_, nullptr));
    }
    [[nodiscard]] T* get() const { return p_; }
    // The reference passes to the caller, who must now drop it.
    [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A g_free'd string or buffer.
template <class T>
class GFree {
public:
    // Takes over the allocation; null is fine, since g_free ignores it.
    explicit GFree(T* adopted = nullptr) : p_(adopted) {}
    GFree(GFree&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    GFree(const GFree&) = delete;
    GFree& operator=(const GFree&) = delete;
    GFree& operator=(GFree&&) = delete;
    ~GFree() { g_free(p_); }
    [[nodiscard]] T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace quindle_fw::gtk::detail
