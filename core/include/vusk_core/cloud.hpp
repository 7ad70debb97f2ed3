// Cloud-storage folders: where they are, how much of each is really on this disk (allocated blocks) and how much
// lives in the cloud only, with the largest local files; and releasing local iCloud Drive copies through the
// cloud tool. The walk keeps a stack of folders and at most 801 candidate files; it never follows a link.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::cloud {

struct CloudFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t modified = 0;
};

struct CloudProvider {
    std::string id;
    std::string name;
    std::string root;
    std::uint64_t local_bytes = 0;
    std::uint64_t local_files = 0;
    std::uint64_t cloud_files = 0;
    std::uint64_t cloud_bytes = 0;
    std::vector<CloudFile> largest;
    bool evictable = false;
};

struct EvictResult {
    std::string path;
    bool ok = false;
    std::optional<std::string> message;
    std::uint64_t bytes_freed = 0;
};

inline constexpr std::string_view NOT_ICLOUD =
    "Quindle can only release iCloud Drive files. Choose in this folder's own program which files it keeps on this computer.";
inline constexpr std::string_view REFUSED = "iCloud did not release it — it may still be uploading. Try again once it has synced.";
inline constexpr std::string_view STILL_HERE =
    "iCloud agreed, but the copy is still on this computer. It may release it shortly; check again in a minute.";

// The id and display name of a folder directly inside Library/CloudStorage.
[[nodiscard]] std::pair<std::string, std::string> name_provider(std::string_view folder_name);
[[nodiscard]] CloudProvider measure(std::string id, std::string name, const std::string& root);
// iCloud Drive, the Library/CloudStorage folders, then the Linux clients' ~/Dropbox and ~/OneDrive; empty ones
// dropped; largest local first.
[[nodiscard]] std::vector<CloudProvider> find(const std::string& home);

// The tool to run ("brctl") when `path` may be released: its normalized form lies strictly inside the home
// folder's "Library/Mobile Documents", and so does its resolved form (links followed) inside that folder resolved;
// the resolved path is what the tool receives. The error is the sentence for the user.
struct Eviction {
    std::string tool;
    std::string target;
};
[[nodiscard]] std::expected<Eviction, std::string> evictor(std::string_view path, const std::string& home);
[[nodiscard]] bool evicted(bool exit_ok, std::string_view output);

// Waits between disk checks (tests shorten it).
struct EvictTiming {
    std::function<void()> pause;
    int checks = 12;
};
[[nodiscard]] std::vector<EvictResult> evict(const std::vector<std::string>& paths, const std::string& home,
                                             const EvictTiming& timing);

constexpr auto json_fields(std::type_identity<CloudFile>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &CloudFile::path), json::field("bytes", &CloudFile::bytes),
                      json::field("modified", &CloudFile::modified)};
}
constexpr auto json_fields(std::type_identity<CloudProvider>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &CloudProvider::id),
                      json::field("name", &CloudProvider::name),
                      json::field("root", &CloudProvider::root),
                      json::field("localBytes", &CloudProvider::local_bytes),
                      json::field("localFiles", &CloudProvider::local_files),
                      json::field("cloudFiles", &CloudProvider::cloud_files),
                      json::field("cloudBytes", &CloudProvider::cloud_bytes),
                      json::field("largest", &CloudProvider::largest),
                      json::field("evictable", &CloudProvider::evictable)};
}
constexpr auto json_fields(std::type_identity<EvictResult>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &EvictResult::path), json::field("ok", &EvictResult::ok),
                      json::field("message", &EvictResult::message),
                      json::field("bytesFreed", &EvictResult::bytes_freed)};
}

}  // namespace vusk_core::cloud
