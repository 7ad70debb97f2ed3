/*
 * Checks how JSONL transcripts in the claude and codex formats become a Transcript of reply
 * counts, token sums, project, last reply time and splits by day and model. Inline texts go
 * through read_text, which writes them to a file and reads that with Transcript::of, so file
 * reading and parsing are tested together; usage_line builds a countable claude line around a
 * given usage object. Fixture files cover the ordinary rules, and tables of cases cover the edges.
 * The later tests cover timestamps, the round trip through stored_form and from_stored_form, the
 * walk for transcript files under a home folder, and the marker search, held against
 * std::string::find.
 */
#include <vusk_core/agents/transcript.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include <random>
#include <utility>
#include <vector>

#include <vusk_test/support.hpp>

#include "search.hpp"

namespace agents = vusk_core::agents;
namespace fs = std::filesystem;
using agents::Tokens;
using agents::TranscriptFormat;

namespace {

// A read that fails is recorded as a test failure here and yields an empty Transcript, so callers
// can use the result without a check. Tests that expect a read to fail call Transcript::of
// directly instead.
agents::Transcript read_text(std::string_view text, TranscriptFormat format = TranscriptFormat::claude) {
    vusk_test::TempDir d;
    vusk_test::write_file(d / "t.jsonl", text);
    auto t = agents::Transcript::of(d / "t.jsonl", format);
    EXPECT_TRUE(t);
    return t ? *t : agents::Transcript{};
}

// Both arguments are pasted in as raw JSON, so a usage that is malformed on purpose reaches the
// reader unchanged. A non-empty extra must end with a comma, as in "cwd":"/first", because the
// message key follows it directly.
std::string usage_line(std::string_view usage, std::string_view extra = "") {
    return R"({"timestamp":"2025-01-02T03:04:05Z",)" + std::string(extra) +
           R"("message":{"model":"m","content":"hi","usage":)" + std::string(usage) + "}}\n";
}

}  // namespace

TEST(TranscriptClaude, ReadsTheFixtureByItsRules) {
    const auto t = agents::Transcript::of(TESTDATA_DIR "/claude.jsonl", TranscriptFormat::claude);
    // The checks below dereference t, so a failed read has to end the test here rather than be
    // noted and passed over.
    ASSERT_TRUE(t);
    // msg_1 is logged twice with the same ids: counted once. The two ids-less opus lines both count.
    EXPECT_EQ(t->replies, 4u);
    // Of these, 10 input and 20 output belong to the sonnet model below; the remaining 2 and 4
    // come from the other replies. The third number is the cache read count, as the codex
    // fixture's sum of 120 and 10 also shows.
    EXPECT_EQ(t->tokens, (Tokens{12, 24, 300, 40, 5}));
    EXPECT_EQ(t->project, "/work/app");
    EXPECT_EQ(t->last_reply, 1'748'862'000'000u);  // 2025-06-02 11:00:00 UTC
    // The two days hold 1 + 3 = 4 replies, the full total, whereas the models add up to one less
    // because of the synthetic reply.
    ASSERT_EQ(t->by_day.size(), 2u);
    EXPECT_EQ(t->by_day.at("2025-06-01").replies, 1u);
    EXPECT_EQ(t->by_day.at("2025-06-02").replies, 3u);  // the "<synthetic>" reply counts by day
    ASSERT_EQ(t->by_model.size(), 2u);                  // but not by model
    EXPECT_EQ(t->by_model.at("claude-sonnet-4").tokens, (Tokens{10, 20, 300, 40, 5}));
    EXPECT_EQ(t->by_model.at("claude-opus-4").replies, 2u);
}

// A missing count is zero, but a count that is present and not a plain unsigned integer makes the
// whole line uncounted, not just that field. Both numbers are checked so that a refused line can
// be told from a counted one with zero input.
TEST(TranscriptClaude, CountsAreWholeNumbersOrTheLineIsSkipped) {
    struct Case {
        std::string_view usage;
        std::uint64_t replies, input;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value and still counts; one more does
    // not fit, so its line is refused rather than wrapped or capped. 1.0 and 1e3 are whole in
    // value but not written as integers, so they are refused too. A repeated key is refused even
    // though either value alone would do, and null is not the same as absent, also for the nested
    // details object.
    for (const auto& c : std::initializer_list<Case>{{R"({})", 1, 0},
                                                     {R"({"input_tokens":7})", 1, 7},
                                                     {R"({"input_tokens":18446744073709551615})", 1, 18446744073709551615ull},
                                                     {R"({"input_tokens":18446744073709551616})", 0, 0},
                                                     {R"({"input_tokens":null})", 0, 0},
                                                     {R"({"input_tokens":1.5})", 0, 0},
                                                     {R"({"input_tokens":1.0})", 0, 0},
                                                     {R"({"input_tokens":1e3})", 0, 0},
                                                     {R"({"input_tokens":-1})", 0, 0},
                                                     {R"({"input_tokens":"5"})", 0, 0},
                                                     {R"({"input_tokens":1,"input_tokens":2})", 0, 0},
                                                     {R"({"output_tokens_details":{}})", 1, 0},
                                                     {R"({"output_tokens_details":null})", 0, 0},
                                                     {R"({"output_tokens_details":{"thinking_tokens":null}})", 0, 0}}) {
        const auto t = read_text(usage_line(c.usage));
        EXPECT_EQ(t.replies, c.replies) << c.usage;
        EXPECT_EQ(t.tokens.input, c.input) << c.usage;
    }
}

// Strictness applies to the fields the reader uses: a repeated message key or bad bytes in cwd or
// model drop the line, while a repeated unknown key or bad bytes in the prompt do not matter.
TEST(TranscriptClaude, OnlyWhiteSpaceMayFollowAndOnlyReadTextsMustBeUtf8) {
    struct Case {
        std::string line;
        std::uint64_t replies;
    };
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so any check of the text that holds
    // them must fail.
    const std::string bad = "\xff\xfe";
    // Null is accepted for cwd, timestamp and model as if they were absent, but a cwd of another
    // type refuses the line. Ids are treated more loosely: a numeric id or an array as requestId
    // still leaves the reply counted. The first case shows that spaces and a carriage return may
    // follow the object; a second object or a stray letter may not.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"message":{"usage":{}}}  )" "\r\n", 1},
             {R"({"message":{"usage":{}}} x)" "\n", 0},
             {R"({"message":{"usage":{}}}{})" "\n", 0},
             {R"([{"message":{"usage":{}}}])" "\n", 0},
             {R"({"message":{"usage":{}},"message":{"usage":{}}})" "\n", 0},
             {R"({"message":{"usage":{}},"noise":1,"noise":2})" "\n", 1},
             {R"({"message":{"content":")" + bad + R"(","usage":{}}})" "\n", 1},  // a prompt with bad bytes
             {R"({"cwd":")" + bad + R"(","message":{"usage":{}}})" "\n", 0},
             {R"({"message":{"model":")" + bad + R"(","usage":{}}})" "\n", 0},
             {R"({"cwd":null,"timestamp":null,"message":{"model":null,"usage":{}}})" "\n", 1},
             {R"({"cwd":5,"message":{"usage":{}}})" "\n", 0},
             {R"({"message":null})" "\n", 0},
             {R"({"message":{"id":5,"usage":{}},"requestId":[]})" "\n", 1},
         }) {
        EXPECT_EQ(read_text(c.line).replies, c.replies) << c.line;
    }
}

// A reply is a repeat when both its message id and its request id were seen before in the same
// file. Without a request id there is no pair to compare, so each such line counts.
TEST(TranscriptClaude, RepeatedRepliesCountOnceOnlyWithBothIds) {
    const std::string both = R"({"requestId":"r","message":{"id":"m1","usage":{"output_tokens":3}}})" "\n";
    const std::string other_request = R"({"requestId":"s","message":{"id":"m1","usage":{"output_tokens":3}}})" "\n";
    const std::string no_request = R"({"message":{"id":"m1","usage":{"output_tokens":3}}})" "\n";
    EXPECT_EQ(read_text(both + both).replies, 1u);
    // The third line repeats the first with another reply in between, so comparing with just the
    // previous line would wrongly give 3.
    EXPECT_EQ(read_text(both + other_request + both).replies, 2u);
    EXPECT_EQ(read_text(no_request + no_request).replies, 2u);
    // Another file starts afresh.
    EXPECT_EQ(read_text(both).replies, 1u);
}

TEST(TranscriptClaude, ProjectIsTheFirstCountedCwd) {
    // The first line has a cwd but no usage, so it is not counted and its cwd is passed over. The
    // second counts but has no cwd, which leaves the project open for the third; the fourth comes
    // too late to replace it. Lines two to four make the 3 replies.
    const auto t = read_text(R"({"cwd":"/not-counted","message":{}})" "\n" R"({"message":{"usage":{}}})" "\n" +
                             usage_line("{}", R"("cwd":"/first",)") + usage_line("{}", R"("cwd":"/second",)"));
    EXPECT_EQ(t.project, "/first");
    EXPECT_EQ(t.replies, 3u);
}

TEST(TranscriptClaude, LongLinesAndLinesAcrossReadsAreReadWhole) {
    // A 20 MB line, a line that straddles the 1 MiB read boundary, and a last line without a line feed.
    const std::string padding(20'000'000, 'p');
    std::string text = R"({"pad":")" + padding + R"(","message":{"usage":{"output_tokens":1}}})" "\n";
    // Puts the 1 MiB boundary inside the JSON after the padding. The first line is 20,000,051
    // bytes, which is 77,107 past a multiple of 1 MiB, so 971,439 letters follow the 8 bytes that
    // open the pad. The padding then ends 30 - 8 = 22 bytes before the boundary, which falls just
    // ahead of "output_tokens".
    const std::size_t to_boundary = (1 << 20) - text.size() % (1 << 20) - 30;
    text += R"({"pad":")" + std::string(to_boundary, 'q') + R"(","message":{"usage":{"output_tokens":10}}})" "\n";
    text += R"({"message":{"usage":{"output_tokens":100}}})";
    // The counter is a running total that earlier reads may have raised, so only its growth is
    // compared. Growth equal to the text's size means no byte was fetched twice, even for the line
    // that outgrows the buffer.
    const auto before = agents::transcript_bytes_read();
    const auto t = read_text(text);
    EXPECT_EQ(t.replies, 3u);
    // The lines carry 1, 10 and 100, so a wrong sum shows which of them was lost or counted twice.
    EXPECT_EQ(t.tokens.output, 111u);
    EXPECT_EQ(agents::transcript_bytes_read() - before, text.size());
}

// The file is read a piece at a time (256 KiB) into a 1 MiB buffer; a line longer than the buffer goes on in the
// line buffer. A marker cut by the end of a read, at any of its bytes, still marks its line: the end of a piece
// (short lines keep every piece whole, so pieces end at multiples of 256 KiB in the file), and the buffer's end
// inside a long line (1 MiB and 2 MiB into the line, wherever the line began).
TEST(TranscriptReading, MarkersCutByTheEndOfAReadStillMarkTheirLine) {
    struct Case {
        std::string_view marker;
        TranscriptFormat format;
        std::string lines;  // the first holds the marker that is cut, after the padding "@"
        std::uint64_t replies, output;
        std::string_view model;  // "": no model counted
    };
    // A turn_context line names the model but is no reply itself. This line follows it to supply
    // the reply, so a missed context marker shows up as a missing model while the reply count
    // stays right.
    const std::string codex_usage =
        R"({"timestamp":"2025-06-01T00:00:00Z","payload":{"info":{"last_token_usage":{"output_tokens":7,"total_tokens":7}}}})" "\n";
    const Case claude{"\"usage\"", TranscriptFormat::claude,
                      R"({"pad":"@","message":{"model":"m","usage":{"output_tokens":5}}})" "\n", 1, 5, "m"};
    const Case cases[] = {
        claude,
        {"turn_context", TranscriptFormat::codex, R"({"type":"turn_context","pad":"@","payload":{"model":"gpt"}})" "\n" + codex_usage, 1, 7, "gpt"},
        {"token_usage", TranscriptFormat::codex, R"({"type":"token_usage","pad":"@","payload":{"info":{"last_token_usage":{"output_tokens":3,"total_tokens":3}}}})" "\n", 1, 3, ""},
    };
    // Replies and output show that a usage line was noticed; the model check shows the same for a
    // context line, whose loss would leave the other two numbers unchanged.
    const auto check = [](const Case& c, const std::string& text, const std::string& where) {
        const auto t = read_text(text, c.format);
        EXPECT_EQ(t.replies, c.replies) << where;
        EXPECT_EQ(t.tokens.output, c.output) << where;
        EXPECT_EQ(t.by_model.size(), c.model.empty() ? 0u : 1u) << where;
        if (!c.model.empty()) {
            EXPECT_TRUE(t.by_model.contains(std::string(c.model))) << where;
        }
    };
    const std::size_t piece = std::size_t{1} << 18, buffer = std::size_t{1} << 20;
    for (const auto& c : cases) {
        // The short form drops the "@" and leaves the pad empty, which keeps the line far smaller
        // than a piece.
        const std::string lines = c.lines.substr(0, c.lines.find('@')) + c.lines.substr(c.lines.find('@') + 1);
        const std::size_t marker_at = lines.find(c.marker);
        // The cut runs from 1 to one less than the marker's length, so at least one byte lies on
        // each side. The filler and its line feed take end - cut - marker_at bytes, which puts the
        // marker at end - cut. For the claude line marker_at is 33: with cut 3 and end 262,144
        // there are 262,107 letters and a line feed, and the marker starts at 262,141.
        for (std::size_t cut = 1; cut < c.marker.size(); ++cut)
            for (const std::size_t end : {piece, buffer, buffer + piece}) {
                // A line without markers first, so that `cut` bytes of the marker come before `end`.
                const std::string text = std::string(end - cut - marker_at - 1, 'f') + "\n" + lines;
                check(c, text, std::string(c.marker) + " cut after " + std::to_string(cut) + " at " + std::to_string(end));
            }
    }
    // Only the claude line is used here because its pad comes before its marker, so stretching the
    // pad moves the marker deep into the line. In the codex lines the marker stands ahead of the
    // pad.
    for (std::size_t cut = 1; cut < claude.marker.size(); ++cut)
        for (const std::size_t into : {buffer, 2 * buffer})
            for (const std::size_t before : {std::size_t{0}, std::size_t{1000}, piece + 77}) {
                const std::size_t pad_at = claude.lines.find('@');
                const std::size_t marker_at = claude.lines.find(claude.marker) - 1;  // without the "@"
                std::string line = claude.lines;
                // With marker_at 33, cut 1 and into 1,048,576 this inserts 1,048,542 letters, so
                // the marker starts at byte 1,048,575 of the line and one byte of it lies before
                // the buffer's length is reached.
                line.replace(pad_at, 1, std::string(into - cut - marker_at, 'p'));
                // The filler is one letter short of before, and its line feed makes up the
                // difference, so the long line starts exactly at that offset. Zero is handled
                // apart because before - 1 would wrap around to a huge size.
                const std::string text = (before ? std::string(before - 1, 'f') + "\n" : std::string()) + line;
                check(claude, text, "cut after " + std::to_string(cut) + " at " + std::to_string(into) + " into a line after " +
                                        std::to_string(before));
            }
}

// The set of counted (message id, request id) pairs: pairs are told apart by both ids whole, however the bytes
// fall between them, and a pair seen long before (after the set has grown many times) is still known.
TEST(TranscriptClaude, RepeatedRepliesAreKnownAcrossTheWholeFile) {
    const auto line = [](std::string_view id, std::string_view request) {
        return R"({"requestId":")" + std::string(request) + R"(","message":{"id":")" + std::string(id) +
               R"(","usage":{"output_tokens":1}}})" "\n";
    };
    const std::string long_id(300, 'i');  // sizes that take more than one byte to write down
    struct Case {
        std::string name;
        std::string text;
        std::uint64_t replies;
    };
    std::string many, again;
    // The message ids alone make the 5000 pairs distinct, while the request ids cycle through
    // seven values.
    for (int i = 0; i < 5000; ++i) many += line("msg_" + std::to_string(i), "req_" + std::to_string(i % 7));
    // Walks backwards in steps of three, from 4999 down to 1, and derives the request id by the
    // same i % 7, so each line repeats a pair already in the set and must add nothing.
    for (int i = 4999; i >= 0; i -= 3) again += line("msg_" + std::to_string(i), "req_" + std::to_string(i % 7));
    // In the first case all four pairs join to "abc", so a key made by plain joining would merge
    // them into one. In the long case the third line repeats the first, and the fourth differs by
    // one final letter, which gives 3.
    const Case cases[] = {
        {"the same bytes cut differently", line("ab", "c") + line("a", "bc") + line("abc", "") + line("", "abc"), 4},
        {"empty ids are ids", line("", "") + line("", ""), 1},
        {"long ids", line(long_id, "r") + line("x", "r") + line(long_id, "r") + line(long_id + "i", "r"), 3},
        {"5000 pairs then some again", many + again, 5000},
        {"same id, other requests", line("m", "r1") + line("m", "r2") + line("m", "r1"), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text).replies, c.replies) << c.name;
}

// A file that can be read but holds no replies gives a default Transcript, while one that cannot
// be read gives no value at all; callers can tell the two apart.
TEST(TranscriptClaude, EmptyFilesAndMissingFiles) {
    EXPECT_EQ(read_text(""), agents::Transcript{});
    EXPECT_EQ(read_text("{\"type\":\"user\"}\n\n\n"), agents::Transcript{});
    EXPECT_FALSE(agents::Transcript::of("/nonexistent/x.jsonl", TranscriptFormat::claude));
    vusk_test::TempDir d;
    EXPECT_FALSE(agents::Transcript::of(d.path, TranscriptFormat::claude));  // a folder cannot be read
}

TEST(TranscriptClaude, WhatIsNoTranscriptNeverHangsNorFillsMemory) {
    vusk_test::TempDir d;
    // Opening a fifo for reading normally blocks until a writer appears, and none ever does here.
    // /dev/zero, reached through a link, never ends and never yields a line feed. Both must be
    // turned down instead of read.
    ASSERT_EQ(::mkfifo((d / "fifo.jsonl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", d / "zero.jsonl");
    for (const auto* name : {"fifo.jsonl", "zero.jsonl"})
        EXPECT_FALSE(agents::Transcript::of(d / name, TranscriptFormat::claude)) << name;
    // A line past the bound is skipped like one that does not parse; the lines around it still count.
    const std::string reply = R"({"message":{"usage":{"output_tokens":1}}})";
    // The padding alone is MAX_LINE_BYTES long, so the rest of the object takes the line past the
    // bound. substr(1) drops the reply's opening brace to splice its fields in, which keeps the
    // line valid JSON with a countable usage: its length is the one reason to skip it.
    const std::string huge = R"({"pad":")" + std::string(agents::Transcript::MAX_LINE_BYTES, 'p') + R"(",)" +
                             reply.substr(1);
    EXPECT_EQ(read_text(reply + "\n" + huge + "\n" + reply + "\n").replies, 2u);
    // Here the oversized line ends with the file instead of a line feed, and it must still not be
    // counted.
    EXPECT_EQ(read_text(reply + "\n" + huge).replies, 1u);
}

// Adding the largest 64-bit value to itself would wrap to one less than that value. The sum has to
// stay at the maximum, in the total and in the split by model alike.
TEST(TranscriptClaude, TokenSumsSaturate) {
    const std::string big = usage_line(R"({"output_tokens":18446744073709551615})");
    const auto t = read_text(big + big);
    EXPECT_EQ(t.tokens.output, 18446744073709551615ull);
    EXPECT_EQ(t.by_model.at("m").tokens.output, 18446744073709551615ull);
}

TEST(TranscriptCodex, ReadsTheFixtureByItsRules) {
    const auto t = agents::Transcript::of(TESTDATA_DIR "/codex.jsonl", TranscriptFormat::codex);
    ASSERT_TRUE(t);
    // Three replies but two models: the one without a model still counts in the totals and by day,
    // where 2 + 1 gives all three.
    EXPECT_EQ(t->replies, 3u);
    // 100 in, 120 cached: no fresh input; then 40 fresh and 10 cached; then 4.
    EXPECT_EQ(t->tokens, (Tokens{44, 16, 130, 0, 3}));
    EXPECT_EQ(t->project, "/home/me/proj");  // "/" does not set it; a later cwd does not replace it
    // This is 2025-06-01 00:00:05.123 UTC, so the milliseconds of the stamp are kept.
    EXPECT_EQ(t->last_reply, 1'748'736'005'123u);
    ASSERT_EQ(t->by_model.size(), 2u);  // the first reply came before any context line
    EXPECT_EQ(t->by_model.at("gpt-5").replies, 1u);
    EXPECT_EQ(t->by_model.at("gpt-5-codex").tokens, (Tokens{4, 4, 0, 0, 0}));
    EXPECT_EQ(t->by_day.at("2025-05-31").replies, 2u);
    EXPECT_EQ(t->by_day.at("2025-06-01").replies, 1u);
}

// In the codex format a context line sets the project without any reply, unlike the claude format,
// where the line must be counted. A null payload neither stops the read nor clears the project
// found before it.
TEST(TranscriptCodex, AProjectWithoutRepliesAndANullPayload) {
    const auto t = read_text(R"({"type":"turn_context","payload":{"cwd":"/p"}})" "\n"
                             R"({"type":"turn_context","payload":null,"model":"x"})" "\n",
                             TranscriptFormat::codex);
    EXPECT_EQ(t.replies, 0u);
    EXPECT_EQ(t.project, "/p");
}

TEST(TranscriptTimestamps, TimesAndDayKeys) {
    struct Case {
        std::string_view stamp;
        std::optional<std::uint64_t> ms;
        std::optional<std::string_view> day;
    };
    // The time needs seconds, while the day key needs just ten bytes that end on a character
    // boundary. An é after the tenth byte is fine; one that starts at the tenth is split, so there
    // is no key. The key's digits are not checked, hence "2025-06-xx". Fractions count from three
    // digits on: .5 and .12 add nothing, .123456 adds 123 ms. Times before 1970 become 0, which
    // differs from no time, and out-of-range fields still give a number.
    for (const auto& c : std::initializer_list<Case>{
             {"2025-06-01T23:30:00+02:00", 1'748'820'600'000, "2025-06-01"},  // the offset is ignored
             {"2025-06-01T23:30:00.5Z", 1'748'820'600'000, "2025-06-01"},
             {"2025-06-01T23:30:00.12Z", 1'748'820'600'000, "2025-06-01"},
             {"2025-06-01T23:30:00.123456Z", 1'748'820'600'123, "2025-06-01"},
             {"2025-06-01 23:30:00", 1'748'820'600'000, "2025-06-01"},
             {"2025-01-02T03:04:05", 1'735'787'045'000, "2025-01-02"},
             {"1960-01-01T00:00:00Z", 0, "1960-01-01"},
             {"2025-06-01T23:30", std::nullopt, "2025-06-01"},
             {"2025-06-01", std::nullopt, "2025-06-01"},
             {"2025-06-0", std::nullopt, std::nullopt},
             {"2025-06-01\xc3\xa9T23:30:00", std::nullopt, "2025-06-01"},
             {"2025-06-0\xc3\xa9T23:30:00", std::nullopt, std::nullopt},
             {"2025-06-xxT23:30:00Z", std::nullopt, "2025-06-xx"},
             {"+025-06-01T23:30:00Z", 0, "+025-06-01"},  // year 25
             {"9999-99-99T99:99:99.999", 253'384'692'039'999, "9999-99-99"},
         }) {
        EXPECT_EQ(agents::timestamp_ms(c.stamp), c.ms) << c.stamp;
        EXPECT_EQ(agents::day_key(c.stamp), c.day) << c.stamp;
    }
}

TEST(TranscriptStoredForm, WritesTheCompactShapeAndReadsItBack) {
    // An empty project and an unset last reply are both written as null, and the empty maps are
    // still written out; the reader refuses a text without byDay.
    EXPECT_EQ(agents::stored_form({2, {10, 5, 0, 0, 0}}),
              R"({"replies":2,"tokens":{"input":10,"output":5,"cacheRead":0,"cacheWrite":0,"thinking":0},)"
              R"("project":null,"lastReply":null,"byDay":{},"byModel":{}})");
    const auto t = agents::Transcript::of(TESTDATA_DIR "/claude.jsonl", TranscriptFormat::claude);
    ASSERT_TRUE(t);
    const auto text = agents::stored_form(*t);
    // A day is stored as an array of its reply count and its tokens, not as an object with named
    // fields.
    EXPECT_NE(text.find(R"("byDay":{"2025-06-01":[1,{"input":10,)"), std::string::npos) << text;
    // Comparing the optional with a Transcript fails both when the text is refused and when any
    // compared field is lost on the way.
    EXPECT_EQ(agents::from_stored_form(text), *t);
}

TEST(TranscriptStoredForm, RefusesWhatItWouldNotHaveWritten) {
    // A complete tokens object, shared by the cases so that each refused one differs from an
    // accepted text in a single respect.
    const std::string tokens = R"({"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"thinking":5})";
    struct Case {
        std::string text;
        bool ok;
    };
    // Key order, unknown keys and trailing white space are accepted, and project and lastReply may
    // be left out. The reply count, each token field and both maps are required. Repeated keys are
    // refused at the top level, inside tokens and among the days, and a day's array must have
    // exactly two elements.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"byModel":{},"byDay":{},"tokens":)" + tokens + R"(,"replies":1,"extra":[1]} )", true},
             {R"({"replies":1,"tokens":)" + tokens + R"(,"project":"/p","lastReply":5,"byDay":{"d":[1,)" + tokens + "]},\"byModel\":{}}", true},
             {R"({"replies":1,"replies":1,"tokens":)" + tokens + R"(,"byDay":{},"byModel":{}})", false},
             {R"({"tokens":)" + tokens + R"(,"byDay":{},"byModel":{}})", false},
             {R"({"replies":1,"tokens":)" + tokens + R"(,"byModel":{}})", false},
             {R"({"replies":1,"tokens":{"input":1,"output":2,"cacheRead":3,"cacheWrite":4},"byDay":{},"byModel":{}})", false},
             {R"({"replies":1,"tokens":{"input":1,"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"thinking":5},"byDay":{},"byModel":{}})", false},
             {R"({"replies":1,"tokens":)" + tokens + R"(,"byDay":{"d":[1]},"byModel":{}})", false},
             {R"({"replies":1,"tokens":)" + tokens + R"(,"byDay":{"d":[1,)" + tokens + ",3]},\"byModel\":{}}", false},
             {R"({"replies":1,"tokens":)" + tokens + R"(,"byDay":{"d":[1,)" + tokens + "],\"d\":[1," + tokens + "]},\"byModel\":{}}", false},
             {R"({"replies":-1,"tokens":)" + tokens + R"(,"byDay":{},"byModel":{}})", false},
             {R"({"replies":1.0,"tokens":)" + tokens + R"(,"byDay":{},"byModel":{}})", false},
             {R"({"replies":1,"tokens":)" + tokens + R"(,"byDay":{},"byModel":{}} x)", false},
             {"not json", false},
             {"[]", false},
         }) {
        EXPECT_EQ(agents::from_stored_form(c.text).has_value(), c.ok) << c.text;
    }
}

TEST(TranscriptFiles, FindsJsonlFilesDepthFirstWithoutEnteringLinks) {
    vusk_test::TempDir d;
    const std::string home = d.path;
    // The name must end in a lowercase .jsonl with something before it: "..jsonl" passes because a
    // dot precedes the extension, whereas ".jsonl" alone and "jsonl" do not. Hidden folders are
    // searched like others.
    for (const auto* rel : {"a.jsonl", "sub/b.jsonl", ".hidden/c.jsonl", "sub/two.points.jsonl", "sub/..jsonl",
                            "sub/.jsonl", "sub/upper.JSONL", "sub/plain.json", "sub/jsonl"})
        vusk_test::write_file(d / (".claude/projects/" + std::string(rel)), "");
    vusk_test::write_file(d / "elsewhere/d.jsonl", "");
    // The linked folder holds a d.jsonl that must not turn up, since links to folders are not
    // entered. A link to a single file, made next, is listed under the link's own path.
    fs::create_directory_symlink(d / "elsewhere", d / ".claude/projects/linked");
    fs::create_symlink(d / "elsewhere/d.jsonl", d / ".claude/projects/link.jsonl");
    vusk_test::write_file(d / ".codex/sessions/2025/06/01/rollout.jsonl", "");

    auto claude = agents::transcripts(home, "claude-code");
    EXPECT_EQ(claude.format, TranscriptFormat::claude);
    // Sorted so that the comparison does not depend on the order in which the walk meets the
    // files.
    std::sort(claude.paths.begin(), claude.paths.end());
    const std::string root = d / ".claude/projects/";
    EXPECT_EQ(claude.paths, (std::vector<std::string>{root + ".hidden/c.jsonl", root + "a.jsonl", root + "link.jsonl",
                                                      root + "sub/..jsonl", root + "sub/b.jsonl",
                                                      root + "sub/two.points.jsonl"}));
    const auto codex = agents::transcripts(home, "codex");
    EXPECT_EQ(codex.format, TranscriptFormat::codex);
    EXPECT_EQ(codex.paths, (std::vector<std::string>{d / ".codex/sessions/2025/06/01/rollout.jsonl"}));
    // An agent name with no known transcripts and a home folder that does not exist both give an
    // empty list rather than an error.
    EXPECT_TRUE(agents::transcripts(home, "cursor").paths.empty());
    EXPECT_TRUE(agents::transcripts(d / "nowhere", "codex").paths.empty());
}

// Each width of step on its own, as processors without the wider ones run them, then the plain search for the
// rest: together they find what a plain search finds.
TEST(TranscriptSearch, EveryStepWidthFindsWhatAPlainSearchFinds) {
    using Find = std::size_t (*)(std::string_view, const agents::detail::Marker&, std::size_t&);
    std::vector<std::pair<const char*, Find>> widths;
#if defined(__x86_64__)
    // The wide steps are compiled in for x86-64 but may run only where the processor has the
    // instructions, hence the run-time flags; calling them elsewhere would crash the test. SSE2
    // below needs no flag, as the build already assumes it.
    if (agents::detail::HAS_AVX512) widths.emplace_back("64", &agents::detail::find_with<agents::detail::step_avx512, 64>);
    if (agents::detail::HAS_AVX2) widths.emplace_back("32", &agents::detail::find_with<agents::detail::step_avx2, 32>);
#endif
#if defined(__SSE2__)
    widths.emplace_back("16", &agents::detail::find_with<agents::detail::step_sse2, 16>);
#endif
    const agents::detail::Marker markers[] = {{"\"usage\"", 1, 4}, {"turn_context", 4, 9}, {"token_usage", 2, 5}};
    // A fixed seed makes mt19937 give the same sequence on each run, so a failing text can be
    // reproduced.
    std::mt19937 gen(11);
    const std::string alphabet = "\"usagetoken_turncx";
    for (const auto& [name, find] : widths) {
        for (int round = 0; round < 2000; ++round) {
            std::string hay(gen() % 400, ' ');
            for (auto& c : hay) c = alphabet[gen() % alphabet.size()];
            const auto& m = markers[round % 3];
            // One round in four plants a whole marker, since random letters would hardly ever
            // spell one. Half of those go at the very end, where a step reading past the text or
            // stopping early would show; the rest land at a random place that fits.
            if (round % 4 == 0 && hay.size() >= m.text.size())
                hay.replace(round % 8 == 0 ? hay.size() - m.text.size() : gen() % (hay.size() - m.text.size() + 1),
                            m.text.size(), m.text);
            std::size_t found = std::string_view::npos;
            // The step search is not called on a text shorter than the marker. Found then stays
            // npos, which is also what the plain search returns.
            if (hay.size() >= m.text.size()) {
                std::size_t at = 0;
                found = find(hay, m, at);
                // No match from the wide steps means just that none starts before at; the tail too
                // short for another step is still unsearched. The plain search covers it from
                // there, and its result is relative to at, so at is added back.
                if (found == std::string_view::npos) {
                    const auto rest = std::string_view(hay).substr(at).find(m.text);
                    if (rest != std::string_view::npos) found = at + rest;
                }
            }
            EXPECT_EQ(found, hay.find(m.text)) << name << ": " << hay;
        }
    }
}

// Tests the whole search as callers use it, including the finish of the tail. Unlike the test
// above it also passes texts shorter than the marker, even empty ones, so find_marker has to cope
// with them itself.
TEST(TranscriptSearch, FindsMarkersWhereverTheyLieLikeAPlainSearch) {
    const agents::detail::Marker markers[] = {{"\"usage\"", 1, 4}, {"turn_context", 4, 9}, {"token_usage", 2, 5}};
    std::mt19937 gen(7);
    // Mostly the bytes the markers are made of, so near misses and overlaps are common.
    const std::string alphabet = "\"usagetoken_turncx";
    for (int round = 0; round < 3000; ++round) {
        std::string hay(gen() % 200, ' ');  // past several wide steps and their tails
        for (auto& c : hay) c = alphabet[gen() % alphabet.size()];
        const auto& m = markers[round % 3];
        if (round % 4 == 0 && hay.size() >= m.text.size())  // a real one, often at the very end
            hay.replace(round % 8 == 0 ? hay.size() - m.text.size() : gen() % (hay.size() - m.text.size() + 1),
                        m.text.size(), m.text);
        EXPECT_EQ(agents::detail::find_marker(hay, m), hay.find(m.text)) << hay;
    }
}
