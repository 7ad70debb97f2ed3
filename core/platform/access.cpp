/*
 * Decides whether the process has full disk access by trying to open folders that macOS guards,
 * where one success is enough; elsewhere the answer is a plain yes.
 */
#include <vusk_core/platform/access.hpp>

#include <dirent.h>

#include <string>

namespace vusk_core::platform {

bool protected_folders_open(std::string_view home) {
    std::string folders[4] = {"/Library/Application Support/com.apple.TCC"};
    if (!home.empty()) {
        const std::string h(home);
        folders[1] = h + "/Library/Safari";
        folders[2] = h + "/Library/Application Support/com.apple.TCC";
        folders[3] = h + "/Library/Cookies";
    }
    for (const auto& folder : folders) {
        // Slots 1 to 3 stay empty when no home was given, leaving just the system folder to try.
        if (folder.empty()) continue;
        if (DIR* d = ::opendir(folder.c_str())) {
            ::closedir(d);
            return true;
        }
    }
    return false;
}

bool full_disk_access(std::string_view home) {
#ifdef __APPLE__
    return protected_folders_open(home);
#else
    (void)home;
    return true;
#endif
}

}  // namespace vusk_core::platform
