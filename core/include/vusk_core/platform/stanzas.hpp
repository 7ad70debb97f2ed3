// The one reader of deb822 stanzas (dpkg's status file, apt's package lists): blank lines (or lines of blanks)
// end a stanza, "Key: value" opens a field, a line starting with a blank or a tab continues it, "#" lines are
// comments, and a carriage return before a line feed is dropped. Pure and allocation-free: values are views into
// the text, so it can walk lists of tens of megabytes.
#pragma once
#include <string_view>

namespace vusk_core::platform::stanzas {

// The value of one field: its first line's value with blanks trimmed, then each continuation line as written
// (joined by "\n", so it is a view of the text), trailing blanks and carriage returns trimmed.
struct Field {
    std::string_view key;
    std::string_view value;
};

namespace detail {
inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace detail

// Calls `on_field(Field)` for every field in text order and `on_end()` after each stanza that had a field (the
// last one too, with or without a final blank line). A line without a colon outside a field is passed over.
template <class OnField, class OnEnd>
void read(std::string_view text, OnField&& on_field, OnEnd&& on_end) {
    bool open = false;
    Field field;
    bool in_field = false;
    const char* value_begin = nullptr;
    const auto close_field = [&] {
        if (in_field) on_field(field);
        in_field = false;
    };
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (detail::trim(line).empty()) {
            close_field();
            if (open) on_end();
            open = false;
            continue;
        }
        if (line.front() == '#') continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (in_field) {
                if (!value_begin) value_begin = detail::trim(line).data();
                const auto end = detail::trim(line);
                field.value = std::string_view(value_begin, static_cast<std::size_t>(end.data() + end.size() - value_begin));
            }
            continue;
        }
        close_field();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        field.key = detail::trim(line.substr(0, colon));
        field.value = detail::trim(line.substr(colon + 1));
        value_begin = field.value.empty() ? nullptr : field.value.data();
        in_field = open = true;
    }
    close_field();
    if (open) on_end();
}

}  // namespace vusk_core::platform::stanzas
