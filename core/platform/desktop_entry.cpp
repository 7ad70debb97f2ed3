/*
 * Reads desktop entry files: parse keeps the keys of the [Desktop Entry] group as raw text, and
 * the Entry accessors interpret a value when it is asked for. Unescaping therefore happens on
 * access, which lets list tell an escaped separator from a real one first. The locale functions
 * turn the environment into an ordered list of key suffixes for locale_string. For a command line,
 * exec_of unescapes the value and then hands it to exec_words, which applies the separate quoting
 * rules of Exec.
 */
#include <vusk_core/platform/desktop_entry.hpp>

#include <algorithm>
#include <cstdlib>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>

namespace vusk_core::platform::desktop_entry {

namespace {

// A launcher or an autostart entry is a few kilobytes, translations included.
constexpr std::size_t MAX_ENTRY_BYTES = std::size_t{1} << 20;
// Carriage return counts as a blank, so lines ending in \r\n parse like those ending in \n.
constexpr std::string_view BLANKS = " \t\r";

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as an ordinary character.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (const char n = v[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += n;  // not an escape of the format: kept as written
        }
    }
    return out;
}

// The view points into this entry's own storage, so it must not outlive the entry or a change to
// its keys.
std::optional<std::string_view> Entry::raw(std::string_view key) const {
    for (const auto& [k, v] : keys)
        if (k == key) return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string> Entry::string(std::string_view key) const {
    const auto v = raw(key);
    if (!v) return std::nullopt;
    return unescape(*v);
}

// The order of locales decides: the first one with a translated key wins, as in Name[de_AT] before
// Name[de], and the plain key is the last resort.
std::optional<std::string> Entry::locale_string(std::string_view key, const std::vector<std::string>& locales) const {
    for (const auto& locale : locales)
        if (auto v = string(std::string(key) + "[" + locale + "]")) return v;
    return string(key);
}

// Compares the raw text, so "True", "1" and a missing key all read as false.
bool Entry::boolean(std::string_view key) const { return raw(key) == std::optional<std::string_view>("true"); }

std::vector<std::string> Entry::list(std::string_view key) const {
    std::vector<std::string> out;
    const auto v = raw(key);
    if (!v) return out;
    std::string current;
    // Runs one step past the end so that the last item is stored even without a closing semicolon.
    for (std::size_t i = 0; i <= v->size(); ++i) {
        if (i == v->size() || (*v)[i] == ';') {
            // Items that are empty after trimming are dropped, so "GNOME;;Unity;" gives two items.
            if (auto item = unescape(vusk_base::text::trim(current, BLANKS)); !item.empty()) out.push_back(std::move(item));
            current.clear();
        } else if ((*v)[i] == '\\' && i + 1 < v->size() && (*v)[i + 1] == ';') {
            // The escaped separator is resolved here because unescape does not know "\;" and would
            // keep its backslash.
            current += ';';
            ++i;
        } else {
            current += (*v)[i];
        }
    }
    return out;
}

std::optional<Entry> parse(std::string_view text) {
    Entry entry;
    bool in_main = false, found = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = vusk_base::text::trim(text.substr(0, nl), BLANKS);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A group given twice is one group, as the launcher reads it.
            in_main = line == "[Desktop Entry]";
            found = found || in_main;
            continue;
        }
        const auto eq = line.find('=');
        // Keys before the first group or inside another group are skipped, as are lines without an
        // equals sign.
        if (!in_main || eq == std::string_view::npos) continue;
        const auto key = vusk_base::text::trim(line.substr(0, eq), BLANKS);
        const auto value = vusk_base::text::trim(line.substr(eq + 1), BLANKS);
        if (key.empty()) continue;
        bool replaced = false;
        // A repeated key takes the later value but keeps its first position, so each key is stored
        // once and raw can stop at its first match.
        for (auto& [k, v] : entry.keys)
            if (k == key) {
                v = std::string(value);
                replaced = true;
                break;
            }
        if (!replaced) entry.keys.emplace_back(std::string(key), std::string(value));
    }
    // A main group without keys still gives an entry; nullopt means that the group header never
    // appeared.
    if (!found) return std::nullopt;
    return entry;
}

// An unreadable file and a file without the main group both give nullopt, so callers cannot tell
// them apart.
std::optional<Entry> read(const std::string& path) {
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_ENTRY_BYTES, vusk_base::fs::FinalLink::follow);
    if (!bytes) return std::nullopt;
    return parse(vusk_base::text::lossy_utf8(*bytes));
}

// Lists the key suffixes for one locale from most to least specific. "de_AT.UTF-8" loses its
// encoding and gives de_AT, then de; the C and POSIX locales give none, which leaves the
// untranslated key.
std::vector<std::string> locale_variants(std::string_view locale) {
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
    const auto at = locale.find('@');
    // Keeps the "@" so that it can be appended as it stands.
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at);
    auto base = locale.substr(0, at);
    base = base.substr(0, base.find('.'));
    const auto underscore = base.find('_');
    const std::string lang(base.substr(0, underscore));
    if (lang.empty()) return {};
    std::vector<std::string> out;
    const auto add = [&](std::string v) {
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
    };
    if (underscore != std::string_view::npos) {
        if (!modifier.empty()) add(std::string(base) + std::string(modifier));
        add(std::string(base));
    }
    if (!modifier.empty()) add(lang + std::string(modifier));
    add(lang);
    return out;
}

std::vector<std::string> current_locales() {
    // A variable that is set but empty counts as unset and passes the choice on to the next one.
    std::string locale = env_text("LC_ALL");
    if (locale.empty()) locale = env_text("LC_MESSAGES");
    if (locale.empty()) locale = env_text("LANG");
    auto out = locale_variants(locale);
    // LANGUAGE's list comes first, as the launcher reads it, but only under a locale that is not C.
    if (out.empty()) return out;
    // With LANGUAGE=de_AT:fr and LANG=de_DE.UTF-8 the result is de_AT, de, fr, de_DE: the second
    // "de" is dropped because the earlier place has priority.
    std::vector<std::string> ordered;
    for (const auto& language : vusk_base::text::split_nonempty(env_text("LANGUAGE"), ':'))
        for (auto& v : locale_variants(language))
            if (std::find(ordered.begin(), ordered.end(), v) == ordered.end()) ordered.push_back(std::move(v));
    for (auto& v : out)
        if (std::find(ordered.begin(), ordered.end(), v) == ordered.end()) ordered.push_back(std::move(v));
    return ordered;
}

// Splits a command line into words without running a shell, so variables and wildcards stay
// literal text. The input must already be unescaped as an entry value.
std::vector<std::string> exec_words(std::string_view exec) {
    std::vector<std::string> out;
    std::string current;
    // Tracks a word apart from its text, so that a pair of empty quotes still yields an empty
    // word.
    bool in_word = false;
    enum class Quote { none, single, dbl } quote = Quote::none;
    const auto flush = [&] {
        if (in_word) out.push_back(std::move(current));
        current.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Codes are handled before quoting is considered, so they are dropped inside quotes too; a
        // lone "%" at the end stays as text.
        if (c == '%' && i + 1 < exec.size()) {
            // "%%" is a percent sign; every other code stands for files, URLs or the entry's own keys, none of
            // which is what runs.
            if (exec[++i] == '%') {
                current += '%';
                in_word = true;
            }
            continue;
        }
        switch (quote) {
            case Quote::single:
                if (c == '\'') quote = Quote::none;
                else current += c;
                continue;
            case Quote::dbl:
                if (c == '"') quote = Quote::none;
                else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                    current += exec[++i];
                else current += c;
                continue;
            case Quote::none: break;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else if (c == '"' || c == '\'') {
            quote = c == '"' ? Quote::dbl : Quote::single;
            in_word = true;
        } else if (c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
            in_word = true;
        } else {
            current += c;
            in_word = true;
        }
    }
    // An unclosed quote rejects the whole line, words already split included, rather than giving a
    // partial command.
    if (quote != Quote::none) return {};
    flush();
    return out;
}

std::vector<std::string> exec_of(const Entry& entry) {
    const auto exec = entry.string("Exec");
    return exec ? exec_words(*exec) : std::vector<std::string>{};
}

}  // namespace vusk_core::platform::desktop_entry
