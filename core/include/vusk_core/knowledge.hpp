// What a path is to the applications that use it: the running applications, a fixed table of well-known
// places under the home folder, browser cache folders and their lock files. Reads the file system and probes
// processes with signal 0; writes nothing.
// On Linux the configuration folder ($XDG_CONFIG_HOME, else ~/.config) stands beside Library/Application Support:
// Chromium and Electron applications keep their profiles and caches there.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/places.hpp>

namespace vusk_core::knowledge {

// How safe removing a junk or developer-tool item is; a protection warning can only raise safe to review.
enum class Safety : std::uint8_t { safe, review, protected_ };
constexpr auto json_words(std::type_identity<Safety>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{Safety::safe, "safe"}, json::Word{Safety::review, "review"},
                      json::Word{Safety::protected_, "protected"}};
}

// The XDG folder of `base` below `home` ("$XDG_CACHE_HOME" or home/.cache), without trailing slashes.
[[nodiscard]] std::string xdg_folder(platform::places::Base base, std::string_view home);
// $XDG_CONFIG_HOME or home/.config: where Linux applications keep what macOS ones keep in Application Support.
[[nodiscard]] std::string config_folder(std::string_view home);

// The applications running at one moment, found by bundle identifier or lower-cased name.
class RunningApps {
public:
    // Each bundle known by its file stem and the identifier and names of its Contents/Info.plist.
    [[nodiscard]] static RunningApps from_bundles(const std::vector<std::string>& bundles);
    void add(const std::optional<std::string>& id, const std::vector<std::optional<std::string>>& names,
             const std::string& display);
    // The display name of the running application that `key` names.
    [[nodiscard]] std::optional<std::string> open(std::string_view key) const;
    [[nodiscard]] bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::set<std::string, std::less<>> ids_;
    std::set<std::string, std::less<>> names_;
};

struct KnowledgeRule {
    std::string_view path;  // relative to the home folder
    std::string_view label;
    std::string_view why;
    std::vector<std::string_view> apps;
    Safety safety;
};

struct Judgement {
    std::string label;
    std::string why;
    std::optional<std::string> open;  // the running application that uses the item
    Safety safety;
};

// The most specific well-known place under `home` that holds `path`.
[[nodiscard]] const KnowledgeRule* rule_for(std::string_view path, std::string_view home);
// The disposable cache folders of browser engines under home/Library/Application Support and the configuration
// folder (two levels of owners, their profiles, the cache kinds); sorted by path, each once. Links not entered.
[[nodiscard]] std::vector<std::string> app_caches(std::string_view home);
[[nodiscard]] std::optional<Judgement> judge(std::string_view path, std::string_view home, const RunningApps& running);

}  // namespace vusk_core::knowledge
