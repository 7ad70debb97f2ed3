#include <vusk_core/platform/statx_ring.hpp>

#include <fcntl.h>
#include <liburing.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <vusk_core/platform/thread_priority.hpp>

namespace vusk_core::platform {
namespace {

std::atomic<RingSeam> seam{RingSeam::normal};
std::atomic<std::uint64_t> answered{0};

// One number from the environment, read once; `fallback` when unset or not a whole number up to `most`.
template <class T>
T from_env(const char* name, T fallback, T most) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const std::string_view s(text);
    T value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec != std::errc{} || end != s.data() + s.size() || value > most ? fallback : value;
}

constexpr std::uint64_t RING_PACE_NS = 10'000;
std::atomic<std::uint64_t> pace{from_env<std::uint64_t>("QUINDLE_STATX_PACE_NS", RING_PACE_NS, 1'000'000'000)};
std::atomic<std::size_t> min_batch{from_env<std::size_t>("QUINDLE_STATX_MIN_BATCH", STATX_RING_MIN_BATCH, 1 << 20)};

// Names stated directly before the pace is judged, and how many more between two judgements.
constexpr std::size_t PROBE = 2;
constexpr std::size_t STRIDE = 8;

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

unsigned ring_depth() {
    static const unsigned depth = from_env<unsigned>("QUINDLE_STATX_DEPTH", STATX_RING_DEPTH, 4096);
    return depth;
}

// The answers that mean io_uring cannot stat here at all, rather than that one entry failed.
bool refuses(int code) { return code == EINVAL || code == EOPNOTSUPP || code == ENOSYS; }

constexpr int STATX_FLAGS = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// One per reader thread. The answer buffers live as long as the thread, so a request the kernel still holds
// after a failed ring never writes into freed memory.
struct Ring {
    enum class State : unsigned char { untried, on, off };
    State state = State::untried;
    io_uring ring{};
    std::vector<struct statx> answers;
    std::vector<std::size_t> index_of;  // per slot: the name it answers
    std::vector<unsigned> free_slots;

    ~Ring() {
        if (state == State::on) io_uring_queue_exit(&ring);
    }

    bool ready() {
        if (state == State::untried) state = start() ? State::on : State::off;
        return state == State::on;
    }

    bool start() {
        if (seam.load(std::memory_order_relaxed) == RingSeam::refuse_setup) return false;
        const unsigned depth = ring_depth();
        if (depth == 0) return false;
        if (io_uring_queue_init(depth, &ring, 0) < 0) return false;
        io_uring_probe* probe = io_uring_get_probe_ring(&ring);
        const bool has_statx = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_STATX);
        if (probe != nullptr) io_uring_free_probe(probe);
        if (!has_statx) {
            io_uring_queue_exit(&ring);
            return false;
        }
        answers.resize(depth);
        index_of.resize(depth);
        free_slots.clear();
        for (unsigned s = depth; s > 0; --s) free_slots.push_back(s - 1);
        return true;
    }

    // Stops using the ring; requests still held by the kernel go with its teardown.
    void give_up() {
        io_uring_queue_exit(&ring);
        state = State::off;
    }
};

thread_local Ring local;

int statx_now(int dir_fd, const char* name, unsigned wanted, struct statx& out) {
    for (;;) {
        if (::statx(dir_fd, name, STATX_FLAGS, wanted, &out) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

void set_ring_seam(RingSeam value) { seam.store(value, std::memory_order_relaxed); }
std::uint64_t ring_answers() { return answered.load(std::memory_order_relaxed); }

std::uint64_t env_count(const char* name, std::uint64_t fallback, std::uint64_t most) {
    return from_env<std::uint64_t>(name, fallback, most);
}

bool ring_statx(int dir_fd, std::span<const char* const> names, unsigned wanted, StatxDone done, void* context) {
    Ring& r = local;
    if (!r.ready()) return false;
    const bool refuse_op = seam.load(std::memory_order_relaxed) == RingSeam::refuse_op;
    std::size_t next = 0;
    std::size_t in_flight = 0;
    bool refused = false;
    while (next < names.size() || in_flight > 0) {
        while (!refused && next < names.size() && !r.free_slots.empty()) {
            io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
            if (sqe == nullptr) break;
            const unsigned slot = r.free_slots.back();
            r.free_slots.pop_back();
            r.index_of[slot] = next;
            io_uring_prep_statx(sqe, dir_fd, names[next], STATX_FLAGS, wanted, &r.answers[slot]);
            io_uring_sqe_set_data64(sqe, slot);
            ++next;
            ++in_flight;
        }
        if (in_flight == 0) break;  // refused before anything more was sent
        const int sent = io_uring_submit_and_wait(&r.ring, 1);
        if (sent < 0 && sent != -EINTR && sent != -EAGAIN && sent != -EBUSY) {
            r.give_up();
            return false;
        }
        unsigned head;
        unsigned seen = 0;
        io_uring_cqe* cqe;
        io_uring_for_each_cqe(&r.ring, head, cqe) {
            ++seen;
            const auto slot = static_cast<unsigned>(io_uring_cqe_get_data64(cqe));
            int code = cqe->res < 0 ? -cqe->res : 0;
            if (refuse_op) code = EINVAL;
            if (refuses(code)) refused = true;
            if (!refused) {
                const std::size_t index = r.index_of[slot];
                if (code == EINTR || code == EAGAIN) code = statx_now(dir_fd, names[index], wanted, r.answers[slot]);
                done(context, index, code, r.answers[slot]);
            }
            r.free_slots.push_back(slot);
            --in_flight;
        }
        io_uring_cq_advance(&r.ring, seen);
    }
    if (refused) {
        r.give_up();
        return false;
    }
    answered.fetch_add(names.size(), std::memory_order_relaxed);
    return true;
}

std::uint64_t ring_pace_ns() { return pace.load(std::memory_order_relaxed); }
void set_ring_pace_ns(std::uint64_t ns) { pace.store(ns, std::memory_order_relaxed); }
std::size_t ring_min_batch() { return min_batch.load(std::memory_order_relaxed); }
void set_ring_min_batch(std::size_t names) { min_batch.store(names, std::memory_order_relaxed); }

void stat_each(int dir_fd, std::span<const char* const> names, unsigned wanted, RingUse ring, StatxDone done,
               void* context, StatOne one, void* one_context) {
    const auto ring_from = [&](std::size_t from) {
        struct Shifted {
            StatxDone done;
            void* context;
            std::size_t offset;
        } shifted{done, context, from};
        return ring_statx(
            dir_fd, names.subspan(from), wanted,
            [](void* c, std::size_t index, int code, const struct statx& answer) {
                auto& s = *static_cast<Shifted*>(c);
                s.done(s.context, s.offset + index, code, answer);
            },
            &shifted);
    };
    const std::size_t n = names.size();
    const std::uint64_t limit = ring.pace_ns;
    bool use_ring = ring.on && n >= ring.fewest;
    if (use_ring && limit == 0 && ring_from(0)) return;
    std::size_t i = 0;
    std::size_t judged = 1;  // names before the window being timed
    std::uint64_t since = 0;
    long slept = 0;  // the thread's sleeps when the first window began
    struct statx answer;
    while (i < n) {
        const int code = one(one_context, names[i], answer);
        done(context, i, code, answer);
        ++i;
        if (!use_ring || i == n) continue;
        // A cold folder's first name waits for its part of the inode table, which brings its neighbours in
        // with it: only the names after it show whether the rest waits too.
        if (i == 1) {
            since = now_ns();
            slept = this_thread_sleeps();
            continue;
        }
        if ((i - judged) != (judged == 1 ? PROBE : STRIDE)) continue;
        const std::uint64_t at = now_ns();
        // Slow without a sleep is a thread that lost its processor to others (a warm walk on a busy machine): a
        // kernel worker would only add a hand-over and a wait to it.
        if ((at - since) / (i - judged) > limit && this_thread_sleeps() > slept) {
            if (ring_from(i)) return;
            use_ring = false;  // refused: the loop finishes the batch
        }
        judged = i;
        since = at;
    }
}

void stat_names(int dir_fd, std::span<const char* const> names, unsigned wanted, bool use_ring,
                std::span<struct statx> answers, std::span<int> codes, StatOne one, void* one_context) {
    struct Out {
        std::span<struct statx> answers;
        std::span<int> codes;
    } out{answers, codes};
    stat_each(
        dir_fd, names, wanted, RingUse{use_ring, ring_pace_ns(), ring_min_batch()},
        [](void* context, std::size_t index, int code, const struct statx& answer) {
            auto& o = *static_cast<Out*>(context);
            o.codes[index] = code;
            if (code == 0) o.answers[index] = answer;
        },
        &out, one, one_context);
}

}  // namespace vusk_core::platform
