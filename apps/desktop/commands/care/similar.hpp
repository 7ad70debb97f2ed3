// Care commands, similar images and thumbnails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>

#include "../../answer.hpp"
#include "../../app.hpp"
#include "../../decode.hpp"

namespace vusk_desktop_lib::commands::care {

// similar_start runs the core search (vusk_core/similar) on the blocking pool; its cancel flag lives in the
// process-wide SIMILAR_CANCEL, which a new start replaces without setting. image_thumb answers from THUMBS, the
// process-wide cache of thumbnails by path, which only grows. Each holds its mutex for one swap, lookup or insert.

struct SimilarStartArgs {
    std::optional<std::vector<std::string>> roots;  // absent, null or empty: the four folders of the home folder
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<SimilarStartArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::optional("roots", &SimilarStartArgs::roots),
                      json::field("onEvent", &SimilarStartArgs::on_event)};
}

struct ImageThumbArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<ImageThumbArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &ImageThumbArgs::path)};
}

inline constexpr std::string_view SIMILAR_FAILED = "Similar images could not be compared.";
inline constexpr std::string_view THUMB_FAILED = "That image could not be drawn.";
inline constexpr std::uint32_t THUMB_PIXELS = 320;

// The given roots as they are, or (none or empty) Pictures, Desktop, Downloads and Documents of the home folder,
// the bare names when there is no home folder.
[[nodiscard]] std::vector<std::string> similar_roots(const std::optional<std::vector<std::string>>& given);
// "data:image/jpeg;base64," and the bytes in standard Base64.
[[nodiscard]] std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg);

[[nodiscard]] dispatch::Reply similar_start(App& app, const SimilarStartArgs& args);
[[nodiscard]] dispatch::Reply similar_cancel(App& app);
[[nodiscard]] dispatch::Reply image_thumb(App& app, const ImageThumbArgs& args);

}  // namespace vusk_desktop_lib::commands::care
