/*
 * Appends timestamped lines to a log file and keeps one older copy beside it. A write drops levels
 * below info, formats the line, then takes the mutex that guards the file handle and byte count.
 * The file is opened on the first kept write, and a failed open is retried on the next one.
 */
#include <quindle_fw/gtk/log_file.hpp>

#include <sys/stat.h>

#include <filesystem>

namespace quindle_fw::gtk {

std::string_view level_word(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::error: return "ERROR";
    }
    return "INFO";
}

std::string format_log_line(std::time_t when, std::string_view target, Level level, std::string_view message) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
    std::string line(stamp);
    line.append("[").append(target).append("][").append(level_word(level)).append("] ").append(message);
    return line;
}

LogFile::LogFile(std::string folder, std::string name, std::uintmax_t limit, bool to_stdout)
    : folder_(std::move(folder)), name_(std::move(name)), limit_(limit), to_stdout_(to_stdout) {}

LogFile::~LogFile() {
    if (file_)
        std::fclose(file_);
}

void LogFile::open_locked() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    file_ = std::fopen(path().c_str(), "ae");
    if (!file_)
        return;
    struct stat st{};
    // Counting bytes already on disk makes the limit hold across restarts, since append mode
    // continues an existing file.
    size_ = ::fstat(fileno(file_), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void LogFile::write(Level level, std::string_view target, std::string_view message) {
    if (level < Level::info)
        return;
    std::string line = format_log_line(std::time(nullptr), target, level, message);
    line.push_back('\n');
    std::scoped_lock lock(mutex_);
    if (to_stdout_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (!file_)
        open_locked();
    // The check comes before the write, so a file can exceed the limit by up to one line.
    if (file_ && size_ > limit_) {
        // The current file passed the limit: set it aside and begin a new one.
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        // This replaces any earlier ".1" file. If it fails, the reopen continues the oversized
        // file and the next write tries again.
        std::filesystem::rename(path(), path() + ".1", ec);
        open_locked();
    }
    if (!file_)
        return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
}

}  // namespace quindle_fw::gtk
