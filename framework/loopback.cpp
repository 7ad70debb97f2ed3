/*
 * Runs a single-threaded HTTP server on two loopback sockets, driven by one poll loop over
 * non-blocking connections. Bytes go from read_from to parse_next, which cuts them into requests
 * for serve_page or serve_ipc; answers go out through reply and write_to. Work finished on other
 * threads does not touch a connection: it is posted to the shared Mailbox, whose eventfd wakes the
 * loop to collect it. A connection waiting for a handler or for frames stops parsing, so whoever
 * answers it later must call parse_next again for bytes already buffered. The host is usable only
 * once create() has set server_, and it stops delivery before the server is destroyed.
 */
#include <quindle_fw/loopback.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include <quindle_fw/assets.hpp>
#include <quindle_fw/log.hpp>
#include <vusk_base/fd.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>

#include "http.hpp"
#include "json_value.hpp"

namespace quindle_fw {

namespace json = vusk_base::json;
using Clock = std::chrono::steady_clock;

namespace detail {
namespace {

using vusk_base::Fd;

// Reads errno when called, so it has to follow the failed call directly, before anything else can
// change errno.
std::string errno_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Returns the listening socket with the port it really got, which differs from the argument when
// that is 0.
[[nodiscard]] std::expected<std::pair<Fd, std::uint16_t>, std::string> listen_on_loopback(std::uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::unexpected(errno_text("socket"));
    // Lets a fixed port be bound again while connections of an earlier run still linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
    addr.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(errno_text("bind 127.0.0.1"));
    if (::listen(fd.get(), SOMAXCONN) != 0)  // the queue of connections waiting for a free slot
        return std::unexpected(errno_text("listen"));
    // With port 0 the kernel picks the number at bind, so the address is read back; page origin
    // and command base are built from this value.
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::unexpected(errno_text("getsockname"));
    return std::pair{std::move(fd), ntohs(addr.sin_port)};
}

// Draws 16 random bytes and writes them as 32 lower-case hex digits, which need no escaping in a
// query string.
[[nodiscard]] std::expected<std::string, std::string> fresh_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
        // `got` until the array is full.
        const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text("getrandom"));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xA7 gives 10 and 7, written "a7".
        key.push_back(HEX[b >> 4]);
        key.push_back(HEX[b & 15]);
    }
    return key;
}

// The signal handler may only touch these.
volatile std::sig_atomic_t stop_requested = 0;
// The eventfd of the running loop, or -1 when no run has handlers installed. It is a global
// because a signal handler gets no context argument.
std::atomic<int> signal_wake_fd = -1;

// Sets the flag before it wakes. A signal landing between the loop's test of the flag and its poll
// would otherwise be noticed only at the next timeout; the write leaves the eventfd readable, so
// that poll returns at once.
extern "C" void on_stop_signal(int) {
    stop_requested = 1;
    const int fd = signal_wake_fd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
}

constexpr std::string_view PLACEHOLDER_PAGE =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>Quindle</title>\n</head>\n"
    "<body>\n<div id=\"root\"><p>Quindle test host: the page has not been built yet.</p></div>\n</body>\n</html>\n";

// Where the host object goes: right after the opening <head> tag, else after <html ...>, else first.
std::size_t injection_point(std::string_view page) {
    // Only the first 4096 bytes are searched, in a lower-case copy. Changing ASCII case keeps the
    // length, so a position found in the copy is valid in the page.
    std::string lower(page.substr(0, std::min<std::size_t>(page.size(), 4096)));
    for (auto& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // In "<html><head><title>" the head tag starts at 6 and closes at 11, so the result is 12.
    // "<html" is tried only after no usable "<head" was found.
    for (std::string_view tag : {"<head", "<html"}) {
        for (auto at = lower.find(tag); at != std::string::npos; at = lower.find(tag, at + 1)) {
            // A tag name cut off by the end of the searched text yields '\0', which counts as no
            // match.
            const char next = at + tag.size() < lower.size() ? lower[at + tag.size()] : '\0';
            if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r')
                continue;  // <header> is not <head>
            const auto close = lower.find('>', at);
            if (close != std::string::npos)
                return close + 1;
        }
    }
    // With no tag to follow, the script goes in front of the whole text.
    return 0;
}

// A JSON string that is also safe inside an inline script ("</script>" cannot close it).
std::string script_string(std::string_view text) {
    std::string quoted;
    json::append_quoted(quoted, text);
    std::string out;
    for (char c : quoted) {
        if (c == '<')
            out.append("\\u003c");
        else
            out.push_back(c);
    }
    return out;
}

// Judges one already decoded path segment. The view is built with length 2 because a plain literal
// would end at its NUL; a NUL in a name would cut the path short when it is passed to open.
bool safe_segment(std::string_view segment) {
    return !segment.empty() && segment != "." && segment != ".." &&
           segment.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

// The meeting point of the loop thread and all others. `mutex` guards `answers`; the two flags are
// atomic. A writer first stores its news and then calls wake(), so the loop finds it after waking.
struct Mailbox {
    Fd wake_fd;
    std::mutex mutex;
    struct Posted {
        // Both numbers are needed: the id finds the connection, and the request count tells a late
        // answer from one meant for a newer request on the same connection.
        std::uint64_t conn;
        std::uint64_t request;
        Response response;
    };
    std::vector<Posted> answers;
    // Set when frames were queued for some window. It does not say which, so the loop looks at
    // each parked pull.
    std::atomic<bool> frames{false};
    std::atomic<bool> stop{false};

    // Adds 1 to the eventfd counter. Several wakes before the loop runs merge into one; a write
    // that fails because the counter is full does no harm, as the descriptor is readable already.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof one);
    }
};

}  // namespace

// Owned by the LoopbackHost it refers to. The connection table has no lock because just the loop
// thread uses it; other threads go through mailbox().
class LoopbackServer {
public:
    LoopbackServer(LoopbackHost& host, Fd page, std::uint16_t page_port, Fd ipc, std::uint16_t ipc_port,
                   std::shared_ptr<Mailbox> mailbox)
        : host_(host),
          page_listener_(std::move(page)),
          ipc_listener_(std::move(ipc)),
          page_port_(page_port),
          ipc_port_(ipc_port),
          mailbox_(std::move(mailbox)) {}

    int run();
    [[nodiscard]] std::uint16_t page_port() const { return page_port_; }
    [[nodiscard]] std::uint16_t ipc_port() const { return ipc_port_; }
    Mailbox& mailbox() { return *mailbox_; }

private:
    // reading: takes requests, possibly while an answer is still going out. answering: a handler
    // owes the response. pulling: a long poll is parked until frames or its deadline come.
    // closing: what is left in `out` is sent, then the connection is dropped.
    enum class State { reading, answering, pulling, closing };
    struct Conn {
        Fd fd;
        bool ipc = false;
        State state = State::reading;
        // Received bytes not yet consumed: part of a request, or requests sent ahead while an
        // earlier one was being answered.
        std::string in;
        std::string out;
        // How much of `out` the kernel has taken; the rest starts at this offset. Both are reset
        // together once all is sent.
        std::size_t sent = 0;
        bool keep_alive = true;
        bool head_only = false;
        std::uint64_t request = 0;  // counts the requests read, so an answer finds only its own
        // This and the next two fields have meaning only in the pulling state; serve_pull sets
        // them.
        std::string pull_window;
        std::uint64_t pull_after = 0;
        Clock::time_point deadline{};
        // Moved forward when bytes arrive and when an answer is fully sent. Both the idle limit
        // and the choice of which connection gives way go by it.
        Clock::time_point last_active{};
        Clock::time_point request_began{};  // the first byte of the request being read
        Clock::time_point accepted{};
    };

    void accept_all(int listener, bool ipc);
    [[nodiscard]] std::map<std::uint64_t, Conn>::iterator longest_idle();
    void read_from(std::uint64_t id, Conn& conn);
    void write_to(Conn& conn);
    void parse_next(std::uint64_t id, Conn& conn);
    void serve_page(Conn& conn, const http::Request& request);
    void serve_ipc(std::uint64_t id, Conn& conn, http::Request request);
    void serve_pull(Conn& conn, const http::Request& request, Request host_request);
    void serve_emit(Conn& conn, const http::Request& request, const Request& host_request);
    void reply(Conn& conn, http::Reply reply);
    void reply_ipc(Conn& conn, Response response);
    void take_answers();
    void service_pulls(bool timeouts_only);
    [[nodiscard]] std::string pulled(std::span<const Frame> frames) const;
    [[nodiscard]] bool host_header_ok(const http::Request& request, std::uint16_t port) const;
    [[nodiscard]] std::string page_text(std::string_view query);

    LoopbackHost& host_;
    Fd page_listener_;
    Fd ipc_listener_;
    std::uint16_t page_port_;
    std::uint16_t ipc_port_;
    // Shared so that response callbacks can hold a weak reference and outlive the server.
    std::shared_ptr<Mailbox> mailbox_;
    std::map<std::uint64_t, Conn> conns_;
    // Ids count up and are not reused, so an answer for a closed connection cannot reach a later
    // one that got the same descriptor number.
    std::uint64_t next_id_ = 1;
    bool watch_stdin_ = false;

    // Applies in the reading state only; a parked pull or a slow handler is not cut off by it.
    static constexpr auto IDLE_LIMIT = std::chrono::seconds(60);
    // A client that has not yet spoken is given this long before it may give way at the limit: its request may
    // already wait unread behind it, and a burst of new clients must not close each other.
    static constexpr auto FIRST_REQUEST_GRACE = std::chrono::seconds(1);
};

}  // namespace detail

using detail::Fd;
using detail::LoopbackServer;
using detail::Mailbox;

// With pull delivery the frames stay in the Host's queue until a page acknowledges them, so
// push_impl has nothing to carry.
LoopbackHost::LoopbackHost(std::string key, std::string page_origin, LoopbackOptions options)
    : Host(std::move(key), std::move(page_origin), Delivery::pull), options_(std::move(options)) {}

// Has to come before server_ is destroyed: a frame emitted on another thread would otherwise call
// push_impl on a server that is going away.
LoopbackHost::~LoopbackHost() { detach_backend(); }

// The order is forced: the origin contains the page port, the base class needs origin and key, and
// the server needs the finished host.
std::expected<std::unique_ptr<LoopbackHost>, std::string> LoopbackHost::create(LoopbackOptions options) {
    auto page = detail::listen_on_loopback(options.page_port);
    if (!page)
        return std::unexpected("The test host could not open its page port: " + page.error());
    auto ipc = detail::listen_on_loopback(options.ipc_port);
    if (!ipc)
        return std::unexpected("The test host could not open its command port: " + ipc.error());
    auto key = detail::fresh_key();
    if (!key)
        return std::unexpected("The test host could not draw its key: " + key.error());
    auto mailbox = std::make_shared<Mailbox>();
    // Non-blocking on both sides: neither the loop's read of an empty counter nor a write from a
    // signal handler may hang.
    mailbox->wake_fd = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!mailbox->wake_fd)
        return std::unexpected("The test host could not start: " + detail::errno_text("eventfd"));

    const auto origin = "http://127.0.0.1:" + std::to_string(page->second);
    // Copied out because `options` is moved into the host before the labels are registered.
    auto windows = options.windows;
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<LoopbackHost> host(new LoopbackHost(std::move(*key), origin, std::move(options)));
    for (auto& label : windows)
        host->add_window(std::move(label));
    // Until here server_ is null and push_impl would dereference it, so no frame may be emitted
    // before this point.
    host->server_ = std::make_unique<LoopbackServer>(*host, std::move(page->first), page->second,
                                                     std::move(ipc->first), ipc->second, std::move(mailbox));
    return host;
}

std::string LoopbackHost::page_url() const { return page_origin() + "/index.html"; }

std::string LoopbackHost::ipc_base() const { return "http://127.0.0.1:" + std::to_string(server_->ipc_port()); }

std::string LoopbackHost::announcement() const {
    json::Writer w;
    w.begin_object();
    w.key("page");
    w.string(page_url());
    w.key("ipc");
    w.string(ipc_base());
    w.key("key");
    w.string(key());
    w.end_object();
    return w.take();
}

// The flag is not cleared again: a stop() made before run() makes the run end at once, and a
// stopped host cannot be run a second time.
void LoopbackHost::stop() {
    server_->mailbox().stop = true;
    server_->mailbox().wake();
}

// Setting the flag first matters. Were the wake first, the loop could drain it, find no flag and
// sleep, leaving the frame until something else woke it.
void LoopbackHost::push_impl(const std::string&, std::span<const Frame>) {
    // Called under the host's frame lock: only flag and wake, the loop thread reads the queue itself.
    server_->mailbox().frames = true;
    server_->mailbox().wake();
}

// The sockets have been listening since create(), so a client may connect as soon as it reads the
// line. The flush is needed because output to a pipe is buffered and the reader would keep
// waiting.
int LoopbackHost::run_impl() {
    if (options_.announce_to) {
        const auto line = announcement() + "\n";
        std::fwrite(line.data(), 1, line.size(), options_.announce_to);
        std::fflush(options_.announce_to);
    }
    return server_->run();
}

namespace detail {

// Each pass polls, takes posted answers, serves parked pulls, accepts, reads standard input,
// handles connection events and last removes dead connections. A poll failure ends the loop too,
// with the same status 0.
int LoopbackServer::run() {
    const auto& options = host_.options_;
    struct sigaction old_term {}, old_int {};
    if (options.stop_on_signals) {
        // Clears a signal left from an earlier run and publishes the wake descriptor before the
        // handlers go in, so the very first signal can already wake the loop.
        stop_requested = 0;
        signal_wake_fd = mailbox_->wake_fd.get();
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, &old_term);
        ::sigaction(SIGINT, &action, &old_int);
    }
    watch_stdin_ = options.stop_on_stdin_eof;

    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!mailbox_->stop && !(options.stop_on_signals && stop_requested)) {
        fds.clear();
        ids.clear();
        // Fixed slots: 0 wake, 1 page listener, 2 command listener, 3 standard input; connection
        // ids[i] sits at 4 + i. The code below relies on these positions.
        fds.push_back({mailbox_->wake_fd.get(), POLLIN, 0});
        // At the connection limit, with none idle to give way, the listeners are not asked: new clients wait in
        // their queue, not closed.
        const bool room = conns_.size() < options.max_connections || longest_idle() != conns_.end();
        // poll skips an entry whose descriptor is -1 and reports no events for it, so switched-off
        // sources keep their slot.
        fds.push_back({room ? page_listener_.get() : -1, POLLIN, 0});
        fds.push_back({room ? ipc_listener_.get() : -1, POLLIN, 0});
        fds.push_back({watch_stdin_ ? STDIN_FILENO : -1, POLLIN, 0});
        // The longest sleep. It bounds how late the sweep for idle and slow connections runs when
        // nothing else happens.
        auto timeout = std::chrono::milliseconds(1000);
        const auto now = Clock::now();
        for (auto& [id, conn] : conns_) {
            // Hang-up is watched in each state, but input only while reading: poll would report
            // unread bytes again and again while a handler or pull is pending, and the loop would
            // spin.
            short events = POLLRDHUP;
            if (conn.state == State::reading)
                events |= POLLIN;
            if (conn.sent < conn.out.size())
                events |= POLLOUT;
            if (conn.state == State::pulling) {
                // The cast drops fractions, so 1 ms is added: 3.4 ms left becomes 4, not 3, and
                // the loop does not wake just short of the deadline. A deadline already past gives
                // a negative value, clamped to 0.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(conn.deadline - now);
                timeout = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), timeout);
            }
            fds.push_back({conn.fd.get(), events, 0});
            ids.push_back(id);
        }
        // An interrupted poll is no error: the entries start with revents 0, so the pass handles
        // just mailbox, deadlines and the sweep, then tests the stop flags.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
        if (ready < 0 && errno != EINTR) {
            log_error(errno_text("test host poll"));
            break;
        }
        // One read empties the counter however many wakes were made. It has to precede the look at
        // answers and frames: anything posted after it makes the next poll return at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(mailbox_->wake_fd.get(), &count, sizeof count);
        }
        take_answers();
        // The flag is taken down before the queues are read, so a frame arriving during the scan
        // raises it again for the next pass. When it was down, only deadlines are examined.
        service_pulls(!mailbox_->frames.exchange(false));
        if (fds[1].revents & POLLIN)
            accept_all(page_listener_.get(), false);
        if (fds[2].revents & POLLIN)
            accept_all(ipc_listener_.get(), true);
        if (fds[3].fd >= 0 && fds[3].revents) {
            if (fds[3].revents & POLLNVAL) {
                watch_stdin_ = false;  // no standard input at all: only a signal stops us
            } else {
                // Input is read and thrown away; just its end, or a real read error, counts as a
                // request to stop.
                char buf[512];
                const auto n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    break;  // end of standard input
            }
        }
        // The id is looked up again because accept_all may have erased an idle connection since
        // the poll. Those accepted in this pass have no entry here and are polled in the next.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto& pfd = fds[4 + i];
            auto it = conns_.find(ids[i]);
            if (it == conns_.end() || pfd.revents == 0)
                continue;
            Conn& conn = it->second;
            if (pfd.revents & (POLLERR | POLLNVAL)) {
                conns_.erase(it);
                continue;
            }
            if (pfd.revents & POLLOUT)
                write_to(conn);
            // While reading, even a hang-up goes to read_from, which takes the remaining bytes and
            // then sees the end. In the waiting states a client that shuts just its sending side
            // also counts as gone.
            if (pfd.revents & (POLLIN | POLLHUP | POLLRDHUP)) {
                if (conn.state == State::reading)
                    read_from(ids[i], conn);
                else if (conn.state == State::answering || conn.state == State::pulling)
                    conn.state = State::closing;  // the client left before its answer; drop it when it comes
            }
        }
        // Finished, broken and idle connections go.
        const auto later = Clock::now();
        // Other steps only reset the descriptor or set the closing state; erasing is left to this
        // point so that Conn references held further up stay valid.
        std::erase_if(conns_, [&](const auto& entry) {
            const Conn& c = entry.second;
            if (!c.fd)
                return true;
            if (c.state == State::closing && c.sent >= c.out.size())
                return true;
            // A connection that waits for a handler, is parked in a pull or is still sending its
            // last answer is exempt from the limits below.
            if (c.state != State::reading)
                return false;
            // Leftover input in the reading state means an incomplete request. Its age counts from
            // its first byte, so a steady trickle does not extend it.
            if (!c.in.empty() && later - c.request_began > options.request_limit)
                return true;  // a request trickling in byte by byte must not hold its slot for ever
            return later - c.last_active > IDLE_LIMIT;
        });
    }

    if (options.stop_on_signals) {
        ::sigaction(SIGTERM, &old_term, nullptr);
        ::sigaction(SIGINT, &old_int, nullptr);
        signal_wake_fd = -1;
    }
    conns_.clear();
    return 0;
}

// A connection between requests, the one idle longest; end() when every connection is busy or mid-request.
std::map<std::uint64_t, LoopbackServer::Conn>::iterator LoopbackServer::longest_idle() {
    auto oldest = conns_.end();
    const auto now = Clock::now();
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
        const Conn& c = it->second;
        // Unread input or unsent output means work in progress, so such a connection is passed
        // over even though its state is reading.
        if (c.state != State::reading || !c.in.empty() || !c.out.empty())
            continue;
        if (c.request == 0 && now - c.accepted < FIRST_REQUEST_GRACE)
            continue;
        // The strict comparison keeps the first one found on a tie, which is the lower id and so
        // the earlier accepted.
        if (oldest == conns_.end() || c.last_active < oldest->second.last_active)
            oldest = it;
    }
    return oldest;
}

// Takes clients until the listening queue is empty. Room is checked anew for each, as each fills a
// slot; the one to give way is chosen before accept but erased after it, so a failed accept costs
// nobody a connection.
void LoopbackServer::accept_all(int listener, bool ipc) {
    for (;;) {
        const bool full = conns_.size() >= host_.options_.max_connections;
        const auto idle = full ? longest_idle() : conns_.end();
        if (full && idle == conns_.end())
            return;
        Fd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // An empty queue, an interruption or a client that already left is ordinary and not
        // logged; the next poll reports whoever still waits.
        if (!fd) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                log_error(errno_text("test host accept"));
            return;
        }
        // Kept-alive connections left idle must not lock a new client out: the one idle longest gives way.
        if (full)
            conns_.erase(idle);
        // Every answer is written whole in one go; Nagle would hold its last segment back for the client's
        // delayed acknowledgement.
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Conn conn;
        conn.fd = std::move(fd);
        conn.ipc = ipc;
        conn.last_active = conn.accepted = Clock::now();
        conns_.emplace(next_id_++, std::move(conn));
    }
}

// Reads until the socket has no more, then parses once. Losing the client only resets conn.fd; the
// entry itself stays until the sweep in run().
void LoopbackServer::read_from(std::uint64_t id, Conn& conn) {
    // Large reads: a selection's protect_check is half a megabyte of paths.
    char buf[64 * 1024];
    for (;;) {
        const auto n = ::recv(conn.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            // Only the first bytes into an empty buffer start the clock for request_limit.
            if (conn.in.empty())
                conn.request_began = Clock::now();
            conn.in.append(buf, static_cast<std::size_t>(n));
            conn.last_active = Clock::now();
            // Bounds the memory of one client. With the default limits reading stops above
            // 67,174,404 bytes, by at most one 64 KiB chunk more.
            if (conn.in.size() > host_.options_.max_header_bytes + host_.options_.max_body_bytes + 4)
                break;  // the parser refuses it below
            continue;
        }
        // The end of the stream drops the connection without parsing what is buffered.
        if (n == 0) {  // the client closed its side
            conn.fd.reset();
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            conn.fd.reset();
        break;
    }
    if (conn.fd)
        parse_next(id, conn);
}

// Handles requests sent back to back, one after another, until the buffer runs out or one of them
// has to wait. Then the state is no longer reading, and take_answers or service_pulls resumes from
// here after the reply.
void LoopbackServer::parse_next(std::uint64_t id, Conn& conn) {
    while (conn.fd && conn.state == State::reading && !conn.in.empty()) {
        const http::Limits limits{host_.options_.max_header_bytes, host_.options_.max_body_bytes};
        auto parsed = http::parse_request(conn.in, limits);
        if (parsed.state == http::Parse::incomplete)
            return;
        // After a malformed request the start of the next one is unknown, so the rest is discarded
        // and the connection closed. keep_alive must be false before reply(), which derives the
        // next state from it.
        if (parsed.state == http::Parse::failed) {
            conn.keep_alive = false;
            conn.in.clear();
            reply(conn, {parsed.status, "text/plain;charset=utf-8", std::string(http::reason_phrase(parsed.status)), {}});
            return;
        }
        conn.in.erase(0, parsed.consumed);
        conn.request_began = Clock::now();  // a pipelined next request starts its own time
        // Together with the two assignments below this must precede serving: serve_ipc captures
        // the count for its callback, and reply() uses the other two.
        ++conn.request;
        conn.keep_alive = parsed.request.keep_alive;
        conn.head_only = parsed.request.method == "HEAD";
        if (conn.ipc)
            serve_ipc(id, conn, std::move(parsed.request));
        else
            serve_page(conn, parsed.request);
    }
}

// Called directly by reply(), and by the loop when the socket can take more. If 200,000 of
// 1,000,000 bytes are taken, `sent` is 200,000 and the next call goes on from there.
void LoopbackServer::write_to(Conn& conn) {
    while (conn.fd && conn.sent < conn.out.size()) {
        // MSG_NOSIGNAL turns a write to a departed client into an error code; SIGPIPE would by
        // default end the process.
        const auto n = ::send(conn.fd.get(), conn.out.data() + conn.sent, conn.out.size() - conn.sent,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The kernel's buffer is full. As `sent` is below the size of `out`, the loop will ask for
        // POLLOUT and return here.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        conn.fd.reset();
        return;
    }
    if (conn.sent < conn.out.size())
        return;
    conn.out.clear();
    conn.sent = 0;
    // The idle time starts once the answer is out, not while a slow client is still taking it.
    conn.last_active = Clock::now();
    if (conn.state == State::closing || !conn.keep_alive) {
        conn.state = State::closing;
        return;
    }
}

// Queues a whole answer; the connection reads its next request once this one is out.
void LoopbackServer::reply(Conn& conn, http::Reply r) {
    // Added to every answer here, error replies included, so the serve functions set only headers
    // of their own.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (conn.ipc) {
        // Exactly our page's origin, never "*": no other page may read an answer.
        r.headers.emplace_back("Access-Control-Allow-Origin", host_.page_origin());
        r.headers.emplace_back("Vary", "Origin");
    }
    // Most often nothing is left to send: take the answer's text instead of copying a megabyte into it.
    if (conn.out.empty())
        conn.out = http::serialize(r, conn.keep_alive, conn.head_only);
    else
        conn.out += http::serialize(r, conn.keep_alive, conn.head_only);
    // This also ends the answering or pulling state. Parsing is not resumed from here, since
    // parse_next itself calls this through the serve functions; callers outside it do so
    // afterwards.
    conn.state = conn.keep_alive ? State::reading : State::closing;
    write_to(conn);
}

void LoopbackServer::reply_ipc(Conn& conn, Response response) {
    reply(conn, {response.status, std::move(response.content_type), std::move(response.body), {}});
}

bool LoopbackServer::host_header_ok(const http::Request& request, std::uint16_t port) const {
    // A page on another name that resolves to 127.0.0.1 (DNS rebinding) sends its own name here.
    const auto host = request.header("host");
    if (!host)
        return false;
    const auto p = std::to_string(port);
    return *host == "127.0.0.1:" + p || *host == "localhost:" + p;
}

// Reads index.html anew for each load, so a rebuilt page shows up without a restart, and inserts
// the script with the host object.
std::string LoopbackServer::page_text(std::string_view query) {
    const auto& options = host_.options_;
    std::string page;
    bool built = false;
    if (!options.page_dir.empty()) {
        std::error_code ec;
        const auto index = options.page_dir / "index.html";
        if (std::filesystem::is_regular_file(index, ec)) {
            Fd fd(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            char buf[16 * 1024];
            ssize_t n = 0;
            while (fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0)
                page.append(buf, static_cast<std::size_t>(n));
            // Only a read that reached the end counts. A missing file, one that is itself a
            // symbolic link, or a read error gives the placeholder instead of a partial page.
            built = fd && n == 0;
        }
    }
    if (!built)
        page = std::string(PLACEHOLDER_PAGE);

    // The fields both script forms share. It starts with a comma because the window's value is
    // written directly before it.
    const auto tail = ",base:" + script_string(host_.ipc_base()) + ",key:" + script_string(host_.key()) +
                      ",queue:[],push:function(f){this.queue.push.apply(this.queue,f);},pull:true";
    std::string script;
    // A label that is not registered is treated like none at all and takes the second form.
    if (auto w = http::query_value(query, "w"); w && host_.has_window(*w)) {
        // A new page starts a new stream: what was queued for the page it replaces (its channels, numbered from 1
        // again by the new page) must not reach this one.
        host_.acknowledge(*w, host_.last_seq(*w));
        script = "<script>window.__QUINDLE_HOST__={v:1,window:" + script_string(*w) + tail +
                 ",after:" + std::to_string(host_.last_seq(*w)) + "};</script>";
    } else {
        // Unnamed, the page is the window its address names after "#" ("#settings"), else the default one. The
        // server never sees that part, so it drops nothing here, which would take frames from the page already
        // showing the default window; the page's first poll starts after what its window had queued by now.
        std::string seqs = "{";
        // Builds an object such as {"main":4,"settings":0}. A length above 1 means an entry
        // already follows the brace, so a comma is due.
        for (const auto& label : host_.windows())
            seqs += (seqs.size() > 1 ? "," : "") + script_string(label) + ":" + std::to_string(host_.last_seq(label));
        seqs += "}";
        // Here `s` is that object and `d` the default label. hasOwnProperty keeps a fragment such
        // as "#toString" from matching a name every object inherits.
        script = "<script>(function(s,d){var h=location.hash.slice(1),w=Object.prototype.hasOwnProperty.call(s,h)?h:d;"
                 "window.__QUINDLE_HOST__={v:1,window:w" + tail + ",after:s[w]};})(" + seqs + "," +
                 script_string(options.default_window) + ");</script>";
    }
    page.insert(injection_point(page), script);
    return page;
}

void LoopbackServer::serve_page(Conn& conn, const http::Request& request) {
    if (!host_header_ok(request, page_port_))
        return reply(conn, {403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT), {}});
    if (request.method != "GET" && request.method != "HEAD") {
        http::Reply r{405, "text/plain;charset=utf-8", "Method Not Allowed", {{"Allow", "GET, HEAD"}}};
        return reply(conn, std::move(r));
    }
    // These two paths get the page with the script inserted; going on to the file code below would
    // send the file as it is on disk.
    if (request.path == "/" || request.path == "/index.html")
        return reply(conn, {200, "text/html;charset=utf-8", page_text(request.query), {}});

    const auto not_found = http::Reply{404, "text/plain;charset=utf-8", "Not Found", {}};
    // Decoding comes before splitting, so "%2e%2e" is seen as ".." and an encoded slash separates
    // segments like a plain one.
    const auto decoded = http::percent_decode(request.path, false);
    const auto& dir = host_.options_.page_dir;
    if (!decoded || dir.empty())
        return reply(conn, not_found);
    // Only plain names below the page folder: no "..", no empty or dot segments, no links followed at the end.
    std::filesystem::path file = dir;
    // Relies on a leading slash, which is dropped. "/assets/app.js" is then checked as "assets"
    // and "app.js"; "/assets/" leaves an empty last segment and gets 404.
    std::string_view rest = std::string_view(*decoded).substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        if (!safe_segment(segment))
            return reply(conn, not_found);
        file /= std::string(segment);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that is read. A
    // directory can be opened read-only too and is turned away here.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return reply(conn, not_found);
    std::string body;
    // The size is only a hint for the buffer; the end of the file decides how much is sent.
    body.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0)
        body.append(buf, static_cast<std::size_t>(n));
    if (n < 0)
        return reply(conn, {500, "text/plain;charset=utf-8", "Internal Server Error", {}});
    reply(conn, {200, std::string(content_type_for(file.native())), std::move(body), {}});
}

// The Host header is checked first, then the method, then the path. Key, window and Origin are
// left to the Host, except for the two routes handled in this class.
void LoopbackServer::serve_ipc(std::uint64_t id, Conn& conn, http::Request request) {
    if (!host_header_ok(request, ipc_port_))
        return reply_ipc(conn, {403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT)});
    const auto origin = request.header("origin");
    if (request.method == "OPTIONS") {
        // The page sends text/plain, which needs no preflight; answer one anyway, for our page only.
        if (!origin || *origin != host_.page_origin())
            return reply_ipc(conn, {403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT)});
        http::Reply r{204, "", "", {{"Access-Control-Allow-Methods", "POST"},
                                    {"Access-Control-Allow-Headers", "Content-Type"},
                                    {"Access-Control-Max-Age", "600"}}};
        return reply(conn, std::move(r));
    }
    if (request.method != "POST") {
        http::Reply r{405, "text/plain;charset=utf-8", "Method Not Allowed", {{"Allow", "POST"}}};
        return reply(conn, std::move(r));
    }
    Request host_request;
    host_request.path = request.path;
    // A missing w or k becomes an empty text and meets the same checks as a wrong one. A missing
    // Origin stays distinct from an empty one, which serve_emit depends on.
    host_request.window = http::query_value(request.query, "w").value_or("");
    host_request.key = http::query_value(request.query, "k").value_or("");
    if (origin)
        host_request.origin = std::string(*origin);
    host_request.content_type = std::string(request.header("content-type").value_or(""));

    if (request.path == "/__pull")
        return serve_pull(conn, request, std::move(host_request));
    if (request.path == "/__test/emit")
        return serve_emit(conn, request, host_request);

    host_request.body = std::move(request.body);
    // Set before the call because the answer may be posted before handle() returns; take_answers
    // accepts one only in this state.
    conn.state = State::answering;
    std::weak_ptr<Mailbox> mailbox = mailbox_;
    // The answer may come from any thread, after the connection or the whole host is gone.
    host_.handle(std::move(host_request), [mailbox, id, serial = conn.request](Response response) {
        if (auto box = mailbox.lock()) {
            {
                std::scoped_lock lock(box->mutex);
                // Even an answer given on the loop thread takes this way, so connections are
                // written from one place. The wake comes after the lock is released.
                box->answers.push_back({id, serial, std::move(response)});
            }
            box->wake();
        }
    });
}

// Swaps the list out under the lock, so handlers posting answers do not wait while sockets are
// being written.
void LoopbackServer::take_answers() {
    std::vector<Mailbox::Posted> answers;
    {
        std::scoped_lock lock(mailbox_->mutex);
        answers.swap(mailbox_->answers);
    }
    for (auto& posted : answers) {
        auto it = conns_.find(posted.conn);
        if (it == conns_.end())
            continue;
        Conn& conn = it->second;
        if (conn.state != State::answering || conn.request != posted.request)
            continue;  // the client left meanwhile (closing)
        reply_ipc(conn, std::move(posted.response));
        // Requests the client sent meanwhile may already sit in conn.in; poll reports only unread
        // socket data, so nothing else would start them.
        parse_next(posted.conn, conn);
    }
}

// Answers at once when frames are waiting, otherwise parks the connection. A frame queued between
// the look and the parking raises the mailbox flag and is found on the loop's next pass.
void LoopbackServer::serve_pull(Conn& conn, const http::Request& request, Request host_request) {
    if (!host_.admits(host_request))
        return reply_ipc(conn, {403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT)});
    std::uint64_t after = 0;
    if (const auto raw = http::query_value(request.query, "after"); raw && !raw->empty()) {
        // The whole text must be a number: "12x" stops early, "-1" does not parse and a value
        // above 64 bits overflows; all three get 400. A missing or empty value means 0.
        const auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), after);
        if (ec != std::errc{} || end != raw->data() + raw->size()) {
            std::string body;
            json::append_quoted(body, "after must be a sequence number");
            return reply_ipc(conn, {400, "application/json", std::move(body)});
        }
    }
    // The page has every frame up to `after`; those leave the queue.
    host_.acknowledge(host_request.window, after);
    // With frames 5, 6 and 7 queued and after=6, the first two are dropped and 7 is sent. It stays
    // queued until a later pull names it, so a lost answer can be asked for again.
    const auto frames = host_.frames_after(host_request.window, after);
    if (!frames.empty())
        return reply_ipc(conn, {200, "application/json", pulled(frames)});
    conn.state = State::pulling;
    conn.pull_window = std::move(host_request.window);
    conn.pull_after = after;
    conn.deadline = Clock::now() + host_.options_.pull_timeout;
}

// Replying and parsing change a Conn but neither add nor erase entries, so the map can be walked
// meanwhile. Frames are tried before the deadline, so a pull that has both gets the frames.
void LoopbackServer::service_pulls(bool timeouts_only) {
    const auto now = Clock::now();
    for (auto& [id, conn] : conns_) {
        if (conn.state != State::pulling)
            continue;
        if (!timeouts_only) {
            const auto frames = host_.frames_after(conn.pull_window, conn.pull_after);
            if (!frames.empty()) {
                reply_ipc(conn, {200, "application/json", pulled(frames)});
                // May park the same connection again with a new pull, so the deadline test below
                // is skipped for it.
                parse_next(id, conn);
                continue;
            }
        }
        if (now >= conn.deadline) {
            // An empty list ends a poll that brought nothing; the page can ask again with the same
            // number.
            reply_ipc(conn, {200, "application/json", "[]"});
            parse_next(id, conn);
        }
    }
}

std::string LoopbackServer::pulled(std::span<const Frame> frames) const {
    // [{"s":seq, ...frame}]: the frame object with its sequence number put first.
    std::string out = "[";
    for (const auto& frame : frames) {
        if (out.size() > 1)
            out.push_back(',');
        out.append(R"({"s":)").append(std::to_string(frame.seq));
        // Drops the opening brace, so the frame text must start with it. Number 7 and
        // {"t":"e","n":"x"} give {"s":7,"t":"e","n":"x"}; for "{}" just the closing brace is left
        // and no comma is written.
        const std::string_view rest = std::string_view(frame.json).substr(1);
        if (rest != "}")
            out.push_back(',');
        out.append(rest);
    }
    out.push_back(']');
    return out;
}

// Does not use admits(), which would also demand a window and an Origin. The window that matters
// here is the target named in the body.
void LoopbackServer::serve_emit(Conn& conn, const http::Request& request, const Request& host_request) {
    // The test client is no browser page: it needs the key, and an Origin when it sends one must be ours.
    if (!host_.key_matches(host_request.key) ||
        (host_request.origin && *host_request.origin != host_.page_origin()))
        return reply_ipc(conn, {403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT)});
    // Each refusal is status 400 with the sentence as a JSON string.
    auto refuse = [&](std::string_view text) {
        std::string body;
        json::append_quoted(body, text);
        reply_ipc(conn, {400, "application/json", std::move(body)});
    };
    auto doc = json::parse(request.body);
    if (!doc || !doc->root().IsObject())
        return refuse("__test/emit expects a JSON object {target, event, payload}");
    const auto& root = doc->root();
    const auto target = root.FindMember("target");
    const auto event = root.FindMember("event");
    if (target == root.MemberEnd() || !target->value.IsString() || event == root.MemberEnd() ||
        !event->value.IsString())
        return refuse("__test/emit needs the texts target and event");
    const auto label = json::text_of(target->value);
    // Checked before emitting so that a misspelt label gets a clear refusal; "*" stands for all
    // windows and skips the look-up.
    if (label != "*" && !host_.has_window(label))
        return refuse("Window " + std::string(label) + " not found");
    // May be left out; the event then carries null. Parked pulls get the frame on the loop's next
    // pass, not within this call.
    const auto payload = root.FindMember("payload");
    host_.emit(label, json::text_of(event->value),
               payload == root.MemberEnd() ? std::string("null") : encode_value(payload->value));
    reply_ipc(conn, {200, "application/json", "null"});
}

}  // namespace detail
}  // namespace quindle_fw
