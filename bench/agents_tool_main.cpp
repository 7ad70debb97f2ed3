// quindle-agents-tool: the coding agents' benchmark driver, not shipped (the timed read is quindle-agents-read).
//   measure DIR               measures a folder, prints {"bytes","files"}
//   jsonl FILE MB [REPLY]     writes about MB megabytes of claude-layout lines, 5 % of them carrying usage and
//                             REPLY bytes of reply text (default 4)
//   tree DIR FILES            writes FILES small files in folders of 100
//   cache HOME FILES          writes FILES transcripts under HOME, scans twice with a database; prints the
//                             second scan's milliseconds and the transcript bytes it read
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <vusk_core/agents/catalogue.hpp>

#include "commands/agents.hpp"
#include "db.hpp"

namespace agents = vusk_core::agents;
namespace fs = std::filesystem;

namespace {

// A reply line; `reply` bytes of reply text stand for what a real assistant line carries (its text, tool calls
// and their inputs) beside the usage.
std::string usage_line(unsigned i, std::size_t reply = 4) {
    std::string text(reply, 'r');
    for (std::size_t k = 61; k < text.size(); k += 62) text[k] = ' ';
    return R"({"type":"assistant","cwd":"/work/p)" + std::to_string(i % 7) + R"(","timestamp":"2025-06-)" +
           std::to_string(10 + i % 20) + R"(T10:00:00.000Z","requestId":"r)" + std::to_string(i) +
           R"(","message":{"id":"m)" + std::to_string(i) + R"(","model":"claude-sonnet-4","role":"assistant","content":[{"type":"text","text":")" + text + R"("}],"usage":{"input_tokens":)" +
           std::to_string(i % 100) + R"(,"output_tokens":)" + std::to_string(i % 900) +
           R"(,"cache_read_input_tokens":12000,"cache_creation_input_tokens":300}}})" "\n";
}

std::string plain_line(unsigned i) {
    std::string text(200 + (i * 7919) % 2400, 'a' + static_cast<char>(i % 26));
    return R"({"type":"user","cwd":"/work/p","timestamp":"2025-06-10T10:00:00.000Z","message":{"role":"user","content":")" +
           text + R"("}})" "\n";
}

int write_jsonl(const char* path, long megabytes, std::size_t reply) {
    std::ofstream out(path, std::ios::binary);
    const std::uint64_t target = static_cast<std::uint64_t>(megabytes) * 1'000'000;
    std::uint64_t written = 0;
    for (unsigned i = 0; written < target; ++i) {
        const std::string line = i % 20 == 0 ? usage_line(i, reply) : plain_line(i);
        out << line;
        written += line.size();
    }
    return out ? 0 : 1;
}

int write_tree(const char* dir, long files) {
    for (long i = 0; i < files; ++i) {
        const fs::path folder = fs::path(dir) / ("d" + std::to_string(i / 10000)) / ("e" + std::to_string((i / 100) % 100));
        if (i % 100 == 0) fs::create_directories(folder);
        const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        const std::string body(i % 300, 'x');
        if (::write(fd, body.data(), body.size()) < 0) return 1;
        ::close(fd);
    }
    return 0;
}

int cache(const char* home, long files) {
    for (long i = 0; i < files; ++i) {
        const fs::path p = fs::path(home) / ".claude/projects" / ("p" + std::to_string(i / 100)) / (std::to_string(i) + ".jsonl");
        if (i % 100 == 0) fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << plain_line(i) << usage_line(i) << usage_line(i + 1);
    }
    auto db = vusk_desktop_lib::db::Db::open((fs::path(home) / "quindle.db").string());
    if (!db) return 1;
    namespace cmd = vusk_desktop_lib::commands::agents;
    const auto folders = agents::Folders::of_home(home);
    (void)cmd::scan(db->get(), folders, [](const auto&) {});
    const auto before = agents::transcript_bytes_read();
    const auto start = std::chrono::steady_clock::now();
    const auto second = cmd::scan(db->get(), folders, [](const auto&) {});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"files\":%ld,\"secondScanMs\":%lld,\"bytesRead\":%llu,\"sessions\":%llu}\n", files,
                static_cast<long long>(ms), static_cast<unsigned long long>(agents::transcript_bytes_read() - before),
                static_cast<unsigned long long>(second.agents.empty() || !second.agents[0].usage ? 0 : second.agents[0].usage->sessions));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "measure" && argc == 3) {
        const auto m = agents::measure(argv[2]);
        if (!m) return 1;
        std::printf("{\"bytes\":%llu,\"files\":%llu}\n", static_cast<unsigned long long>(m->bytes),
                    static_cast<unsigned long long>(m->files));
        return 0;
    }
    if (what == "jsonl" && (argc == 4 || argc == 5))
        return write_jsonl(argv[2], std::atol(argv[3]), argc == 5 ? static_cast<std::size_t>(std::atol(argv[4])) : 4);
    if (what == "tree" && argc == 4) return write_tree(argv[2], std::atol(argv[3]));
    if (what == "cache" && argc == 4) return cache(argv[2], std::atol(argv[3]));
    std::fprintf(stderr, "usage: quindle-agents-tool measure DIR | jsonl FILE MB [REPLY] | tree DIR FILES | cache HOME FILES\n");
    return 2;
}
