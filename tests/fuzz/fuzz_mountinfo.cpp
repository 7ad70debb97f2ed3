// The mount-table parser: any text gives the well-formed lines, and decoding a path never grows it.
#include <cstddef>
#include <cstdint>

#include <vusk_core/platform/mountinfo.hpp>

#include "fuzz_support.hpp"

namespace platform = vusk_core::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = quindle_fuzz::text_of(data, size);
    for (const auto& entry : platform::parse_mountinfo(text)) {
        FUZZ_CHECK(entry.mount_point.size() <= text.size());
        FUZZ_CHECK(entry.fs_type.size() <= text.size());
        (void)platform::is_network_fs_type(entry.fs_type);
    }
    FUZZ_CHECK(platform::decode_mount_path(text).size() <= text.size());
    return 0;
}
