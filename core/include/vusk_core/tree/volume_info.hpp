// One mounted volume, the one description of a volume the whole system shares (the scan's root volume, the
// volume list, free-space readings). Plain data; the volume module fills it from the operating system.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::tree {

struct VolumeInfo {
    std::string name;         // the file system's label or "Computer" for "/", else the mount point's last piece
    std::string mount_point;
    std::string fs_type;
    std::uint64_t total = 0;  // bytes
    std::uint64_t used = 0;
    std::uint64_t free = 0;   // available to an ordinary user
    std::uint64_t purgeable = 0;
    std::int32_t dev = 0;     // device number of the mount point; 0 when it cannot be examined
    bool is_network = false;
    bool is_removable = false;

    friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

constexpr auto json_fields(std::type_identity<VolumeInfo>) {
    namespace json = vusk_base::json;
    return std::tuple{
        json::field("name", &VolumeInfo::name),
        json::field("mountPoint", &VolumeInfo::mount_point),
        json::field("fsType", &VolumeInfo::fs_type),
        json::field("total", &VolumeInfo::total),
        json::field("used", &VolumeInfo::used),
        json::field("free", &VolumeInfo::free),
        json::field("purgeable", &VolumeInfo::purgeable),
        json::field("dev", &VolumeInfo::dev),
        json::field("isNetwork", &VolumeInfo::is_network),
        json::field("isRemovable", &VolumeInfo::is_removable),
    };
}
constexpr std::string_view json_name(std::type_identity<VolumeInfo>) { return "struct VolumeInfo"; }

}  // namespace vusk_core::tree
