// The parsers of what outside tools print: the first byte picks one, the rest is the tool's output. Each gives
// its reading (possibly empty), never a crash, and what it takes out of the text is no larger than the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/apps/installed.hpp>
#include <vusk_core/cloud.hpp>
#include <vusk_core/maintenance.hpp>
#include <vusk_core/security/checkup.hpp>
#include <vusk_core/security/extensions.hpp>
#include <vusk_core/security/persistence.hpp>
#include <vusk_core/security/signature.hpp>
#include <vusk_core/sysdata.hpp>

#include "fuzz_support.hpp"

namespace security = vusk_core::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, text] = quindle_fuzz::pick(data, size, 12);
    switch (way) {
        case 0:  // tmutil listlocalsnapshots
            for (const auto& s : vusk_core::sysdata::parse_listing(text))
                FUZZ_CHECK(s.name.starts_with("com.apple.TimeMachine."));
            break;
        case 1: (void)security::signature::read_codesign(text); break;
        case 2: (void)security::signature::read_spctl(text); break;
        case 3: (void)security::extensions::read_pluginkit(text); break;
        case 4: (void)security::persistence::parse_btm(text); break;
        case 5: (void)security::checkup::value_after(text, "Version:"); break;
        case 6: (void)vusk_core::cloud::evicted(true, text); break;
        case 7: {
            const std::vector<std::string_view> ids{"dns", "spotlight", "scripts"};
            FUZZ_CHECK(vusk_core::maintenance::judge_statuses(ids, text).size() == ids.size());
            break;
        }
        case 8:
            if (const auto team = vusk_core::apps::parse_team(text)) FUZZ_CHECK(team->size() <= text.size());
            break;
        case 9: (void)vusk_core::apps::parse_mdls_date(text); break;
        case 10: (void)security::persistence::read_desktop_entry("/autostart/x.desktop", text); break;
        default: (void)security::persistence::read_service("/units/x.service", text, true); break;
    }
    return 0;
}
