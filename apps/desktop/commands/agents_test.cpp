#include "agents.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <filesystem>
#include <fstream>

namespace core = vusk_core::agents;
namespace fs = std::filesystem;
using namespace vusk_desktop_lib;
using namespace vusk_desktop_lib::commands::agents;

namespace {

constexpr std::string_view LINE = R"({"timestamp":"2025-06-01T10:00:00Z","message":{"model":"m","usage":{"output_tokens":4}}})"
                                  "\n";

struct Fixture {
    vusk_test::TempDir temp{"/tmp/desktop_agents_XXXXXX"};
    fs::path dir = temp.path;
    std::unique_ptr<db::Db> db = std::move(db::Db::open((dir / "quindle.db").string()).value());
    std::string file(const std::string& rel, std::string_view text, std::int64_t mtime = 1'700'000'000) {
        const auto path = dir / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
        return path.string();
    }
    struct Row {
        std::int64_t size, modified, read_at;
        std::string reading;
    };
    std::optional<Row> row(const std::string& path) {
        auto s = db->lock();
        auto stmt = s.prepare("SELECT size, modified, read_at, reading FROM agent_transcript WHERE path = ?1").value();
        EXPECT_TRUE(stmt.bind(1, std::string_view(path)));
        if (!stmt.step().value()) return std::nullopt;
        return Row{stmt.int64(0).value(), stmt.int64(1).value(), stmt.int64(2).value(), stmt.text(3).value()};
    }
    std::int64_t rows() {
        auto s = db->lock();
        auto stmt = s.prepare("SELECT count(*) FROM agent_transcript").value();
        (void)stmt.step();
        return stmt.int64(0).value();
    }
    void exec(const std::string& sql) { ASSERT_TRUE(db->lock().exec(sql.c_str())) << sql; }
};

}  // namespace

TEST(AgentsCache, AnUnchangedFileIsServedFromItsRowWithoutReadingIt) {
    Fixture f;
    const auto path = f.file("a.jsonl", LINE);
    const auto first = reading_of(f.db.get(), path, core::TranscriptFormat::claude);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tokens.output, 4u);
    const auto row = f.row(path);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->size, static_cast<std::int64_t>(LINE.size()));
    EXPECT_EQ(row->modified, 1'700'000'000'000);
    EXPECT_EQ(row->reading, core::stored_form(*first));

    const auto before = core::transcript_bytes_read();
    EXPECT_EQ(reading_of(f.db.get(), path, core::TranscriptFormat::claude), first);
    EXPECT_EQ(core::transcript_bytes_read(), before);
    EXPECT_EQ(f.row(path)->read_at, row->read_at);

    // Same size and time, other content: the row answers.
    f.file("a.jsonl", std::string(LINE).replace(LINE.find('4'), 1, "5"));
    EXPECT_EQ(reading_of(f.db.get(), path, core::TranscriptFormat::claude)->tokens.output, 4u);
}

TEST(AgentsCache, ATouchedFileOrABadRowIsReadAgainAndItsRowReplaced) {
    Fixture f;
    const auto path = f.file("a.jsonl", LINE);
    ASSERT_TRUE(reading_of(f.db.get(), path, core::TranscriptFormat::claude));
    f.file("a.jsonl", LINE, 1'700'000'100);
    const auto before = core::transcript_bytes_read();
    ASSERT_TRUE(reading_of(f.db.get(), path, core::TranscriptFormat::claude));
    EXPECT_EQ(core::transcript_bytes_read() - before, LINE.size());
    EXPECT_EQ(f.row(path)->modified, 1'700'000'100'000);
    EXPECT_EQ(f.rows(), 1);

    for (const auto* bad : {"not json", R"({"replies":1})", "[]"}) {
        f.exec("UPDATE agent_transcript SET reading = '" + std::string(bad) + "'");
        const auto again = reading_of(f.db.get(), path, core::TranscriptFormat::claude);
        ASSERT_TRUE(again) << bad;
        EXPECT_EQ(again->tokens.output, 4u) << bad;
        EXPECT_EQ(f.row(path)->reading, core::stored_form(*again)) << bad;
    }
}

TEST(AgentsCache, OldFilesOddPathsMissingFilesAndNoDatabase) {
    Fixture f;
    const auto old = f.file("old.jsonl", LINE, -315'619'200);
    ASSERT_TRUE(reading_of(f.db.get(), old, core::TranscriptFormat::claude));
    EXPECT_EQ(f.row(old)->modified, 0);

    const auto odd = f.file("odd\xff.jsonl", LINE);
    EXPECT_TRUE(reading_of(f.db.get(), odd, core::TranscriptFormat::claude));
    EXPECT_EQ(f.rows(), 1);  // read, never stored under a lossy key

    EXPECT_FALSE(reading_of(f.db.get(), (f.dir / "gone.jsonl").string(), core::TranscriptFormat::claude));
    EXPECT_FALSE(reading_of(f.db.get(), f.dir.string(), core::TranscriptFormat::claude));  // a folder: no reading
    EXPECT_EQ(f.rows(), 1);
    EXPECT_TRUE(reading_of(nullptr, old, core::TranscriptFormat::claude));
}

TEST(AgentsCache, ForgetMissingRemovesOnlyRowsOfVanishedFiles) {
    Fixture f;
    EXPECT_EQ(forget_missing(f.db.get()), 0u);
    const auto a = f.file("a.jsonl", LINE);
    const auto b = f.file("b.jsonl", LINE);
    ASSERT_TRUE(reading_of(f.db.get(), a, core::TranscriptFormat::claude));
    ASSERT_TRUE(reading_of(f.db.get(), b, core::TranscriptFormat::claude));
    fs::remove(b);
    EXPECT_EQ(forget_missing(f.db.get()), 1u);
    EXPECT_TRUE(f.row(a));
    EXPECT_FALSE(f.row(b));
    EXPECT_EQ(forget_missing(f.db.get()), 0u);
    EXPECT_EQ(forget_missing(nullptr), 0u);
    // A listing that fails removes nothing.
    f.exec("INSERT INTO agent_transcript VALUES (x'ff00', 1, 1, 1, '{}')");
    EXPECT_EQ(forget_missing(f.db.get()), 0u);
    EXPECT_TRUE(f.row(a));
}

TEST(AgentsScan, ProgressIsThinnedToEveryEighthFileAndTheLast) {
    for (const std::size_t n : {1, 8, 9, 10, 17}) {
        Fixture f;
        for (std::size_t i = 0; i < n; ++i) f.file("home/.claude/projects/p/" + std::to_string(i) + ".jsonl", "{}\n");
        std::vector<std::uint64_t> done;
        const auto result = scan(f.db.get(), core::Folders::of_home((f.dir / "home").string()),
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

TEST(AgentsScan, AgentsComeLargestFirstWithTheirSums) {
    Fixture f;
    const auto home = f.dir / "home";
    f.file("home/.codex/sessions/s.jsonl", "{}\n");
    f.file("home/.continue/config.json", std::string(100, 'x'));
    f.file("home/.gemini/tmp/x", std::string(40, 'x'));
    std::size_t messages = 0;
    const auto result = scan(nullptr, core::Folders::of_home(home.string()), [&](const AgentScanProgress&) { ++messages; });
    ASSERT_EQ(result.agents.size(), 3u);
    EXPECT_EQ(result.agents[0].id, "continue");
    EXPECT_EQ(result.agents[1].id, "gemini");
    EXPECT_EQ(result.agents[2].id, "codex");
    EXPECT_EQ(result.bytes, 143u);
    EXPECT_EQ(result.spare, 40u);
    EXPECT_EQ(messages, 1u);  // only codex has transcripts
    EXPECT_GT(result.scanned_at, 1'700'000'000'000u);
    EXPECT_TRUE(scan(nullptr, core::Folders::of_home((f.dir / "empty").string()), [](const auto&) {}).agents.empty());
}
