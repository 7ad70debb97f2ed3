/*
 * Lays test figures for disk space over the real volume at "/". free_readings decodes the
 * variable's text, or a file's, through the json_fields mapping; root_volume_at picks one reading
 * from the result, and root_volume asks it for the current time. Nothing is kept between calls, so
 * each one sees the readings as they are then.
 */
#include "free_space_seam.hpp"

#include <cstdlib>
#include <tuple>
#include <type_traits>

#include <vusk_base/clock.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_core/volume.hpp>

namespace vusk_desktop_lib::seam {

constexpr auto json_fields(std::type_identity<FreeReading>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("at", &FreeReading::at), json::field("volume", &FreeReading::volume),
                      json::field("free", &FreeReading::free), json::field("total", &FreeReading::total)};
}
constexpr std::string_view json_name(std::type_identity<FreeReading>) { return "struct FreeReading"; }

std::expected<std::vector<FreeReading>, std::string> free_readings() {
    const char* text = std::getenv("QUINDLE_TEST_FREE_SPACE");
    if (!text)
        return std::vector<FreeReading>{};
    if (text[0] != '@')
        return vusk_base::json::decode_text<std::vector<FreeReading>>(text);
    // "@FILE": the readings are read from FILE at each call, so a test can change them while the program runs.
    auto content = vusk_base::fs::read_regular_file(text + 1, 1 << 20);
    if (!content)
        return std::unexpected(std::string(text + 1) + ": " + content.error().message());
    return vusk_base::json::decode_text<std::vector<FreeReading>>(*content);
}

std::optional<vusk_core::tree::VolumeInfo> root_volume_at(std::int64_t now) {
    auto volume = vusk_core::volume::for_path("/");
    auto readings = free_readings();
    // Malformed readings are not reported here: the real volume is returned unchanged.
    if (!volume || !readings)
        return volume;
    const FreeReading* newest = nullptr;
    // Of two readings with the same time, the later in the array wins, because of the >=.
    for (const auto& reading : *readings)
        if (reading.volume == "/" && reading.at <= now && (!newest || reading.at >= newest->at))
            newest = &reading;
    // Free space within 0 and total keeps the unsigned subtraction below from wrapping: total 100
    // and free 40 give used 60.
    if (newest && newest->total > 0 && newest->free >= 0 && newest->free <= newest->total) {
        volume->total = static_cast<std::uint64_t>(newest->total);
        volume->free = static_cast<std::uint64_t>(newest->free);
        volume->used = volume->total - volume->free;
    }
    return volume;
}

std::optional<vusk_core::tree::VolumeInfo> root_volume() {
    return root_volume_at(static_cast<std::int64_t>(vusk_base::clock::unix_seconds()));
}

}  // namespace vusk_desktop_lib::seam
