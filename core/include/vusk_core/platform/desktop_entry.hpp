// The one reader of desktop entries (launchers and autostart entries), as the freedesktop Desktop Entry
// specification and the session's launcher (GLib's key file) read them: the [Desktop Entry] group (a group of that
// name given again adds to it, and a key given again replaces the earlier value), the escapes of values, keys of
// a locale, lists, and the Exec key's quoting and field codes. Pure parsing; `read` reads one file of bounded size.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vusk_core::platform::desktop_entry {

// The [Desktop Entry] group: its keys (locale keys such as "Name[de]" included) with their values as written.
class Entry {
public:
    // The value with its escapes (\s \n \t \r \\) applied; none when the key is absent.
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    // The value of the best locale key of `locales` (most specific first, see `locale_variants`), else the plain key.
    [[nodiscard]] std::optional<std::string> locale_string(std::string_view key,
                                                           const std::vector<std::string>& locales) const;
    // True only for the value "true" (the specification's boolean; "1" is not one).
    [[nodiscard]] bool boolean(std::string_view key) const;
    // A list of strings separated by ";" ("\;" is a semicolon inside an element), empty elements left out.
    [[nodiscard]] std::vector<std::string> list(std::string_view key) const;
    // The value exactly as written, or none.
    [[nodiscard]] std::optional<std::string_view> raw(std::string_view key) const;

    std::vector<std::pair<std::string, std::string>> keys;  // in order of first appearance
};

// A value's text with its escapes (\s \n \t \r \\) applied; another backslash stays as written.
[[nodiscard]] std::string unescape(std::string_view raw);

// The [Desktop Entry] group of a file's text; none when the text has no such group.
[[nodiscard]] std::optional<Entry> parse(std::string_view text);
// The file read (a final link followed, only a regular file of at most 1 MiB) and parsed; none when unreadable.
[[nodiscard]] std::optional<Entry> read(const std::string& path);

// The locale keys a locale name matches, most specific first: "de_DE.UTF-8@euro" gives de_DE@euro, de_DE,
// de@euro, de (the encoding is never matched). "C" and "POSIX" match none.
[[nodiscard]] std::vector<std::string> locale_variants(std::string_view locale);
// The variants of the messages locale of this process's environment (LC_ALL, else LC_MESSAGES, else LANG).
[[nodiscard]] std::vector<std::string> current_locales();

// The Exec value (already unescaped with `Entry::string`) split into the words the launcher runs with no files:
// double quotes group (a backslash inside escapes " ` $ and \), a backslash outside quotes escapes the next
// character and single quotes group literally, as the launcher's shell-style split does. Field codes expand to
// nothing, inside a word too ("a%fb" runs as "ab"): %f %F %u %U are the files of none, and %i %c %k (the icon,
// name and file) never name the program; "%%" is a percent sign. An unclosed quote gives no words.
[[nodiscard]] std::vector<std::string> exec_words(std::string_view exec);
// The Exec key of an entry split as above.
[[nodiscard]] std::vector<std::string> exec_of(const Entry& entry);

}  // namespace vusk_core::platform::desktop_entry
