// Records declared once: a type lists its keys beside its struct, in wire order, and the one writer and the strict
// reader both use that list. Enumerations list their words once, used in both directions.
//
//   constexpr auto json_fields(std::type_identity<VolumeInfo>) {
//       return std::tuple{json::field("name", &VolumeInfo::name), json::field("free", &VolumeInfo::free)};
//   }
//   constexpr auto json_words(std::type_identity<TopMode>) {
//       return std::array{json::Word{TopMode::in_folder, "inFolder"}, json::Word{TopMode::files, "files"}};
//   }
//
// Reading a record: keys in any order, unknown keys skipped, a listed key that is missing (unless optional),
// repeated or of the wrong type fails the whole record. Other forms, each declared once beside its type:
//
//   json_tuple(std::type_identity<T>)       -> std::tuple of members: always the array [a, b] ("a tuple of size 2")
//   json_also_positional(std::type_identity<T>) -> true: a record that also reads from an array of its values in
//                                              key order, trailing ones left out
//   json_tagged(std::type_identity<T>)      -> json::tagged(...): an enum with a payload, {"kind": word, "path": x}
//                                              or [word, x] (see Tagged below)
//   std::array<T, N>                        -> an array of exactly N
//   std::map<std::string, T>                -> an object, each key once
//
// A type may instead define write_json(Writer&, const T&) and read_json(const Value&, T&) found by
// argument-dependent lookup.
#pragma once
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_base/text.hpp>

namespace vusk_base::json {

enum class Presence {
    required,    // must be present (a std::optional member may be null)
    optional,    // may be absent or null: keeps the member's default
    omit_empty,  // std::optional member left out of the output when empty; may be absent on reading
};

// One entry of a record's list. The member pointer serves both directions, and M fixes at compile
// time how the value is written and read. The name is a view, so it must refer to text that
// outlives the list, such as a literal.
template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    Presence presence;
};

// The three makers deduce T and M from the member pointer, so a list needs no template arguments.
// They differ only in the presence they set.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member, Presence::required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view name, M T::*member) {
    return {name, member, Presence::optional};
}
template <class T, class M>
constexpr Field<T, M> omit_empty(std::string_view name, M T::*member) {
    return {name, member, Presence::omit_empty};
}

template <class E>
struct Word {
    E value;
    std::string_view word;
};
// Lets Word{value, "text"} deduce E from the value while the literal converts to the view.
template <class E>
Word(E, const char*) -> Word<E>;

// The function is found by argument-dependent lookup: T is an argument of type_identity, so T's
// own namespace is searched. It must be declared before the type is first tested, or the type is
// taken for some other form.
template <class T>
concept Record = requires { json_fields(std::type_identity<T>{}); };
template <class T>
concept Tuple = requires { json_tuple(std::type_identity<T>{}); };
// Declaring the function is not enough, it must also return true. The second half is looked at
// only when the first holds, so a record without the function is simply not positional.
template <class T>
concept AlsoPositional = Record<T> && requires {
    { json_also_positional(std::type_identity<T>{}) } -> std::convertible_to<bool>;
} && json_also_positional(std::type_identity<T>{});

// ---- enums with a payload ----

// One alternative: its word, its kind value, how to make it (from its payload, or from nothing for a unit one)
// and, for one with a payload, how to read the payload back.
template <class K, class Make, class Get>
struct Alternative {
    K kind;
    std::string_view word;
    Make make;
    Get get;
};
// The nullptr in `get` marks an alternative without payload. The writer and the reader both test
// for that type at compile time.
template <class K, class T>
constexpr auto unit(K kind, std::string_view word, T (*make)()) {
    return Alternative<K, T (*)(), std::nullptr_t>{kind, word, make, nullptr};
}
// `get` is called through std::invoke on the whole value, so a member pointer works as well as a
// function. What it returns also decides the type the payload is read as.
template <class K, class T, class P, class G>
constexpr auto with_payload(K kind, std::string_view word, T (*make)(P), G get) {
    return Alternative<K, T (*)(P), G>{kind, word, make, get};
}

// The tag key names the alternative, the content key carries its payload (absent or null for a unit one); as an
// array, [word, payload]. `kind_of` tells which alternative a value holds.
template <class T, class KindOf, class... Alts>
struct Tagged {
    std::string_view tag;
    std::string_view content;
    // Called through std::invoke, so it may be a member pointer or a callable. Its result is
    // compared with each alternative's kind.
    KindOf kind_of;
    std::tuple<Alts...> alternatives;
};
// T appears in no parameter, so the caller has to name it: tagged<T>(...). The other types are
// deduced.
template <class T, class KindOf, class... Alts>
constexpr Tagged<T, KindOf, Alts...> tagged(std::string_view tag, std::string_view content, KindOf kind_of,
                                            Alts... alternatives) {
    return {tag, content, kind_of, std::tuple{alternatives...}};
}
template <class T>
concept TaggedEnum = requires { json_tagged(std::type_identity<T>{}); };
// A record may name itself for the reader's messages ("expected struct VolumeInfo"):
//   constexpr std::string_view json_name(std::type_identity<VolumeInfo>) { return "struct VolumeInfo"; }
template <class T>
concept Named = requires { { json_name(std::type_identity<T>{}) } -> std::convertible_to<std::string_view>; };
// The enum test comes first, so a class that happens to declare json_words is not treated as a
// word.
template <class T>
concept Worded = std::is_enum_v<T> && requires { json_words(std::type_identity<T>{}); };
template <class T>
concept CustomWrite = requires(Writer& w, const T& t) { write_json(w, t); };
// The return type must match exactly. A read_json that returns anything else is passed over, and
// read tries its other forms.
template <class T>
concept CustomRead = requires(const Value& v, T& t) {
    { read_json(v, t) } -> std::same_as<std::expected<void, std::string>>;
};

// These traits recognise a standard template whatever its arguments, which a plain is_same cannot
// do. write and read choose their branches by them.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
// Matches only maps keyed by std::string, since the keys of a JSON object are strings.
template <class V, class C, class A>
struct is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct is_reference : std::false_type {};
// A wrapped reference can be written without copying what it refers to. read has no branch for it.
template <class T>
struct is_reference<std::reference_wrapper<T>> : std::true_type {};

// ---- words ----

template <Worded E>
[[nodiscard]] constexpr std::string_view word_of(E value) {
    // The first match wins. If one value is listed under two words, it is written with the first
    // and read from either.
    for (const auto& w : json_words(std::type_identity<E>{}))
        if (w.value == value) return w.word;
    // A value missing from the list gives an empty view, not an error.
    return {};
}

template <Worded E>
[[nodiscard]] constexpr std::optional<E> from_word(std::string_view word) {
    // The comparison is exact, so "Files" does not match "files".
    for (const auto& w : json_words(std::type_identity<E>{}))
        if (w.word == word) return w.value;
    return std::nullopt;
}

namespace detail {
// "unknown variant `x`, expected one of `a`, `b`"
template <class Words>
std::string unknown_word(std::string_view word, const Words& words) {
    // The word comes from the input and goes through text::printable. The words listed after it
    // are the program's own and are added as they are.
    std::string msg = "unknown variant `" + text::printable(word) + "`, expected one of ";
    bool first = true;
    for (std::string_view w : words) {
        if (!first) msg += ", ";
        first = false;
        msg += '`';
        msg += w;
        msg += '`';
    }
    return msg;
}
}  // namespace detail

// ---- writing ----

template <class T>
void write(Writer& w, const T& v);

namespace detail {
// The record's keys and values, inside an object the caller has opened.
template <class T>
void write_members(Writer& w, const T& v) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    // The fold over the comma operator runs left to right, so keys come out in the
                    // order of the list. Each field has its own lambda, so a return skips that
                    // field and not the rest.
                    const auto& member = v.*(f.member);
                    // The test for emptiness would not compile for every member type, hence the if
                    // constexpr. It comes before the key is written, as a key without a value
                    // would break the object. A member that is not a std::optional is written even
                    // when marked omit_empty.
                    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value)
                        if (f.presence == Presence::omit_empty && !member) return;
                    w.key(f.name);
                    write(w, member);
                }(),
                ...);
        },
        json_fields(std::type_identity<T>{}));
}

template <class T>
void write_record(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
}

template <class T>
void write_tuple(Writer& w, const T& v) {
    w.begin_array();
    // The order of the member pointers is the wire order, and read_tuple walks the same list.
    std::apply([&](const auto&... m) { (write(w, v.*m), ...); }, json_tuple(std::type_identity<T>{}));
    w.end_array();
}

template <class T>
void write_tagged(Writer& w, const T& v) {
    // The output is the object form, although read_tagged takes the array form too.
    constexpr auto form = json_tagged(std::type_identity<T>{});
    const auto kind = std::invoke(form.kind_of, v);
    w.begin_object();
    std::apply(
        [&](const auto&... a) {
            (
                [&] {
                    // Each alternative compares its kind and the matching one writes. The kinds in
                    // a list must be distinct, as two matches would write the tag twice.
                    if (a.kind != kind) return;
                    w.key(form.tag);
                    w.string(a.word);
                    // A unit alternative writes its tag alone. With tag key "kind" and word "all"
                    // that is {"kind":"all"}, with no content key.
                    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(a.get)>, std::nullptr_t>) {
                        w.key(form.content);
                        write(w, std::invoke(a.get, v));
                    }
                }(),
                ...);
        },
        form.alternatives);
    w.end_object();
}
}  // namespace detail

template <class T>
void write(Writer& w, const T& v) {
    // The order of the branches matters. A type's own write_json goes first so that it can replace
    // any other form. bool comes before the integers, since it counts as an integral type, and
    // strings and maps come before the last branch, which would otherwise walk them as arrays.
    if constexpr (CustomWrite<T>) {
        write_json(w, v);
    } else if constexpr (Record<T>) {
        detail::write_record(w, v);
    } else if constexpr (Tuple<T>) {
        detail::write_tuple(w, v);
    } else if constexpr (TaggedEnum<T>) {
        detail::write_tagged(w, v);
    } else if constexpr (is_reference<T>::value) {
        write(w, v.get());
    } else if constexpr (is_map<T>::value) {
        w.begin_object();
        // The map's own order decides the order of the keys, so equal maps give the same text.
        for (const auto& [key, value] : v) {
            w.key(key);
            write(w, value);
        }
        w.end_object();
    } else if constexpr (Worded<T>) {
        w.string(word_of(v));
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.int64(v);
    } else if constexpr (std::is_integral_v<T>) {
        w.uint64(v);
    } else if constexpr (std::is_same_v<T, float>) {
        w.number_f32(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.number(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
        w.null();
    } else if constexpr (is_optional<T>::value) {
        // An empty optional becomes null here, in arrays and maps as well as records. Only
        // write_members can leave the key out altogether.
        if (v)
            write(w, *v);
        else
            w.null();
    } else {
        // Whatever is left is treated as a sequence, so a type that cannot be iterated stops the
        // build here.
        w.begin_array();
        for (const auto& e : v) write(w, e);
        w.end_array();
    }
}

// Holds the whole text in memory and hands it over at the end. Use write directly to add a value
// to a document already begun.
template <class T>
[[nodiscard]] std::string encode(const T& v, Style style = Style::compact) {
    Writer w(style);
    write(w, v);
    return w.take();
}

// ---- reading ----

template <class T>
[[nodiscard]] std::expected<void, std::string> read(const Value& v, T& out);

template <class T>
[[nodiscard]] constexpr std::string_view expected_name() {
    using namespace std::literals;
    // Worked out from the type alone, for error messages. The long long types are named apart
    // because on some platforms they are distinct from the 64-bit aliases.
    if constexpr (std::is_same_v<T, bool>) return "a boolean"sv;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8"sv;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16"sv;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32"sv;
    else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>) return "u64"sv;
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8"sv;
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16"sv;
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32"sv;
    else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, long long>) return "i64"sv;
    else if constexpr (std::is_same_v<T, float>) return "f32"sv;
    else if constexpr (std::is_floating_point_v<T>) return "f64"sv;
    else if constexpr (std::is_same_v<T, std::string>) return "a string"sv;
    else if constexpr (is_vector<T>::value) return "a sequence"sv;
    else if constexpr (is_map<T>::value) return "a map"sv;
    else if constexpr (Worded<T>) return "variant identifier"sv;
    else if constexpr (Named<T>) return std::string_view(json_name(std::type_identity<T>{}));
    else return "a map"sv;
}

namespace detail {
template <class T>
std::expected<void, std::string> read_integer(const Value& v, T& out) {
    // Strings are refused here, and so are numbers with a fraction or an exponent, since RapidJSON
    // holds those as doubles.
    if (!v.IsInt64() && !v.IsUint64()) return std::unexpected(invalid_type(v, expected_name<T>()));
    // RapidJSON marks an integer that is not negative as Uint64, so this branch takes those and
    // only negative ones go on below.
    if (v.IsUint64()) {
        const auto u = v.GetUint64();
        // Compared in 64 bits before narrowing: 300 read as a u8 is above 255 and fails instead of
        // turning into 44.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, expected_name<T>()));
        out = static_cast<T>(u);
        return {};
    }
    const auto s = v.GetInt64();
    // The value is negative here, so only the lower bound can be broken. For an unsigned T that
    // bound is 0, and -1 is refused.
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::unexpected(invalid_value(v, expected_name<T>()));
    out = static_cast<T>(s);
    return {};
}

// A word travels as a string, or as an object whose only key is the word with the value null.
inline std::expected<std::string_view, std::string> word_text(const Value& v) {
    if (v.IsString()) return text_of(v);
    // {"files": null} reads the same as "files", while {"files": 1} is refused.
    if (v.IsObject() && v.MemberCount() == 1 && v.MemberBegin()->value.IsNull()) return text_of(v.MemberBegin()->name);
    return std::unexpected(invalid_type(v, "variant identifier"));
}

template <Worded E>
std::expected<void, std::string> read_word(const Value& v, E& out) {
    const auto word = word_text(v);
    if (!word) return std::unexpected(word.error());
    // `out` is changed only when the word is known.
    if (auto e = from_word<E>(*word)) {
        out = *e;
        return {};
    }
    std::vector<std::string_view> words;
    for (const auto& w : json_words(std::type_identity<E>{})) words.push_back(w.word);
    return std::unexpected(unknown_word(*word, words));
}

// A record's values as an array in key order: at most one per key, the missing trailing ones keep their defaults.
template <class T>
std::expected<void, std::string> read_positional(const Value& v, T& out) {
    constexpr auto fields = json_fields(std::type_identity<T>{});
    const auto n = v.Size();
    // For three keys, [1, 2] fills the first two and leaves the third as it was, while four values
    // are an error.
    if (n > std::tuple_size_v<decltype(fields)>)
        return std::unexpected("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    std::expected<void, std::string> result;
    rapidjson::SizeType i = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    // After the first error, or once the values run out, the remaining fields do
                    // nothing.
                    if (!result || i >= n) return;
                    const Value& found = v[i++];
                    // The index has already moved on, so a null holds its place: in [null, 5] the
                    // 5 still goes to the second key.
                    if (found.IsNull() && f.presence == Presence::optional) return;
                    result = read(found, out.*(f.member));
                }(),
                ...);
        },
        fields);
    return result;
}

template <class T>
std::expected<void, std::string> read_record(const Value& v, T& out) {
    // Without the opt-in an array falls through to the type error below.
    if constexpr (AlsoPositional<T>)
        if (v.IsArray()) return read_positional(v, out);
    if (!v.IsObject()) return std::unexpected(invalid_type(v, expected_name<T>()));
    std::expected<void, std::string> result;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!result) return;
                    const Value* found = nullptr;
                    // The whole object is scanned for each field, since RapidJSON keeps repeated
                    // keys and a lookup would stop at the first. Keys not in the list match no
                    // field and are skipped, even when repeated.
                    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
                        if (text_of(m->name) != f.name) continue;
                        if (found) {
                            result = std::unexpected("duplicate field `" + std::string(f.name) + "`");
                            return;
                        }
                        found = &m->value;
                    }
                    auto& member = out.*(f.member);
                    using M = std::remove_cvref_t<decltype(member)>;
                    if (!found) {
                        // A std::optional member may be absent even when marked required, and then
                        // keeps the value it had.
                        if (f.presence == Presence::required && !is_optional<M>::value)
                            result = std::unexpected("missing field `" + std::string(f.name) + "`");
                        return;
                    }
                    // Null leaves the default in place. For a std::optional that starts out as 5,
                    // `optional` keeps the 5, while the other presences pass the null to read,
                    // which empties it.
                    if (found->IsNull() && f.presence == Presence::optional) return;
                    // Fields are stored as they are read, so after an error `out` may hold some
                    // new values and some old ones.
                    result = read(*found, member);
                }(),
                ...);
        },
        json_fields(std::type_identity<T>{}));
    return result;
}

template <class T>
std::expected<void, std::string> read_tuple(const Value& v, T& out) {
    constexpr auto members = json_tuple(std::type_identity<T>{});
    constexpr auto size = std::tuple_size_v<decltype(members)>;
    const std::string name = "a tuple of size " + std::to_string(size);
    if (!v.IsArray()) return std::unexpected(invalid_type(v, name));
    // The length must match exactly: [1, 2] for three members gives "invalid length 2, expected a
    // tuple of size 3".
    if (v.Size() != size)
        return std::unexpected("invalid length " + std::to_string(v.Size()) + ", expected " + name);
    std::expected<void, std::string> result;
    rapidjson::SizeType i = 0;
    std::apply(
        [&](const auto&... m) {
            (
                [&] {
                    // The fold runs left to right, so i keeps step with the list of members. After
                    // an error nothing more is read.
                    if (result) result = read(v[i++], out.*m);
                }(),
                ...);
        },
        members);
    return result;
}

template <class T>
std::expected<void, std::string> read_tagged_parts(const Value& tag, const Value* content, T& out) {
    constexpr auto form = json_tagged(std::type_identity<T>{});
    const auto found_word = word_text(tag);
    if (!found_word) return std::unexpected(found_word.error());
    const std::string_view word = *found_word;
    // Two layers: empty means no word has matched yet, and a held value is the matching
    // alternative's outcome, success or error.
    std::optional<std::expected<void, std::string>> result;
    std::apply(
        [&](const auto&... a) {
            (
                [&] {
                    // Once an alternative has matched, the later ones are skipped, even if it
                    // failed, so its error is the one reported.
                    if (result || a.word != word) return;
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a.get)>, std::nullptr_t>) {
                        // A unit alternative takes null as well as no content, which lets it be
                        // written as [word, null].
                        if (content && !content->IsNull()) {
                            result = std::unexpected(invalid_type(*content, "unit variant"));
                            return;
                        }
                        out = a.make();
                    } else {
                        // Only absent content is an error here. A null goes on to read, which
                        // accepts it if the payload is a std::optional.
                        if (!content) {
                            result = std::unexpected("missing field `" + std::string(form.content) + "`");
                            return;
                        }
                        // The payload's type is what `get` returns, without reference or const, so
                        // that this is a value of its own. It must be default constructible, and
                        // `make` must accept it.
                        std::remove_cvref_t<std::invoke_result_t<decltype(a.get), const T&>> payload{};
                        if (auto r = read(*content, payload); !r) {
                            result = std::move(r);
                            return;
                        }
                        out = a.make(std::move(payload));
                    }
                    // Records a success, which also stops the remaining alternatives.
                    result.emplace();
                }(),
                ...);
        },
        form.alternatives);
    if (result) return std::move(*result);
    // Reached only when no word matched, so the list of words is built just for the message.
    std::vector<std::string_view> words;
    std::apply([&](const auto&... a) { (words.push_back(a.word), ...); }, form.alternatives);
    return std::unexpected(unknown_word(word, words));
}

template <class T>
std::expected<void, std::string> read_tagged(const Value& v, T& out) {
    constexpr auto form = json_tagged(std::type_identity<T>{});
    if (v.IsArray()) {
        // The array form has two elements even for a unit alternative: ["all", null] is read and
        // ["all"] is refused.
        if (v.Size() != 2)
            return std::unexpected("invalid length " + std::to_string(v.Size()) + ", expected " +
                                   std::string(expected_name<T>()));
        return read_tagged_parts(v[0], &v[1], out);
    }
    if (!v.IsObject()) return std::unexpected(invalid_type(v, expected_name<T>()));
    const Value* tag = nullptr;
    const Value* content = nullptr;
    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
        const auto name = text_of(m->name);
        // Chooses which of the two pointers the key fills, or none for an unknown key, which is
        // skipped. The content is decoded only after the loop, when the word is known, so the two
        // keys may come in either order.
        const Value** slot = name == form.tag ? &tag : name == form.content ? &content : nullptr;
        if (!slot) continue;
        // A pointer already filled means the key was seen before. Without this check the later
        // value would silently win.
        if (*slot) return std::unexpected("duplicate field `" + std::string(name) + "`");
        *slot = &m->value;
    }
    if (!tag) return std::unexpected("missing field `" + std::string(form.tag) + "`");
    return read_tagged_parts(*tag, content, out);
}
}  // namespace detail

template <class T>
std::expected<void, std::string> read(const Value& v, T& out) {
    // The forms are tried in the same order as in write, so a type with several is read as it was
    // written. Views, wrapped references and bare nulls can be written but have no branch here.
    if constexpr (CustomRead<T>) {
        return read_json(v, out);
    } else if constexpr (Record<T>) {
        return detail::read_record(v, out);
    } else if constexpr (Tuple<T>) {
        return detail::read_tuple(v, out);
    } else if constexpr (TaggedEnum<T>) {
        return detail::read_tagged(v, out);
    } else if constexpr (Worded<T>) {
        return detail::read_word(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        // Only true and false are accepted, not 0 or 1.
        if (!v.IsBool()) return std::unexpected(invalid_type(v, "a boolean"));
        out = v.GetBool();
        return {};
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        // Integers are accepted too, so 3 reads as 3.0. A float is narrowed from the double.
        if (!v.IsNumber()) return std::unexpected(invalid_type(v, expected_name<T>()));
        out = static_cast<T>(v.GetDouble());
        return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.IsString()) return std::unexpected(invalid_type(v, "a string"));
        // Copying by length keeps null bytes inside the string, where a C string copy would stop
        // at the first.
        out.assign(v.GetString(), v.GetStringLength());
        return {};
    } else if constexpr (is_optional<T>::value) {
        if (v.IsNull()) {
            out.reset();
            return {};
        }
        // Read into a separate value first, so a failure leaves `out` as it was.
        typename T::value_type inner{};
        if (auto r = read(v, inner); !r) return r;
        out = std::move(inner);
        return {};
    } else if constexpr (is_vector<T>::value) {
        if (!v.IsArray()) return std::unexpected(invalid_type(v, "a sequence"));
        // The array replaces any default elements rather than adding to them. If an element fails,
        // the ones before it stay in `out`.
        out.clear();
        out.reserve(v.Size());
        for (const auto& e : v.GetArray()) {
            typename T::value_type item{};
            if (auto r = read(e, item); !r) return r;
            out.push_back(std::move(item));
        }
        return {};
    } else if constexpr (is_array<T>::value) {
        const std::string name = "an array of length " + std::to_string(std::tuple_size_v<T>);
        if (!v.IsArray()) return std::unexpected(invalid_type(v, name));
        // The size is part of the type, so a shorter array is an error and does not leave defaults
        // at the end.
        if (v.Size() != out.size())
            return std::unexpected("invalid length " + std::to_string(v.Size()) + ", expected " + name);
        for (std::size_t i = 0; i < out.size(); ++i)
            if (auto r = read(v[static_cast<rapidjson::SizeType>(i)], out[i]); !r) return r;
        return {};
    } else if constexpr (is_map<T>::value) {
        if (!v.IsObject()) return std::unexpected(invalid_type(v, "a map"));
        // Default entries are dropped, so the map ends up with the object's keys and no others.
        out.clear();
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            typename T::mapped_type item{};
            if (auto r = read(m->value, item); !r) return r;
            // emplace does not overwrite, so its result shows a repeated key: {"a":1,"a":2} fails
            // at the second "a".
            if (!out.emplace(std::string(text_of(m->name)), std::move(item)).second)
                return std::unexpected("duplicate entry `" + text::printable(text_of(m->name)) + "`");
        }
        return {};
    } else {
        // The condition depends on T, so the assertion fires only when read is instantiated for an
        // unsupported type, not whenever the header is included.
        static_assert(sizeof(T) == 0, "no JSON reading for this type");
    }
}

template <class T>
[[nodiscard]] std::expected<T, std::string> decode(const Value& v) {
    // Starting from T{} gives the keys that are left out their defaults from the struct. On error
    // the partly filled value is dropped and only the message is returned.
    T out{};
    if (auto r = read(v, out); !r) return std::unexpected(std::move(r).error());
    return out;
}

template <class T>
[[nodiscard]] std::expected<T, std::string> decode_text(std::string_view text) {
    // `doc` has to stay alive until decode returns, as the values being read belong to it. A
    // syntax error comes back the same way as a decoding error, as text.
    auto doc = parse(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    return decode<T>(doc->root());
}

}  // namespace vusk_base::json
