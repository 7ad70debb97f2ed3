// The disk service (udisks2) on the system bus, standing in for macOS's diskutil: which block device backs a
// mount point and what kind it is, and the eject (unmount, then power off). Each call opens its own connection to
// the bus DBUS_SYSTEM_BUS_ADDRESS names (else the default) and blocks until the service answers.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::platform::udisks {

// One block device with a mounted file system.
struct Block {
    std::string object;                    // the block's object path
    std::vector<std::string> mount_points;
    bool hint_system = true;               // the service's "HintSystem": an internal disk
    bool loop = false;                     // backed by a file (a disk image)
    std::string drive;                     // the drive's object path, "/" when none
    bool can_power_off = false;            // the drive's "CanPowerOff"
};

// The failure of a call: the D-Bus error's name ("org.freedesktop.UDisks2.Error.DeviceBusy") and its text.
struct Failure {
    std::string name;
    std::string message;
};

inline constexpr std::string_view DEVICE_BUSY = "org.freedesktop.UDisks2.Error.DeviceBusy";

// Every block with a file system (GetManagedObjects); the failure when the service cannot be asked.
[[nodiscard]] std::expected<std::vector<Block>, Failure> blocks();
// Filesystem.Unmount of `block`, then Drive.PowerOff of its drive when it can be powered off.
[[nodiscard]] std::expected<void, Failure> eject(const Block& block);

}  // namespace vusk_core::platform::udisks
