// quindle-security-tool: the threat scan, privacy traces and startup items benchmark's driver, not shipped.
// Fixtures come from a seed, so the same arguments give the same files. Times are in-process wall milliseconds.
//   rules FILE COUNT REGEXES SEED                writes COUNT generated rules, REGEXES of them with a regular
//                                                expression; rule i matches the marker text of `marker i`
//   corpus DIR PROGRAMS OTHERS MIN_KB MAX_KB MARKED RULES SEED
//                                                writes PROGRAMS programs (ELF or "#!" first bytes, sizes spread
//                                                evenly in log scale between MIN_KB and MAX_KB) and OTHERS other
//                                                files (a tenth of the size) in folders below DIR; MARKED programs
//                                                carry the marker of one of the RULES rules. The program list
//                                                goes to DIR.list
//   compile FILE                                 compiles a rules file as the threat scan does
//   folder HOME SYSTEM THREADS                   the full threat scan with HOME and the "system" root SYSTEM
//                                                (whose usr/share/... rules folder holds the rules), on THREADS
//   list RULES LISTFILE THREADS                  scans the files of LISTFILE on THREADS; prints MB/s
//   traces HOME                                  the privacy traces below HOME
//   cache DIR FILES SEED                         writes a browser cache of FILES files below DIR
//   startup HOME SYSTEM CODESIGN                 the startup items, signatures checked by the program CODESIGN
//   units SYSTEM ENABLED OTHERS                  writes ENABLED enabled and OTHERS other units to SYSTEM/etc/systemd/system
//   items HOME COUNT                             writes COUNT autostart entries below HOME, each with a program
//   Matches print as "match PATH" lines, sorted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/protect.hpp>
#include <vusk_core/security/malware.hpp>
#include <vusk_core/security/persistence.hpp>
#include <vusk_core/traces.hpp>

namespace malware = vusk_core::security::malware;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string marker(std::uint64_t i) { return "qndl-sig-" + std::to_string(i * 7919 % 100000) + "-" + std::to_string(i); }

// Rule i: two text strings and a hex string, any of them; a regex rule matches its marker with a pattern.
int write_rules(const std::string& path, std::uint64_t count, std::uint64_t regexes, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string text = "// Generated benchmark rules.\n\n";
    const std::uint64_t every = regexes ? std::max<std::uint64_t>(count / regexes, 1) : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        char hex[64];
        std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X ?? %02X %02X %02X", unsigned(rng() % 256),
                      unsigned(rng() % 256), unsigned(rng() % 256), unsigned(rng() % 256), unsigned(rng() % 256),
                      unsigned(rng() % 256), unsigned(rng() % 256));
        text += "rule Bench_" + std::to_string(i) + "\n{\n    meta:\n        description = \"Bench" +
                std::to_string(i) + "_Family: generated for the benchmark\"\n    strings:\n";
        if (every && i % every == every / 2 && i / every < regexes) {
            text += "        $m = /qndl-sig-[0-9]{1,5}-" + std::to_string(i) + "[^0-9]/\n";
        } else {
            text += "        $m = \"" + marker(i) + "\"\n";
        }
        text += "        $w = \"bench-text-" + std::to_string(rng() % 1'000'000'000) + "\" wide\n";
        text += "        $h = { " + std::string(hex) + " }\n    condition:\n        any of them\n}\n\n";
    }
    std::ofstream(path) << text;
    return 0;
}

// Random bytes from a fast generator, written in 1 MiB pieces.
bool write_random(const std::string& path, std::uint64_t bytes, std::string_view head, std::string_view mark,
                  std::mt19937_64& rng) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> buffer(1 << 20);
    const std::uint64_t mark_at = mark.empty() ? 0 : head.size() + rng() % (bytes - head.size() - mark.size() - 1);
    std::uint64_t done = 0;
    bool ok = true;
    while (ok && done < bytes) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            const std::uint64_t r = rng();
            std::memcpy(buffer.data() + i, &r, 8);
        }
        for (std::size_t i = n & ~std::size_t{7}; i < n; ++i) buffer[i] = static_cast<char>(rng());
        const auto place = [&](std::uint64_t at, std::string_view text) {
            for (std::size_t k = 0; k < text.size(); ++k)
                if (at + k >= done && at + k < done + n) buffer[at + k - done] = text[k];
        };
        place(0, head);
        if (!mark.empty()) place(mark_at, std::string(mark) + "!");
        ok = ::write(fd, buffer.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    ::close(fd);
    return ok;
}

int write_corpus(const std::string& dir, std::uint64_t programs, std::uint64_t others, std::uint64_t min_kb,
                 std::uint64_t max_kb, std::uint64_t marked, std::uint64_t rules, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::ofstream list(dir + ".list");
    const double low = std::log(static_cast<double>(min_kb)), high = std::log(static_cast<double>(max_kb));
    const std::uint64_t total = programs + others;
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < total; ++i) {
        // Three levels of folders, 20 files each at the bottom (the places' depth limits allow five).
        const std::string folder = dir + "/a" + std::to_string(i / 2000) + "/b" + std::to_string(i / 200 % 10) + "/c" +
                                   std::to_string(i / 20 % 10);
        if (i % 20 == 0) fs::create_directories(folder);
        // Programs spread evenly among the other files; p counts the programs before this one.
        const std::uint64_t p = i * programs / total;
        const bool program = (i + 1) * programs / total != p;
        const double t = static_cast<double>(rng() % 1'000'000) / 1'000'000.0;
        std::uint64_t size = static_cast<std::uint64_t>(std::exp(low + (high - low) * t) * 1024);
        if (!program) size = std::max<std::uint64_t>(size / 10, 512);
        std::string head = program ? (rng() % 4 == 0 ? std::string("#!/bin/sh\n") : std::string("\x7f" "ELF\x02\x01\x01", 7))
                                   : std::string("DATA");
        const std::uint64_t step = marked ? std::max<std::uint64_t>(programs / marked, 1) : 0;
        const bool mark = program && rules && step && p % step == 0 && p / step < marked;
        const std::string name = folder + "/" + (program ? "prog" : "data") + std::to_string(i) + (program ? "" : ".bin");
        if (!write_random(name, size, head, mark ? marker(rng() % rules) : std::string(), rng)) return 1;
        if (program) list << name << "\n";
        bytes += size;
    }
    std::printf("corpus files=%lu bytes=%lu\n", static_cast<unsigned long>(total), static_cast<unsigned long>(bytes));
    return 0;
}

std::expected<malware::Engine, std::string> compile(const std::string& path) {
    // In one read of its size: a text grown as it is read touches more pages, each a fault in the compile's time.
    auto text = vusk_base::fs::read_regular_file(path, std::size_t{1} << 30);
    if (!text) return std::unexpected(std::string("cannot read ") + path);
    const malware::RuleSource sources[] = {{"xprotect", std::move(*text)}, {"scripts", std::string()}};
    return malware::Engine::from_sources(sources);
}

void print_matches(std::vector<malware::Threat> threats) {
    std::sort(threats.begin(), threats.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    for (const auto& t : threats) std::printf("match %s\n", t.path.c_str());
}

int compile_only(const std::string& path) {
    const auto start = Clock::now();
    auto engine = compile(path);
    const double took = ms_since(start);
    if (!engine) {
        std::fprintf(stderr, "compile: %s\n", engine.error().c_str());
        return 1;
    }
    std::printf("compile rules=%u ms=%.0f\n", engine->rules(), took);
    return 0;
}

int folder(const std::string& home, const std::string& system, unsigned threads) {
    const vusk_core::platform::places::Override env({.home = home});
    vusk_core::platform::set_root("system", system);
    const std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    auto report = malware::run({}, {}, cancel, threads);
    const double took = ms_since(start);
    if (!report) {
        std::fprintf(stderr, "scan: %s\n", report.error().c_str());
        return 1;
    }
    std::printf("folder scanned=%lu unreadable=%lu rules=%u threats=%zu ms=%.0f\n",
                static_cast<unsigned long>(report->scanned), static_cast<unsigned long>(report->unreadable),
                report->rules, report->threats.size(), took);
    print_matches(std::move(report->threats));
    return 0;
}

int list(const std::string& rules, const std::string& listfile, unsigned threads) {
    auto engine = compile(rules);
    if (!engine) return 1;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    std::ifstream in(listfile);
    for (std::string line; std::getline(in, line);) {
        struct stat st{};
        if (::stat(line.c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
        files.push_back(line);
    }
    const std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    auto outcome = malware::scan(*engine, files, {}, cancel, threads);
    const double took = ms_since(start);
    std::printf("list files=%lu failed=%lu bytes=%lu ms=%.0f mb_per_s=%.1f\n", static_cast<unsigned long>(outcome.processed),
                static_cast<unsigned long>(outcome.failed), static_cast<unsigned long>(bytes), took,
                static_cast<double>(bytes) / 1e6 / (took / 1000.0));
    print_matches(std::move(outcome.matches));
    return 0;
}

int traces(const std::string& home) {
    const vusk_core::platform::places::Override env({.home = home});
    const auto start = Clock::now();
    const auto context = vusk_core::protect::Context::for_current_user();
    const auto running = vusk_core::traces::running_programs();
    const auto found = vusk_core::traces::find(context, running);
    const double took = ms_since(start);
    std::uint64_t bytes = 0;
    for (const auto& t : found) bytes += t.bytes;
    std::printf("traces count=%zu bytes=%lu ms=%.0f\n", found.size(), static_cast<unsigned long>(bytes), took);
    for (const auto& t : found) std::printf("trace %s bytes=%lu\n", t.id.c_str(), static_cast<unsigned long>(t.bytes));
    return 0;
}

// Chromium's disk cache shape: Cache_Data with index files and f_XXXXXX entries, 1,000 per folder.
int write_cache(const std::string& dir, std::uint64_t files, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<char> bytes(64 * 1024, 'c');
    for (std::uint64_t i = 0; i < files; ++i) {
        const std::string folder = dir + "/Cache_Data" + (i / 1000 ? std::to_string(i / 1000) : std::string());
        if (i % 1000 == 0) fs::create_directories(folder);
        char name[32];
        std::snprintf(name, sizeof name, "/f_%06lx", static_cast<unsigned long>(i));
        const int fd = ::open((folder + name).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        const std::size_t n = static_cast<std::size_t>(rng() % 16384);
        if (::write(fd, bytes.data(), n) != static_cast<ssize_t>(n)) return 1;
        ::close(fd);
    }
    return 0;
}

int write_items(const std::string& home, std::uint64_t count) {
    const std::string autostart = home + "/.config/autostart";
    const std::string programs = home + "/.local/lib/bench";
    fs::create_directories(autostart);
    fs::create_directories(programs);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string program = programs + "/helper" + std::to_string(i);
        std::ofstream(program) << "\x7f" "ELF";
        ::chmod(program.c_str(), 0755);
        std::ofstream(autostart + "/helper" + std::to_string(i) + ".desktop")
            << "[Desktop Entry]\nType=Application\nName=Helper " << i << "\nExec=" << program << " --background\n";
    }
    return 0;
}

// Units placed by the administrator: each one's program missing, so no signature tool runs for it.
int write_units(const std::string& system, std::size_t enabled, std::size_t others) {
    const std::string etc = system + "/etc/systemd/system", wants = etc + "/multi-user.target.wants";
    std::filesystem::create_directories(wants);
    for (std::size_t i = 0; i < enabled + others; ++i) {
        const std::string name = (i < enabled ? "on" : "off") + std::to_string(i) + ".service";
        std::ofstream(etc + "/" + name) << "[Service]\nExecStart=/opt/none/" << name << " --run\n";
        if (i < enabled) std::filesystem::create_symlink("../" + name, wants + "/" + name);
    }
    return 0;
}

int startup(const std::string& home, const std::string& system, const std::string& codesign) {
    const vusk_core::platform::places::Override env({.home = home});
    vusk_core::platform::set_root("system", system);
    vusk_core::platform::set_tool_path("codesign", codesign);
    const auto start = Clock::now();
    const auto report = vusk_core::security::persistence::list();
    const double took = ms_since(start);
    std::size_t checked = 0;
    for (const auto& item : report.items) checked += item.signature.has_value();
    std::printf("startup items=%zu signed_checked=%zu ms=%.0f\n", report.items.size(), checked, took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    const auto n = [&](std::size_t i) { return std::strtoull(a.at(i).c_str(), nullptr, 10); };
    if (a.size() == 5 && a[0] == "rules") return write_rules(a[1], n(2), n(3), n(4));
    if (a.size() == 9 && a[0] == "corpus") return write_corpus(a[1], n(2), n(3), n(4), n(5), n(6), n(7), n(8));
    if (a.size() == 2 && a[0] == "compile") return compile_only(a[1]);
    if (a.size() == 4 && a[0] == "folder") return folder(a[1], a[2], static_cast<unsigned>(n(3)));
    if (a.size() == 4 && a[0] == "list") return list(a[1], a[2], static_cast<unsigned>(n(3)));
    if (a.size() == 2 && a[0] == "traces") return traces(a[1]);
    if (a.size() == 4 && a[0] == "cache") return write_cache(a[1], n(2), n(3));
    if (a.size() == 4 && a[0] == "startup") return startup(a[1], a[2], a[3]);
    if (a.size() == 3 && a[0] == "items") return write_items(a[1], n(2));
    if (a.size() == 4 && a[0] == "units") return write_units(a[1], n(2), n(3));
    std::fprintf(stderr, "usage: see the comment at the top of bench/security_tool_main.cpp\n");
    return 2;
}
