// The log service: records of level info and above to standard output and to a log file, one line each
// ("[date][time][target][LEVEL] message"); past 40,000 bytes the file is set aside and a new one begun (the one
// before is kept as "<name>.1"). Thread-safe; a file that cannot be written leaves standard output working.
#pragma once
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace quindle_fw::gtk {

enum class Level { trace, debug, info, warn, error };

inline constexpr std::uintmax_t LOG_FILE_LIMIT = 40'000;

// "[2026-12-15][04:53:15][vusk_desktop_lib][WARN] text" in UTC, without the line end.
[[nodiscard]] std::string format_log_line(std::time_t when, std::string_view target, Level level,
                                          std::string_view message);
[[nodiscard]] std::string_view level_word(Level level);

class LogFile {
public:
    // `folder` is created when the first record is written. `to_stdout` off: the file only (tests).
    LogFile(std::string folder, std::string name, std::uintmax_t limit = LOG_FILE_LIMIT, bool to_stdout = true);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(Level level, std::string_view target, std::string_view message);
    [[nodiscard]] std::string path() const { return folder_ + "/" + name_; }

private:
    void open_locked();
    std::mutex mutex_;
    std::string folder_, name_;
    std::uintmax_t limit_;
    bool to_stdout_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
};

}  // namespace quindle_fw::gtk
