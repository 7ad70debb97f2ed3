// End to end through HTTP: the coding agents' scan on agent folders this test writes into a temporary HOME, its
// bare progress messages and its answer, then the transcript cache as the database holds it between scans.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <vusk_base/json/writer.hpp>

#include "db.hpp"
#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
using vusk_desktop_lib::test_support::compact_json;

using vusk_desktop_lib::test_support::json_string;

namespace {

// Writes the file and then sets its times. The stream is a temporary that closes at the end of its
// statement, before utimensat; a later flush would replace the chosen time with the current one.
void write(const fs::path& p, std::string_view content, std::int64_t mtime) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    // Access and modification time are equal with zero nanoseconds, so a scan's millisecond value
    // is exactly mtime times 1000. AT_SYMLINK_NOFOLLOW lets the same helper date a link itself
    // rather than its target.
    const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// One token tally as the answer spells it. Answers are compared as text, so key order and the
// absence of spaces matter here and in the two builders below.
std::string tokens(int in, int out, int read, int written, int thinking) {
    return R"({"input":)" + std::to_string(in) + R"(,"output":)" + std::to_string(out) + R"(,"cacheRead":)" +
           std::to_string(read) + R"(,"cacheWrite":)" + std::to_string(written) + R"(,"thinking":)" +
           std::to_string(thinking) + "}";
}

std::string place(const std::string& label, const fs::path& path, std::uintmax_t bytes, int files, bool spare,
                  bool bulky) {
    return R"({"label":)" + json_string(label) + R"(,"path":)" + json_string(path.string()) + R"(,"bytes":)" +
           std::to_string(bytes) + R"(,"files":)" + std::to_string(files) + R"(,"spare":)" +
           (spare ? "true" : "false") + R"(,"bulky":)" + (bulky ? "true" : "false") + "}";
}

// last_used and usage are pasted in as raw JSON, so a caller can pass null or a ready object; id
// and name are quoted here. The places keep the order given.
std::string agent(const std::string& id, const std::string& name, std::uintmax_t bytes, int files,
                  std::uintmax_t spare, const std::vector<std::string>& places, const std::string& last_used,
                  const std::string& usage) {
    std::string list;
    for (const auto& p : places) list += (list.empty() ? "" : ",") + p;
    return R"({"id":)" + json_string(id) + R"(,"name":)" + json_string(name) + R"(,"bytes":)" + std::to_string(bytes) +
           R"(,"files":)" + std::to_string(files) + R"(,"spare":)" + std::to_string(spare) + R"(,"places":[)" + list +
           R"(],"lastUsed":)" + last_used + R"(,"appPath":null,"usage":)" + usage + "}";
}

class AgentsHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    AgentsHost() : HostTest("/tmp/quindle_testhost_agents_XXXXXX") {}

    // The answer of one scan (scannedAt cut off) and the bodies of its channel's messages.
    std::pair<std::string, std::vector<std::string>> scan(int channel) {
        // The command takes its channel as a marker string ending in the number. Each scan in the
        // test uses a number of its own, so one scan's messages cannot mix with another's.
        auto r = host_->call("agents_scan", R"({"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})");
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> bodies;
        // Only envelopes whose "t" is "c" count as progress, and their "m" is kept in compact
        // form. Other messages, and texts that do not parse, are dropped.
        for (const auto& text : host_->pull_channel(channel)) {
            auto f = json::parse(text);
            if (f && json::text_of(f->root()["t"]) == "c") bodies.push_back(compact_json(f->root()["m"]));
        }
        // The scan time differs on every run, so the body is cut at its last scannedAt key. The
        // closing brace goes with it, which is why the expected text has none either.
        const auto cut = r.body.rfind(R"(,"scannedAt":)");
        EXPECT_NE(cut, std::string::npos) << r.body;
        return {r.body.substr(0, cut), bodies};
    }

    // Reads the cache table straight from the host's database file. A database that does not open
    // gives an empty map, which the row count check after the first scan would catch.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows() {  // path -> (modified, read_at)
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
        if (!db) return out;
        // The statement is declared after the lock and so is destroyed before it; keep that order.
        auto s = (*db)->lock();
        auto stmt = s.prepare("SELECT path, modified, read_at FROM agent_transcript").value();
        while (stmt.step().value()) out[stmt.text(0).value()] = {stmt.int64(1).value(), stmt.int64(2).value()};
        return out;
    }

    // The assertions end only this helper, not the test that calls it.
    void exec(const std::string& sql) {
        auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->lock().exec(sql.c_str()));
    }
};

}  // namespace

TEST_F(AgentsHost, ScansTheAgentFoldersAndKeepsTranscriptReadingsBetweenScans) {
    const auto h = home_;
    // Claude Code: settings, two sessions with replies (one reply logged twice), one without.
    write(h / ".claude/settings.json", std::string(5000, 's'), 1'700'000'000);
    // The second and third lines share request and message ids and count as one reply. With the
    // last line that makes 2 replies for /work/app: input 10 + 5 = 15, output 100 + 20 = 120.
    const std::string s1 =
        R"({"type":"user","cwd":"/work/app","timestamp":"2025-06-01T09:00:00Z","message":{"role":"user","content":"hello"}})" "\n"
        R"({"cwd":"/work/app","timestamp":"2025-06-01T09:00:05.500Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4","usage":{"input_tokens":10,"output_tokens":100,"cache_read_input_tokens":1000,"cache_creation_input_tokens":50}}})" "\n"
        R"({"cwd":"/work/app","timestamp":"2025-06-01T09:00:05.500Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4","usage":{"input_tokens":10,"output_tokens":100,"cache_read_input_tokens":1000,"cache_creation_input_tokens":50}}})" "\n"
        R"({"cwd":"/work/app","timestamp":"2025-06-02T12:00:00Z","requestId":"r2","message":{"id":"m2","model":"claude-opus-4","usage":{"input_tokens":5,"output_tokens":20,"output_tokens_details":{"thinking_tokens":7}}}})" "\n";
    // No request or message id here, yet it counts as a reply of its own.
    const std::string s2 =
        R"({"cwd":"/work/lib","timestamp":"2025-06-02T13:00:00Z","message":{"model":"claude-sonnet-4","usage":{"input_tokens":1,"output_tokens":2}}})" "\n";
    // Without usage this adds no session and no reply, but its bytes, its file count and its time
    // still show in the answer.
    const std::string s3 = R"({"type":"user","message":{"content":"no reply"}})" "\n";
    const auto p1 = h / ".claude/projects/-work-app/s1.jsonl", p2 = h / ".claude/projects/-work-lib/s2.jsonl",
               p3 = h / ".claude/projects/-work-lib/s3.jsonl";
    write(p1, s1, 1'700'000'100);
    write(p2, s2, 1'700'000'200);
    // The newest Claude file, so it sets lastUsed to 1700000300000 although it holds no reply.
    write(p3, s3, 1'700'000'300);
    // Codex: a config file and one session in its own layout.
    write(h / ".codex/config.toml", std::string(1000, 'c'), 1'650'000'000);
    // Folder and model come from the first line, the counts from the second. Codex's input
    // includes the cached part, so 300 with 200 cached is expected as input 100 and cacheRead 200.
    const std::string r =
        R"({"timestamp":"2025-06-03T08:00:00.000Z","type":"turn_context","payload":{"cwd":"/work/codex","model":"gpt-5"}})" "\n"
        R"({"timestamp":"2025-06-03T08:00:01.250Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":300,"cached_input_tokens":200,"output_tokens":40,"reasoning_output_tokens":8,"total_tokens":340}}}})" "\n";
    const auto pr = h / ".codex/sessions/2025/06/03/rollout.jsonl";
    write(pr, r, 1'650'000'500);
    // Cursor: a bulky store, a cache, a link to a large folder elsewhere, and the application's own folder.
    write(h / ".cursor/VM_BUNDLES/image", std::string(20000, 'v'), 1'600'000'000);
    write(h / ".cursor/GPUCache/data_0", std::string(500, 'g'), 1'600'000'001);
    // Larger and newer than all else in the test: following the link to it would add 2,000,000
    // bytes and move Cursor's lastUsed, so the comparison would fail.
    write(root_ / "big/huge", std::string(2'000'000, 'b'), 1'800'000'000);
    fs::create_directory_symlink(root_ / "big", h / ".cursor/link");
    write(h / ".cursor/link", "", 1'600'000'003);  // only sets the link's own time
    write(h / ".config/Cursor/User/settings.json", std::string(300, 'u'), 1'600'000'002);
    // Continue: one file from 1960.
    write(h / ".continue/config.json", std::string(50, 'x'), -315'619'200);

    // A link's own size is the length of the target path it stores. The scan counts the link as
    // one file of that size.
    const std::uintmax_t link = (root_ / "big").string().size();
    // Totals over both sessions: input 10 + 5 + 1 = 16, output 100 + 20 + 2 = 122. June 2 joins
    // one reply from each project, input 5 + 1 = 6 and output 20 + 2 = 22.
    const std::string claude_usage =
        R"({"sessions":2,"replies":3,"tokens":)" + tokens(16, 122, 1000, 50, 7) + R"(,"byDay":[{"day":"2025-06-01","replies":1,"tokens":)" +
        tokens(10, 100, 1000, 50, 0) + R"(},{"day":"2025-06-02","replies":2,"tokens":)" + tokens(6, 22, 0, 0, 7) +
        R"(}],"byModel":[{"model":"claude-sonnet-4","replies":2,"tokens":)" + tokens(11, 102, 1000, 50, 0) +
        R"(},{"model":"claude-opus-4","replies":1,"tokens":)" + tokens(5, 20, 0, 0, 7) +
        R"(}],"byProject":[{"path":"/work/app","sessions":1,"replies":2,"tokens":)" + tokens(15, 120, 1000, 50, 7) +
        R"(},{"path":"/work/lib","sessions":1,"replies":1,"tokens":)" + tokens(1, 2, 0, 0, 0) +
        R"(}],"lastReply":1748869200000})";
    const std::string codex_tokens = tokens(100, 40, 200, 0, 8);
    const std::string codex_usage = R"({"sessions":1,"replies":1,"tokens":)" + codex_tokens +
                                    R"(,"byDay":[{"day":"2025-06-03","replies":1,"tokens":)" + codex_tokens +
                                    R"(}],"byModel":[{"model":"gpt-5","replies":1,"tokens":)" + codex_tokens +
                                    R"(}],"byProject":[{"path":"/work/codex","sessions":1,"replies":1,"tokens":)" +
                                    codex_tokens + R"(}],"lastReply":1748937601250})";
    // All three files count towards the size, though usage reports only two sessions.
    const std::uintmax_t sessions = s1.size() + s2.size() + s3.size();
    // Agents, and the places within each, are expected largest first. Cursor's 20800 is 20000 +
    // 500 + 300 plus the link; its "Settings" place holds only what the named places leave over.
    // Continue's time before 1970 is expected as null.
    const std::vector<std::string> agents{
        agent("cursor", "Cursor", 20800 + link, 4, 500,
              {place("VM_BUNDLES", h / ".cursor/VM_BUNDLES", 20000, 1, false, true),
               place("GPUCache", h / ".cursor/GPUCache", 500, 1, true, false),
               place("Settings and workspaces", h / ".config/Cursor/User", 300, 1, false, false),
               place("Settings", h / ".cursor", link, 1, false, false)},
              "1600000003000", "null"),
        agent("claude-code", "Claude Code", 5000 + sessions, 4, 0,
              {place("Settings", h / ".claude", 5000, 1, false, false),
               place("Sessions", h / ".claude/projects", sessions, 3, false, false)},
              "1700000300000", claude_usage),
        agent("codex", "Codex", 1000 + r.size(), 2, 0,
              {place("Settings", h / ".codex", 1000, 1, false, false),
               place("Sessions", h / ".codex/sessions", r.size(), 1, false, false)},
              "1650000500000", codex_usage),
        agent("continue", "Continue", 50, 1, 0, {place("Settings", h / ".continue", 50, 1, false, false)}, "null",
              "null"),
    };
    std::string expected = R"({"agents":[)";
    for (std::size_t i = 0; i < agents.size(); ++i) expected += (i ? "," : "") + agents[i];
    expected += R"(],"bytes":)" + std::to_string(20800 + link + 5000 + sessions + 1000 + r.size() + 50) +
                R"(,"spare":500)";

    const auto [answer, progress] = scan(4);
    EXPECT_EQ(answer, expected);
    // Claude reports its first and last file but not the second. Cursor and Continue have no
    // transcripts and send nothing.
    EXPECT_EQ(progress, (std::vector<std::string>{R"({"agent":"Claude Code","filesDone":1,"filesTotal":3})",
                                                  R"({"agent":"Claude Code","filesDone":3,"filesTotal":3})",
                                                  R"({"agent":"Codex","filesDone":1,"filesTotal":1})"}));
    const auto first = rows();
    ASSERT_EQ(first.size(), 4u);  // s3 holds no reply, but its reading is kept like any other
    // Rows hold the modification time in milliseconds.
    EXPECT_EQ(first.at(p2.string()).first, 1'700'000'200'000);

    // Unchanged files: the same answer from the rows, none rewritten.
    EXPECT_EQ(scan(5).first, expected);
    // The comparison includes read_at, so even a rewrite with the same reading would show.
    EXPECT_EQ(rows(), first);

    // A touched file changes only its own row; a row that is not a reading is rewritten.
    write(p2, s2, 1'700'000'900);
    // Cuts the stored JSON short but leaves the row's modified time matching the file, so only the
    // failed reading can cause a fresh one.
    exec("UPDATE agent_transcript SET reading = '{\"replies\":' WHERE path = '" + pr.string() + "'");
    const auto third = scan(6).first;
    EXPECT_EQ(third.find(R"("lastUsed":1700000900000)") != std::string::npos, true) << third;
    const auto after = rows();
    EXPECT_EQ(after.at(p2.string()).first, 1'700'000'900'000);
    // A later read_at is the sign that the row was written again; p1 and p3 below must keep
    // theirs.
    EXPECT_GT(after.at(p2.string()).second, first.at(p2.string()).second);
    EXPECT_EQ(after.at(p1.string()), first.at(p1.string()));
    EXPECT_EQ(after.at(p3.string()), first.at(p3.string()));
    EXPECT_GT(after.at(pr.string()).second, first.at(pr.string()).second);
    // The full Codex usage is back, so it came from the file and not from the broken row.
    EXPECT_NE(third.find(codex_usage), std::string::npos);

    fs::remove(p3);
    // The answer is the number of rows dropped: one for the deleted file, then none on the second
    // call.
    EXPECT_EQ(host_->call("agents_forget_missing").body, "1");
    EXPECT_EQ(host_->call("agents_forget_missing").body, "0");
    EXPECT_EQ(rows().count(p3.string()), 0u);

    // Without a channel the command is refused before any scan result, and the refusal body is
    // itself a JSON string, quotes included.
    auto refused = host_->call("agents_scan", "{}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"("invalid args `onEvent` for command `agents_scan`: command agents_scan missing required key onEvent")");
}
