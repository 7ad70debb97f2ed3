#include <vusk_core/platform/statx_ring.hpp>

#include <fcntl.h>
#include <liburing.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vusk_core::platform {
namespace {

std::atomic<RingSeam> seam{RingSeam::normal};
std::atomic<std::uint64_t> answered{0};

unsigned ring_depth() {
    static const unsigned depth = [] {
        const char* text = std::getenv("QUINDLE_STATX_DEPTH");
        if (text == nullptr) return STATX_RING_DEPTH;
        const std::string_view s(text);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        return ec != std::errc{} || end != s.data() + s.size() || value > 4096 ? STATX_RING_DEPTH : value;
    }();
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

}  // namespace vusk_core::platform
