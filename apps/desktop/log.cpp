/*
 * Routes a record from info, warn or error through one shared function to the installed sink, or
 * to standard error while none is set.
 */
#include "log.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace vusk_desktop_lib::log {

namespace {
std::atomic<Sink> g_sink{nullptr};

void line(std::string_view level, std::string_view target, std::string_view text) {
    // Loaded once, so that a set_sink on another thread cannot swap the pointer between the test
    // and the call.
    if (Sink sink = g_sink.load()) {
        sink(level, target, text);
        return;
    }
    std::string out;
    out.reserve(level.size() + target.size() + text.size() + 4);
    out.append(level).append(" ").append(target).append(": ").append(text).append("\n");
    std::fwrite(out.data(), 1, out.size(), stderr);
}
}  // namespace

void set_sink(Sink sink) { g_sink.store(sink); }

void info(std::string_view target, std::string_view text) { line("INFO", target, text); }
void warn(std::string_view target, std::string_view text) { line("WARN", target, text); }
void error(std::string_view target, std::string_view text) { line("ERROR", target, text); }

}  // namespace vusk_desktop_lib::log
