// One instance of the program per data folder: an exclusive flock on the folder's own descriptor, whatever the
// session bus. Taken before anything reads or writes the folder and held for the life of the process.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <vusk_base/fd.hpp>

namespace vusk_core::platform {

// The refusal when another process holds the lock.
inline constexpr std::string_view ALREADY_RUNNING = "Quindle is already running.";

// The lock on the data folder itself, so no second instance (another session bus, another login) repairs, cleans
// or undoes in it at the same time, whatever becomes of the files inside. "quindle.lock" is locked too, as older
// programs look there. Released when the handle goes.
class InstanceLock {
public:
    InstanceLock(InstanceLock&&) = default;
    InstanceLock& operator=(InstanceLock&&) = default;

    // Creates the data folder (private) when missing, never through a link. The error is ALREADY_RUNNING when
    // another process holds the lock, else a sentence naming what failed.
    [[nodiscard]] static std::expected<InstanceLock, std::string> take(std::string_view data_folder);

private:
    InstanceLock(vusk_base::Fd folder, vusk_base::Fd file) : folder_(std::move(folder)), file_(std::move(file)) {}
    vusk_base::Fd folder_;
    vusk_base::Fd file_;
};

}  // namespace vusk_core::platform
