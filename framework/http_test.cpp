/*
 * Checks the parser, the query decoding and the serializer on literal text, without a socket. The
 * parse tests share one set of tiny limits, so going over them takes only a short string. Refusals
 * and keep-alive cases are tables run by a loop, so a new case is one more row, and a failed check
 * prints the row it was on.
 */
#include "http.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quindle_fw::detail::http;

// The table of refusals depends on these: a length of 17 is one over the body limit, and 300
// characters overrun the header limit.
constexpr Limits SMALL{.max_header_bytes = 256, .max_body_bytes = 16};

TEST(HttpParse, ReadsARequestAndLeavesThePipelinedRest) {
    const std::string first = "POST /scan_start?w=main&k=abc HTTP/1.1\r\nHost: 127.0.0.1:9\r\n"
                              "Content-Type: text/plain\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    const std::string second = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // The joined string is a temporary that is gone after this statement; the result can still be
    // read because Request holds its own strings.
    const auto r = parse_request(first + second, SMALL);
    ASSERT_EQ(r.state, Parse::done);
    EXPECT_EQ(r.consumed, first.size());
    EXPECT_EQ(r.request.method, "POST");
    EXPECT_EQ(r.request.path, "/scan_start");
    EXPECT_EQ(r.request.query, "w=main&k=abc");
    EXPECT_EQ(r.request.header("content-type"), "text/plain");
    EXPECT_EQ(r.request.body, "{\"a\":1}");
    EXPECT_TRUE(r.request.keep_alive);
}

TEST(HttpParse, WaitsForTheWholeRequestAtEverySplit) {
    const std::string text = "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    // Cuts from 0 to one byte short, so splits inside the blank line that ends the head and inside
    // the body are covered too.
    for (std::size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_EQ(parse_request(text.substr(0, cut), SMALL).state, Parse::incomplete) << cut;
    EXPECT_EQ(parse_request(text, SMALL).state, Parse::done);
}

TEST(HttpParse, RefusesMalformedAndOversizedRequests) {
    struct Case {
        const char* what;
        std::string text;
        int status;
    };
    // The huge length does not fit size_t and so gives 400, not 413. The last two rows reach 431
    // by different paths: one head is complete, the other never ends.
    const Case cases[] = {
        {"no target", "GET HTTP/1.1\r\n\r\n", 400},
        {"extra space", "GET / x HTTP/1.1\r\n\r\n", 400},
        {"absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", 400},
        {"not http", "GET / FTP/1.0\r\n\r\n", 400},
        {"http/2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"bad method", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"control in value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"length with junk", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        {"header too large", "GET / HTTP/1.1\r\nA: " + std::string(300, 'x') + "\r\n\r\n", 431},
        {"endless header", "GET / HTTP/1.1\r\nA: " + std::string(300, 'x'), 431},
    };
    for (const auto& c : cases) {
        const auto r = parse_request(c.text, SMALL);
        EXPECT_EQ(r.state, Parse::failed) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(HttpParse, KeepAliveFollowsVersionAndConnectionHeader) {
    struct Case {
        std::string text;
        bool keep_alive;
    };
    // The third row mixes case in the name and the token and puts close second in the list.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nconnection: Upgrade, Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_request(c.text, SMALL).request.keep_alive, c.keep_alive) << c.text;
}

TEST(HttpParse, SkipsStrayLineBreaksBetweenRequestsAndAcceptsRepeatedEqualLengths) {
    // The four leading bytes are skipped yet must count as consumed, or the caller would cut the
    // buffer in the wrong place. The differently spelled names show that repeats are recognised
    // after lowering.
    const std::string text = "\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok";
    const auto r = parse_request(text, SMALL);
    ASSERT_EQ(r.state, Parse::done);
    EXPECT_EQ(r.consumed, text.size());
    EXPECT_EQ(r.request.body, "ok");
}

TEST(HttpQuery, DecodesValuesAndTakesTheFirst) {
    // flag has no '=' and must come back as an empty string, while bad ends in a cut-off escape
    // and gives nothing, the same as a missing name.
    const std::string_view q = "w=main%2Fx&k=a+b&after=12&w=other&flag&bad=%2";
    EXPECT_EQ(query_value(q, "w"), "main/x");
    EXPECT_EQ(query_value(q, "k"), "a b");
    EXPECT_EQ(query_value(q, "after"), "12");
    EXPECT_EQ(query_value(q, "flag"), "");
    EXPECT_EQ(query_value(q, "bad"), std::nullopt);
    EXPECT_EQ(query_value(q, "missing"), std::nullopt);
    EXPECT_EQ(query_value("", "w"), std::nullopt);
    EXPECT_EQ(percent_decode("%zz", false), std::nullopt);
    EXPECT_EQ(percent_decode("a+b%41", false), "a+bA");
}

TEST(HttpSerialize, WritesLengthConnectionAndOmitsTheBodyForHead) {
    const Reply reply{200, "application/json", "[1]", {{"Cache-Control", "no-store"}}};
    EXPECT_EQ(serialize(reply, true),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\nCache-Control: no-store\r\n"
              "Connection: keep-alive\r\n\r\n[1]");
    // Ending in the blank line shows the body is gone, though Content-Length still says 3.
    const auto head = serialize(reply, false, true);
    EXPECT_TRUE(head.ends_with("Content-Length: 3\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"));
}

}  // namespace
