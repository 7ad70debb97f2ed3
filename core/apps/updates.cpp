#include <vusk_core/apps/updates.hpp>

#include <vusk_base/text.hpp>

#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/plist.hpp>

#include <unistd.h>

namespace vusk_core::apps::updates {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

using vusk_base::text::trim;

// Trims Unicode white space: ASCII blanks, NEL, no-break spaces, the U+2000 block, line and paragraph separators,
// ideographic space.
std::string_view trim_unicode(std::string_view s) {
    // Gives the byte length of the white space character at the front, or 0 when there is none,
    // which is what ends the trimming loop.
    const auto space_at_front = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        if (blank(t[0])) return 1;
        for (const std::string_view u : {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"})
            if (t.starts_with(u)) return u.size();
        // U+2000 to U+200A are the bytes e2 80 80 to e2 80 8a, so one range check on the third
        // byte covers them. The cast matters because char may be signed.
        if (t.size() >= 3 && t.starts_with("\xe2\x80") && static_cast<unsigned char>(t[2]) >= 0x80 &&
            static_cast<unsigned char>(t[2]) <= 0x8a)
            return 3;
        return 0;
    };
    const auto space_at_back = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        if (blank(t.back())) return 1;
        for (const std::string_view u : {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"})
            if (t.ends_with(u)) return u.size();
        if (t.size() >= 3 && t.substr(t.size() - 3, 2) == "\xe2\x80" &&
            static_cast<unsigned char>(t.back()) >= 0x80 && static_cast<unsigned char>(t.back()) <= 0x8a)
            return 3;
        return 0;
    };
    for (std::size_t n; (n = space_at_front(s)) > 0;) s.remove_prefix(n);
    for (std::size_t n; (n = space_at_back(s)) > 0;) s.remove_suffix(n);
    return s;
}

// The opening tag must match exactly, so a tag that carries attributes is not found here. Empty
// text counts as missing, which lets the caller try its next source.
std::optional<std::string> tag_text(std::string_view item, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
    const auto at = item.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + open.size();
    const auto end = item.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    auto text = trim(item.substr(start, end - start));
    // The marker takes 9 bytes at the front and 3 at the back, hence 12: "<![CDATA[ 1.10 ]]>" is
    // 18 bytes, keeps 6, and trims to "1.10".
    if (text.size() >= 12 && text.starts_with("<![CDATA[") && text.ends_with("]]>"))
        text = trim(text.substr(9, text.size() - 12));
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> attr_value(std::string_view text, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + key.size();
    const auto end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    const auto value = trim(text.substr(start, end - start));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// Stops at the tag's closing bracket, so a url attribute of a later element is not taken for the
// enclosure's.
std::optional<std::string> enclosure_attr(std::string_view item, std::string_view name) {
    const auto at = item.find("<enclosure");
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = item.find('>', at);
    return attr_value(item.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at), name);
}

std::optional<std::string> https_only(std::optional<std::string> s) {
    if (s && !s->starts_with("https://")) return std::nullopt;
    return s;
}

}  // namespace

std::optional<std::string> feed_url(const std::string& bundle) {
    auto info = plist::read_file(bundle + "/Contents/Info.plist");
    if (!info || !info->is_dict()) return std::nullopt;
    const auto* v = info->get("SUFeedURL");
    if (!v || !v->string()) return std::nullopt;
    const auto url = trim_unicode(*v->string());
    if (!url.starts_with("https://")) return std::nullopt;
    return std::string(url);
}

std::optional<Release> newest_release(std::string_view feed) {
    std::optional<Release> best;
    auto at = feed.find("<item");
    while (at != std::string_view::npos) {
        const auto next = feed.find("<item", at + 5);
        // An item runs to its closing tag, else to the next "<item" or the end of the feed. The 5
        // skips the length of "<item".
        auto item = feed.substr(at + 5, next == std::string_view::npos ? std::string_view::npos : next - at - 5);
        if (const auto close = item.find("</item>"); close != std::string_view::npos) item = item.substr(0, close);
        // Moves on before the checks below, since their continue would otherwise visit the same
        // item again.
        at = next;
        // The short version wins over sparkle:version, and for both the element is tried before
        // the attribute.
        auto version = tag_text(item, "sparkle:shortVersionString");
        if (!version) version = attr_value(item, "sparkle:shortVersionString");
        if (!version) version = tag_text(item, "sparkle:version");
        if (!version) version = attr_value(item, "sparkle:version");
        if (!version) continue;
        // Only a strictly newer version replaces the best one, so the first of two equal items
        // stays.
        if (best && compare_versions(*version, best->version) != std::strong_ordering::greater) continue;
        // A refused address leaves its field empty but does not disqualify the item.
        best = Release{*version, https_only(enclosure_attr(item, "url")), https_only(tag_text(item, "sparkle:releaseNotesLink")),
                       enclosure_attr(item, "sparkle:edSignature")};
    }
    return best;
}

// Each piece becomes its leading number and the text after it: "2.0b1" gives {2, ""} and {0,
// "b1"}, and "v2" gives {0, "v2"}. Empty pieces are skipped, so "1..0" equals "1.0".
std::vector<std::pair<std::uint64_t, std::string>> version_parts(std::string_view version) {
    std::vector<std::pair<std::uint64_t, std::string>> parts;
    std::size_t i = 0;
    while (i <= version.size()) {
        const auto end = version.find_first_of(".- _", i);
        const auto piece = version.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (!piece.empty()) {
            std::size_t digits = 0;
            while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
            std::uint64_t number = 0;
            bool overflow = false;
            for (std::size_t k = 0; k < digits; ++k) {
                const std::uint64_t d = static_cast<std::uint64_t>(piece[k] - '0');
                // Tested before multiplying, because the product would wrap. The flag stays set,
                // and the whole number then counts as 0.
                if (number > (UINT64_MAX - d) / 10) overflow = true;
                number = number * 10 + d;
            }
            parts.emplace_back(overflow ? 0 : number, std::string(piece.substr(digits)));
        }
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto pa = version_parts(a), pb = version_parts(b);
    // Stands in for the parts the shorter version lacks, so "1.0" equals "1.0.0".
    static const std::pair<std::uint64_t, std::string> none{0, ""};
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const auto& x = i < pa.size() ? pa[i] : none;
        const auto& y = i < pb.size() ? pb[i] : none;
        if (x.first != y.first) return x.first <=> y.first;
        if (x.second == y.second) continue;
        // With equal numbers, a part without text ranks higher: "2.0" is newer than "2.0b1", and
        // also than "2.0-beta", whose third part meets the empty filler.
        if (x.second.empty()) return std::strong_ordering::greater;
        if (y.second.empty()) return std::strong_ordering::less;
        return x.second < y.second ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
}

// Cuts query and fragment first, so "App.PKG?sig=1" is judged as "app.pkg" and refused. An empty
// path is accepted.
bool installable_url(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    std::string path(url.substr(0, cut));
    if (path.empty()) return true;
    for (auto& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return !(path.ends_with(".pkg") || path.ends_with(".mpkg"));
}

// Rows from other sources keep the value they came with; apt rows depend on an executable pkexec.
void mark_installable(std::vector<AppUpdate>& rows) {
    const bool prompt = ::access(platform::tool_path("pkexec").c_str(), X_OK) == 0;
    for (auto& row : rows) {
        if (row.source == "flatpak") row.installable = true;
        else if (row.source == "apt") row.installable = prompt;
    }
}

}  // namespace vusk_core::apps::updates
