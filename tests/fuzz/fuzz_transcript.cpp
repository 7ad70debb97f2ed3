// The transcript reader: the first byte picks the layout (Claude Code or Codex), the rest is the file. Any file
// gives a reading; its stored form reads back to the same reading. The stored-form reader takes raw text too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <vusk_core/agents/transcript.hpp>

#include "fuzz_support.hpp"

namespace agents = vusk_core::agents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, text] = quindle_fuzz::pick(data, size, 2);
    (void)agents::from_stored_form(text);

    // The reader opens a path: a memory file stands in for the transcript on disk.
    static const int fd = ::memfd_create("transcript", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const auto format = way == 0 ? agents::TranscriptFormat::claude : agents::TranscriptFormat::codex;
    auto read = agents::Transcript::of(path, format);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->replies <= text.size());
    auto stored = agents::from_stored_form(agents::stored_form(*read));
    FUZZ_CHECK(stored.has_value() && *stored == *read);
    return 0;
}
