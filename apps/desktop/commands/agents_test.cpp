/*
 * Tests the transcript cache and the agent scan on real files and a real database. The fixture
 * writes files with a chosen modification time and reads rows back with SQL, so a test can compare
 * the returned reading with the stored one. The core's counter of transcript bytes read tells an
 * answer from the cache apart from a fresh reading. The scan tests lay out small home folders and
 * check the progress records, the order of the agents and the sums.
 */
#include "agents.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../test_support.hpp"

namespace core = vusk_core::agents;
namespace fs = std::filesystem;
using namespace vusk_desktop_lib;
using namespace vusk_desktop_lib::commands::agents;

namespace {

// One reply with 4 output tokens. The digit 4 occurs nowhere else in the line, so a test can find
// and replace the count by searching for it.
constexpr std::string_view LINE = R"({"timestamp":"2025-06-01T10:00:00Z","message":{"model":"m","usage":{"output_tokens":4}}})"
                                  "\n";

class AgentsCache : public test_support::DatabaseTest {
protected:
    AgentsCache() : DatabaseTest("/tmp/desktop_agents_XXXXXX") {}
    // Writes or overwrites a file below the test's root, creating its folders, and returns the
    // full path that serves as the cache key.
    std::string file(const std::string& rel, std::string_view text, std::int64_t mtime = 1'700'000'000) {
        const auto path = root_ / rel;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, before the time is set; a
        // later flush would move the modification time again.
        std::ofstream(path, std::ios::binary) << text;
        const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
        return path.string();
    }
    struct Row {
        std::int64_t size, modified, read_at;
        std::string reading;
    };
    // None when the path has no row. A statement that fails makes value() throw, which fails the
    // test.
    std::optional<Row> row(const std::string& path) {
        auto s = db_->lock();
        auto stmt = s.prepare("SELECT size, modified, read_at, reading FROM agent_transcript WHERE path = ?1").value();
        EXPECT_TRUE(stmt.bind(1, std::string_view(path)));
        if (!stmt.step().value()) return std::nullopt;
        return Row{stmt.int64(0).value(), stmt.int64(1).value(), stmt.int64(2).value(), stmt.text(3).value()};
    }
    std::int64_t rows() {
        auto s = db_->lock();
        auto stmt = s.prepare("SELECT count(*) FROM agent_transcript").value();
        (void)stmt.step();
        return stmt.int64(0).value();
    }
};
using AgentsScan = AgentsCache;

}  // namespace

TEST_F(AgentsCache, AnUnchangedFileIsServedFromItsRowWithoutReadingIt) {
    const auto path = file("a.jsonl", LINE);
    const auto first = reading_of(db_.get(), path, core::TranscriptFormat::claude);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tokens.output, 4u);
    const auto stored = row(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size, static_cast<std::int64_t>(LINE.size()));
    // The file's time is given in seconds and stored in milliseconds, hence the three extra zeros.
    EXPECT_EQ(stored->modified, 1'700'000'000'000);
    EXPECT_EQ(stored->reading, core::stored_form(*first));

    // An unchanged byte counter shows that the second answer came from the row, and an unchanged
    // `read_at` that the row was not written again.
    const auto before = core::transcript_bytes_read();
    EXPECT_EQ(reading_of(db_.get(), path, core::TranscriptFormat::claude), first);
    EXPECT_EQ(core::transcript_bytes_read(), before);
    EXPECT_EQ(row(path)->read_at, stored->read_at);

    // Same size and time, other content: the row answers.
    file("a.jsonl", std::string(LINE).replace(LINE.find('4'), 1, "5"));
    EXPECT_EQ(reading_of(db_.get(), path, core::TranscriptFormat::claude)->tokens.output, 4u);
}

TEST_F(AgentsCache, ATouchedFileOrABadRowIsReadAgainAndItsRowReplaced) {
    const auto path = file("a.jsonl", LINE);
    ASSERT_TRUE(reading_of(db_.get(), path, core::TranscriptFormat::claude));
    file("a.jsonl", LINE, 1'700'000'100);
    const auto before = core::transcript_bytes_read();
    ASSERT_TRUE(reading_of(db_.get(), path, core::TranscriptFormat::claude));
    // The counter grows by exactly one line: the new time alone caused one full reading, though
    // size and content stayed the same.
    EXPECT_EQ(core::transcript_bytes_read() - before, LINE.size());
    EXPECT_EQ(row(path)->modified, 1'700'000'100'000);
    EXPECT_EQ(rows(), 1);

    // Three kinds of unusable text: no JSON at all, an object with fields missing, and an array in
    // place of an object. Size and time still match the row, so only the refused text can lead to
    // the new reading.
    for (const auto* bad : {"not json", R"({"replies":1})", "[]"}) {
        exec("UPDATE agent_transcript SET reading = '" + std::string(bad) + "'");
        const auto again = reading_of(db_.get(), path, core::TranscriptFormat::claude);
        ASSERT_TRUE(again) << bad;
        EXPECT_EQ(again->tokens.output, 4u) << bad;
        EXPECT_EQ(row(path)->reading, core::stored_form(*again)) << bad;
    }
}

TEST_F(AgentsCache, OldFilesOddPathsMissingFilesAndNoDatabase) {
    // This is 1 January 1960. A time before 1970 is stored as 0, and the file is still read and
    // cached.
    const auto old = file("old.jsonl", LINE, -315'619'200);
    ASSERT_TRUE(reading_of(db_.get(), old, core::TranscriptFormat::claude));
    EXPECT_EQ(row(old)->modified, 0);

    // The byte 0xff never occurs in UTF-8, so the lossy key differs from the path and the cache is
    // passed over.
    const auto odd = file("odd\xff.jsonl", LINE);
    EXPECT_TRUE(reading_of(db_.get(), odd, core::TranscriptFormat::claude));
    EXPECT_EQ(rows(), 1);  // read, never stored under a lossy key

    EXPECT_FALSE(reading_of(db_.get(), (root_ / "gone.jsonl").string(), core::TranscriptFormat::claude));
    EXPECT_FALSE(reading_of(db_.get(), root_.string(), core::TranscriptFormat::claude));  // a folder: no reading
    EXPECT_EQ(rows(), 1);
    // The same file without a database: the reading works with no row to look in.
    EXPECT_TRUE(reading_of(nullptr, old, core::TranscriptFormat::claude));
}

TEST_F(AgentsCache, ForgetMissingRemovesOnlyRowsOfVanishedFiles) {
    EXPECT_EQ(forget_missing(db_.get()), 0u);
    const auto a = file("a.jsonl", LINE);
    const auto b = file("b.jsonl", LINE);
    ASSERT_TRUE(reading_of(db_.get(), a, core::TranscriptFormat::claude));
    ASSERT_TRUE(reading_of(db_.get(), b, core::TranscriptFormat::claude));
    fs::remove(b);
    // The row of `b` is counted and removed here, so the same call further down finds nothing
    // more.
    EXPECT_EQ(forget_missing(db_.get()), 1u);
    EXPECT_TRUE(row(a));
    EXPECT_FALSE(row(b));
    EXPECT_EQ(forget_missing(db_.get()), 0u);
    EXPECT_EQ(forget_missing(nullptr), 0u);
    // A listing that fails removes nothing.
    exec("INSERT INTO agent_transcript VALUES (x'ff00', 1, 1, 1, '{}')");
    // The blob key makes the listing fail. Zero rows removed, with the row of `a` still there,
    // shows that a failed listing is not taken for an empty disk.
    EXPECT_EQ(forget_missing(db_.get()), 0u);
    EXPECT_TRUE(row(a));
}

TEST_F(AgentsScan, ProgressIsThinnedToEveryEighthFileAndTheLast) {
    // The counts sit around the step of eight: 8 ends just before a step, 9 and 17 end on one and
    // must not be reported twice, and 10 ends just after.
    for (const std::size_t n : {1, 8, 9, 10, 17}) {
        const auto home = "home" + std::to_string(n);  // each count in a home of its own
        // A `{}` line holds no reply, which is why usage stays unset below.
        for (std::size_t i = 0; i < n; ++i) file(home + "/.claude/projects/p/" + std::to_string(i) + ".jsonl", "{}\n");
        std::vector<std::uint64_t> done;
        const auto result = scan(db_.get(), core::Folders::of_home((root_ / home).string()),
                                 [&](const AgentScanProgress& p) {
                                     EXPECT_EQ(p.agent, "Claude Code");
                                     EXPECT_EQ(p.files_total, n);
                                     done.push_back(p.files_done);
                                 });
        const std::map<std::size_t, std::vector<std::uint64_t>> expected{
            {1, {1}}, {8, {1, 8}}, {9, {1, 9}}, {10, {1, 9, 10}}, {17, {1, 9, 17}}};
        EXPECT_EQ(done, expected.at(n)) << n;
        ASSERT_EQ(result.agents.size(), 1u);
        EXPECT_FALSE(result.agents[0].usage);  // no reply in any file
    }
}

TEST_F(AgentsScan, AgentsComeLargestFirstWithTheirSums) {
    const auto home = root_ / "home";
    // The smallest agent is written first and must come last, so the order cannot come from the
    // order of creation.
    file("home/.codex/sessions/s.jsonl", "{}\n");
    file("home/.continue/config.json", std::string(100, 'x'));
    file("home/.gemini/tmp/x", std::string(40, 'x'));
    std::size_t messages = 0;
    const auto result = scan(nullptr, core::Folders::of_home(home.string()), [&](const AgentScanProgress&) { ++messages; });
    ASSERT_EQ(result.agents.size(), 3u);
    EXPECT_EQ(result.agents[0].id, "continue");
    EXPECT_EQ(result.agents[1].id, "gemini");
    EXPECT_EQ(result.agents[2].id, "codex");
    // 100 + 40 + 3 bytes, the 3 being `{}` and its newline; the spare sum equals gemini's 40.
    EXPECT_EQ(result.bytes, 143u);
    EXPECT_EQ(result.spare, 40u);
    EXPECT_EQ(messages, 1u);  // only codex has transcripts
    EXPECT_GT(result.scanned_at, 1'700'000'000'000u);
    // This home folder was never created: the scan finds no agent and does not fail.
    EXPECT_TRUE(scan(nullptr, core::Folders::of_home((root_ / "empty").string()), [](const auto&) {}).agents.empty());
}
