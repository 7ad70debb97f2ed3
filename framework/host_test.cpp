/*
 * Tests the host core through a fake backend with two windows, "main" and "settings". Page calls
 * are made by building a request that passes the checks, changing what a case needs, and catching
 * the response that handle gives before it returns. Frames going to the page are read back from
 * the pull queue or from the list the fake backend records. The remaining tests cover Answer,
 * which must reply exactly once, and the parsing of channel references.
 */
#include <quindle_fw/host.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <quindle_fw/log.hpp>

namespace {

using namespace quindle_fw;

constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef";
constexpr std::string_view ORIGIN = "http://127.0.0.1:4000";

// A backend that records what the core hands it.
class FakeHost final : public Host {
public:
    explicit FakeHost(Delivery delivery = Delivery::pull) : Host(std::string(KEY), std::string(ORIGIN), delivery) {
        add_window("main");
        add_window("settings");
    }
    // Must come first here: pushed_ and mutex_ are destroyed before the base destructor runs, and
    // a late push would use them.
    ~FakeHost() override { detach_backend(); }

    std::vector<std::pair<std::string, Frame>> pushed() {
        std::scoped_lock lock(mutex_);
        return pushed_;
    }
    using Host::Delivery;
    using Host::acknowledge;
    using Host::frames_after;
    using Host::last_seq;

protected:
    void push_impl(const std::string& window, std::span<const Frame> frames) override {
        // A mutex of its own, because the host's is already held during this call and pushed() may
        // be called from another thread. The frames are copied, as the span need not outlive the
        // call.
        std::scoped_lock lock(mutex_);
        for (const auto& f : frames)
            pushed_.emplace_back(window, f);
    }
    int run_impl() override { return 0; }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, Frame>> pushed_;
};

// Passes the key, origin and window checks as it stands, so a test that changes one field knows
// what caused a refusal.
Request good_request(std::string path, std::string body = "") {
    Request r;
    r.path = std::move(path);
    r.window = "main";
    r.key = std::string(KEY);
    r.origin = std::string(ORIGIN);
    r.content_type = "text/plain;charset=UTF-8";
    r.body = std::move(body);
    return r;
}

// Sends `request` and returns the answer (the test's handlers all answer before returning).
Response call(Host& host, Request request) {
    std::optional<Response> got;
    host.handle(std::move(request), [&](Response r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value());
    // Without an answer the expectation above has already failed; the empty response lets the test
    // go on without reading an empty optional.
    return got.value_or(Response{});
}

std::vector<std::string> jsons(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames)
        out.push_back(f.json);
    return out;
}

TEST(HostChannel, NumbersFramesAndEndsWhenTheLastCopyGoes) {
    FakeHost host;
    {
        Channel channel = host.channel("main", 7);
        Channel copy = channel;
        EXPECT_TRUE(channel.send(R"({"event":"progress"})"));
        EXPECT_TRUE(copy.send("1"));
        { Channel dropped = copy; }  // not the last copy: no end frame yet
        EXPECT_TRUE(channel.send("\"x\""));
        // Three messages and no end frame, although one copy has already gone.
        EXPECT_EQ(host.frames_after("main", 0).size(), 3u);
    }
    // Both remaining copies are gone now, so a fourth frame has arrived. Its channel index is 3,
    // while its window number is 4: indexes start at 0, window numbers at 1.
    const auto frames = host.frames_after("main", 0);
    EXPECT_EQ(jsons(frames), (std::vector<std::string>{
                                 R"({"t":"c","c":7,"i":0,"m":{"event":"progress"}})",
                                 R"({"t":"c","c":7,"i":1,"m":1})",
                                 R"({"t":"c","c":7,"i":2,"m":"x"})",
                                 R"({"t":"e","c":7,"i":3})",
                             }));
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].seq, i + 1);
}

TEST(HostChannel, SendsFromManyThreadsKeepIndexOrderInTheQueue) {
    FakeHost host;
    {
        Channel channel = host.channel("main", 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([channel]() mutable {
                for (int i = 0; i < 200; ++i)
                    channel.send("0");
            });
        // The threads hold copies of the channel. After the joins the local one is the last, so
        // the end frame follows when this block closes.
        for (auto& t : threads)
            t.join();
    }
    const auto frames = host.frames_after("main", 0);
    // Four threads with 200 messages each make 800, plus one end frame. The messages are
    // identical, so it does not matter which thread got which index.
    ASSERT_EQ(frames.size(), 801u);
    for (std::size_t i = 0; i < 800; ++i)
        EXPECT_EQ(frames[i].json, R"({"t":"c","c":1,"i":)" + std::to_string(i) + R"(,"m":0})");
    EXPECT_EQ(frames.back().json, R"({"t":"e","c":1,"i":800})");
}

TEST(HostChannel, FailsQuietlyOnceThePageSideIsGone) {
    auto host = std::make_unique<FakeHost>();
    Channel to_closed = host->channel("settings", 2);
    // Making a channel to an unknown window succeeds; the failure shows at the send.
    Channel unknown = host->channel("nowhere", 3);
    Channel outlives = host->channel("main", 4);
    host->remove_window("settings");
    EXPECT_FALSE(to_closed.send("1"));
    EXPECT_FALSE(unknown.send("1"));
    EXPECT_TRUE(outlives.send("1"));
    // Destroys the core along with the host, so the channel's weak pointer can no longer be
    // locked.
    host.reset();
    EXPECT_FALSE(outlives.send("2"));  // and its end frame, when it goes, reaches nobody
    EXPECT_FALSE(Channel().send("1"));
}

TEST(HostFrames, SequenceIsPerWindowAndAcknowledgedFramesLeave) {
    FakeHost host;
    // The payload is inserted as JSON text, so a string needs its own quotes.
    EXPECT_TRUE(host.emit("*", "vusk://menu", R"("about")"));
    EXPECT_TRUE(host.emit("main", "watch://changed", "{}"));
    // Reaches no window, so it uses up no number: "main" still stands at 2 below.
    EXPECT_FALSE(host.emit("nowhere", "x", "null"));
    EXPECT_EQ(jsons(host.frames_after("settings", 0)),
              std::vector<std::string>{R"({"t":"v","n":"vusk://menu","p":"about"})"});
    const auto main = host.frames_after("main", 0);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main[1].seq, 2u);
    EXPECT_EQ(main[1].json, R"({"t":"v","n":"watch://changed","p":{}})");
    // Asking for what comes after 1 leaves out the menu event and returns frame 2.
    EXPECT_EQ(host.frames_after("main", 1).size(), 1u);
    host.acknowledge("main", 1);
    EXPECT_EQ(host.frames_after("main", 0).size(), 1u);
    // Acknowledging shortens the queue but leaves the numbering alone.
    EXPECT_EQ(host.last_seq("main"), 2u);
    // The broadcast counts twice, once per window, and the event for "main" once.
    EXPECT_EQ(host.pushed().size(), 3u);  // every frame was announced to the backend
}

TEST(HostFrames, PushDeliveryKeepsNothingQueued) {
    FakeHost host(FakeHost::Delivery::push);
    host.emit("main", "a", "1");
    host.emit("main", "b", "2");
    // The queue stays empty, yet the pushed frames below are still numbered from 1.
    EXPECT_TRUE(host.frames_after("main", 0).empty());
    const auto pushed = host.pushed();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].second.seq, 1u);
    EXPECT_EQ(pushed[1].second.json, R"({"t":"v","n":"b","p":2})");
}

TEST(HostChecks, RefusesWrongKeyWindowOrOriginWithoutReachingTheDispatcher) {
    struct Case {
        const char* what;
        void (*spoil)(Request&);
    };
    // Each case spoils one field of a good request. The shortened and the lengthened key agree
    // with the real one over their common length, so the length alone has to give them away. The
    // origins include near misses, such as the right host with another port or a slash at the end.
    const Case cases[] = {
        {"wrong key", [](Request& r) { r.key[0] = 'f'; }},
        {"empty key", [](Request& r) { r.key.clear(); }},
        {"key prefix", [](Request& r) { r.key.pop_back(); }},
        {"key with more after it", [](Request& r) { r.key += "0"; }},
        {"unknown window", [](Request& r) { r.window = "popup"; }},
        {"no window", [](Request& r) { r.window.clear(); }},
        {"no origin", [](Request& r) { r.origin.reset(); }},
        {"foreign origin", [](Request& r) { r.origin = "http://evil.example"; }},
        {"origin of another port", [](Request& r) { r.origin = "http://127.0.0.1:4001"; }},
        {"origin with a path", [](Request& r) { r.origin = std::string(ORIGIN) + "/"; }},
        {"opaque origin", [](Request& r) { r.origin = "null"; }},
    };
    FakeHost host;
    int dispatched = 0;
    host.set_dispatcher([&](Call& c) {
        ++dispatched;
        c.answer.resolve_json("null");
        return true;
    });
    for (const auto& c : cases) {
        auto request = good_request("/home_dir");
        c.spoil(request);
        const auto answer = call(host, request);
        EXPECT_EQ(answer.status, 403) << c.what;
        EXPECT_EQ(answer.body, "refused") << c.what;
    }
    // The refused requests must not have run a handler, whatever status they returned.
    EXPECT_EQ(dispatched, 0);
    // The same request unspoiled gets through, which shows that the refusals came from the
    // changes.
    EXPECT_EQ(call(host, good_request("/home_dir")).status, 200);
    EXPECT_EQ(dispatched, 1);
}

TEST(HostRouting, NamesTheDispatcherDeclinesAreNotFound) {
    FakeHost host;
    EXPECT_EQ(call(host, good_request("/scan_start")).body, R"("Command scan_start not found")");  // no dispatcher
    host.set_dispatcher([](Call& c) {
        if (c.name != "home_dir")
            return false;
        c.answer.resolve_json(R"("/home/u")");
        return true;
    });
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    // Names are compared exactly, so capitals or a trailing slash make another command. "/" leaves
    // an empty name, hence the two spaces in its text. "/plugin/store" has no operation, so
    // nothing follows the bar.
    const Case cases[] = {
        {"/home_dir", 200, R"("/home/u")"},
        {"/HOME_DIR", 400, R"("Command HOME_DIR not found")"},
        {"/home_dir/", 400, R"("Command home_dir/ not found")"},
        {"/", 400, R"("Command  not found")"},
        {"/plugin/store/get", 400, R"("Command plugin:store|get not found")"},
        {"/plugin/store", 400, R"("Command plugin:store| not found")"},
    };
    for (const auto& c : cases) {
        const auto answer = call(host, good_request(c.path));
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
        EXPECT_EQ(answer.content_type, "application/json") << c.path;
    }
}

TEST(HostRouting, PluginCallsReachTheirServiceWithTheOperation) {
    FakeHost host;
    std::vector<std::string> seen;
    // Returns false for other operations without touching the answer, which leaves the "not found"
    // rejection to the host.
    host.set_plugin_handler("store", [&](PluginCall& c) {
        if (c.op != "get")
            return false;
        seen.push_back(c.window + " " + c.op + " " + c.args.value_or("<bytes>"));
        c.answer.resolve_json("42");
        return true;
    });
    host.set_dispatcher([](Call&) -> bool { ADD_FAILURE() << "plug-in calls never reach the dispatcher"; return false; });
    EXPECT_EQ(call(host, good_request("/plugin/store/get", R"({"key":"a"})")).body, "42");
    EXPECT_EQ(call(host, good_request("/plugin/store/set")).body, R"("Command plugin:store|set not found")");
    // The declined "set" call added no entry, since the handler returned before recording it.
    EXPECT_EQ(seen, std::vector<std::string>{R"(main get {"key":"a"})"});
}

TEST(HostRouting, CapabilityRefusalComesBeforeAnyHandler) {
    FakeHost host;
    int handled = 0;
    host.set_dispatcher([&](Call& c) {
        ++handled;
        c.answer.resolve_json("null");
        return true;
    });
    host.set_plugin_handler("opener", [&](PluginCall& c) {
        ++handled;
        c.answer.resolve_json("null");
        return true;
    });
    std::vector<std::string> asked;
    host.set_capability_check([&](const CapabilityQuery& q) {
        asked.push_back(std::string(q.window) + " " + std::string(q.command) + " [" + std::string(q.service) + "|" +
                        std::string(q.op) + "] " + q.args.value_or(""));
        return q.service.empty() || q.args.value_or("").find("https://ok") != std::string::npos;
    });
    EXPECT_EQ(call(host, good_request("/plugin/opener/open_url", R"({"url":"https://evil"})")).body,
              R"("Command plugin:opener|open_url not allowed by ACL")");
    // The refused call was stopped before the handler, so the counter has not moved.
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(call(host, good_request("/plugin/opener/open_url", R"({"url":"https://ok"})")).status, 200);
    EXPECT_EQ(call(host, good_request("/home_dir")).status, 200);
    // One run of the "opener" handler and one of the dispatcher.
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(asked.front(), R"(main plugin:opener|open_url [opener|open_url] {"url":"https://evil"})");
    // A dispatcher command has neither service nor operation, and its empty body has already
    // become "{}".
    EXPECT_EQ(asked.back(), "main home_dir [|] {}");
}

TEST(HostRouting, TextBodiesAreArgumentsAndOtherBodiesAreBytes) {
    struct Case {
        std::string content_type, body;
        std::optional<std::string> args;
    };
    // Covers a missing content type, capitals in the type and empty bodies. The last two cases
    // have types that are not text, so the handler gets no arguments at all.
    const Case cases[] = {
        {"text/plain;charset=UTF-8", R"({"a":1})", R"({"a":1})"},
        {"text/plain;charset=UTF-8", "", "{}"},
        {"", "", "{}"},
        {"Application/JSON", "[1]", "[1]"},
        {"application/octet-stream", "\x01\x02", std::nullopt},
        {"multipart/form-data; boundary=x", "--x", std::nullopt},
    };
    FakeHost host;
    std::optional<std::string> args;
    host.set_dispatcher([&](Call& c) {
        args = c.args;
        c.answer.resolve_json("null");
        return true;
    });
    for (const auto& c : cases) {
        auto request = good_request("/children", c.body);
        request.content_type = c.content_type;
        call(host, request);
        // Compares optionals, so absent arguments differ from empty text.
        EXPECT_EQ(args, c.args) << c.content_type;
    }
}

TEST(HostRouting, ADispatcherThatThrowsOrDropsTheCallStillAnswersIt) {
    FakeHost host;
    std::vector<std::string> log;
    set_log_sink([&](std::string_view line) { log.emplace_back(line); });
    host.set_dispatcher([](Call& c) -> bool {
        if (c.name == "throws")
            throw std::runtime_error("broken");
        // Moving the answer out and letting it go at the end of the handler triggers the
        // rejection, although the handler returns true.
        Answer taken = std::move(c.answer);  // and dropped unanswered
        return true;
    });
    const auto thrown = call(host, good_request("/throws"));
    const auto dropped = call(host, good_request("/drops"));
    // The sink refers to the local log, so it is removed before the assertions, one of which can
    // leave the test early.
    set_log_sink(nullptr);
    EXPECT_EQ(thrown.status, 400);
    EXPECT_EQ(thrown.body, "\"" + std::string(DROPPED_TEXT) + "\"");
    EXPECT_EQ(dropped.body, thrown.body);
    // The exception is logged; the dropped call is answered without a log line.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("throws"), std::string::npos);
}

TEST(HostEvents, ThePageEmitsThroughTheEventService) {
    FakeHost host;
    // No "event" handler is registered, so the host's built-in one answers.
    EXPECT_EQ(call(host, good_request("/plugin/event/emit",
                                      R"({"event":"vusk:settings-changed","payload":{"theme":"ink","n":[1,2.5]}})"))
                  .body,
              "null");
    EXPECT_EQ(call(host, good_request("/plugin/event/emit_to", R"({"target":"settings","event":"ping"})")).body,
              "null");
    // Without an event name the call is rejected and no frame is sent, which the frame lists below
    // confirm.
    EXPECT_EQ(call(host, good_request("/plugin/event/emit", R"({"payload":1})")).status, 400);
    EXPECT_EQ(jsons(host.frames_after("settings", 0)),
              (std::vector<std::string>{R"({"t":"v","n":"vusk:settings-changed","p":{"theme":"ink","n":[1,2.5]}})",
                                        R"({"t":"v","n":"ping","p":null})"}));
    // Just the broadcast: "ping" went to "settings" alone.
    EXPECT_EQ(host.frames_after("main", 0).size(), 1u);
}

TEST(Answer, AnswersOnceAndRejectsWhenDropped) {
    std::vector<Response> got;
    {
        Answer a([&](Response r) { got.push_back(std::move(r)); });
        a.resolve_bytes({0, 255, 10});
        a.resolve_json("1");  // ignored
        EXPECT_FALSE(a.pending());
    }
    { Answer b([&](Response r) { got.push_back(std::move(r)); }); }
    {
        Answer c([&](Response r) { got.push_back(std::move(r)); });
        c.reject_error(R"({"code":"io","message":"Disk full."})");
        Answer d([&](Response r) { got.push_back(std::move(r)); });
        // Assigning over an unanswered call rejects that call first. What d takes over has already
        // been answered, so its end adds nothing.
        d = std::move(c);  // d's own call had no answer: it is rejected, c's answer is already out
    }
    { Answer e([&](Response r) { got.push_back(std::move(r)); }); e.reject_text("say \"hi\"\n"); }
    {
        Answer from([&](Response r) { got.push_back(std::move(r)); });
        // Moving hands over the duty to answer, so the source must no longer be pending or it
        // would reply as well.
        Answer to(std::move(from));  // only `to` answers: one rejection, not two
        EXPECT_FALSE(from.pending());
    }
    // In order: the bytes, b's rejection, c's error, the rejection of d's own call, e's text, and
    // the one from "to". The ignored second answer adds nothing.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[0].content_type, "application/octet-stream");
    // The length is given because the first byte is zero; built from a plain C string, the
    // expected value would be empty.
    EXPECT_EQ(got[0].body, std::string("\x00\xff\n", 3));
    EXPECT_EQ(got[1].body, "\"" + std::string(DROPPED_TEXT) + "\"");
    // An error object gives 500, while a text rejection or a dropped answer gives 400.
    EXPECT_EQ(got[2].status, 500);
    EXPECT_EQ(got[2].body, R"({"code":"io","message":"Disk full."})");
    EXPECT_EQ(got[3].status, 400);
    EXPECT_EQ(got[4].body, R"("say \"hi\"\n")");
}

TEST(ChannelRef, ParsesOnlyTheChannelForm) {
    EXPECT_EQ(parse_channel_ref("__CHANNEL__:0"), 0u);
    // The largest 64-bit unsigned value, 2^64 - 1. One more is among the bad inputs below and must
    // be refused, not wrapped round to 0.
    EXPECT_EQ(parse_channel_ref("__CHANNEL__:18446744073709551615"), 18446744073709551615u);
    // The number must be plain digits up to the end: a sign, a space or a trailing letter fails.
    // The prefix is needed and its case counts.
    for (std::string_view bad : {"", "__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:+1", "__CHANNEL__: 1",
                                 "__CHANNEL__:1x", "__channel__:1", "__CHANNEL__:18446744073709551616", "1"})
        EXPECT_FALSE(parse_channel_ref(bad).has_value()) << bad;
}

}  // namespace
