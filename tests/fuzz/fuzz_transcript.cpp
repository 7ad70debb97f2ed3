// The transcript reader: the first byte picks the layout (Claude Code or Codex), the rest is the file. Any file
// gives a reading; its stored form reads back to the same reading. The stored-form reader takes raw text too.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vusk_core/agents/transcript.hpp>

#include "fuzz_support.hpp"

namespace agents = vusk_core::agents;

namespace {
char temp_name[] = "/dev/shm/quindle-fuzz-transcript-XXXXXX";  // memory: a file written for every input
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, text] = quindle_fuzz::pick(data, size, 2);
    (void)agents::from_stored_form(text);

    // The reader opens a path, and never through a link (so not /proc/self/fd/N): a temporary file, rewritten
    // for each input, stands in for the transcript on disk.
    static const std::string path = [] {
        const int made = ::mkstemp(temp_name);
        FUZZ_CHECK(made >= 0);
        ::close(made);
        std::atexit([] { ::unlink(temp_name); });
        return std::string(temp_name);
    }();
    static const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    const auto format = way == 0 ? agents::TranscriptFormat::claude : agents::TranscriptFormat::codex;
    auto read = agents::Transcript::of(path, format);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->replies <= text.size());
    auto stored = agents::from_stored_form(agents::stored_form(*read));
    FUZZ_CHECK(stored.has_value() && *stored == *read);
    return 0;
}
