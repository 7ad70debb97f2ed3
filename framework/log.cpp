#include <quindle_fw/log.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace quindle_fw {
namespace {
// Never destroyed: tasks still draining at exit may log after other statics are gone.
struct State {
    std::mutex mutex;
    LogSink sink;
};
State& state() {
    static auto* s = new State;
    return *s;
}
std::mutex& sink_mutex() { return state().mutex; }
LogSink& sink() { return state().sink; }
}  // namespace

void set_log_sink(LogSink s) {
    std::scoped_lock lock(sink_mutex());
    sink() = std::move(s);
}

void log_error(std::string_view line) {
    std::scoped_lock lock(sink_mutex());
    if (sink()) {
        sink()(line);
        return;
    }
    std::string text = "quindle_fw: ";
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quindle_fw
