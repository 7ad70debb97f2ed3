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
// repeated or of the wrong type fails the whole record. A type may instead define write_json(Writer&, const T&)
// and read_json(const Value&, T&) found by argument-dependent lookup.
#pragma once
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>

namespace vusk_base::json {

enum class Presence {
    required,    // must be present (a std::optional member may be null)
    optional,    // may be absent or null: keeps the member's default
    omit_empty,  // std::optional member left out of the output when empty; may be absent on reading
};

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    Presence presence;
};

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
template <class E>
Word(E, const char*) -> Word<E>;

template <class T>
concept Record = requires { json_fields(std::type_identity<T>{}); };
// A record may name itself for the reader's messages ("expected struct VolumeInfo"):
//   constexpr std::string_view json_name(std::type_identity<VolumeInfo>) { return "struct VolumeInfo"; }
template <class T>
concept Named = requires { { json_name(std::type_identity<T>{}) } -> std::convertible_to<std::string_view>; };
template <class T>
concept Worded = std::is_enum_v<T> && requires { json_words(std::type_identity<T>{}); };
template <class T>
concept CustomWrite = requires(Writer& w, const T& t) { write_json(w, t); };
template <class T>
concept CustomRead = requires(const Value& v, T& t) {
    { read_json(v, t) } -> std::same_as<std::expected<void, std::string>>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// ---- words ----

template <Worded E>
[[nodiscard]] constexpr std::string_view word_of(E value) {
    for (const auto& w : json_words(std::type_identity<E>{}))
        if (w.value == value) return w.word;
    return {};
}

template <Worded E>
[[nodiscard]] constexpr std::optional<E> from_word(std::string_view word) {
    for (const auto& w : json_words(std::type_identity<E>{}))
        if (w.word == word) return w.value;
    return std::nullopt;
}

// ---- writing ----

template <class T>
void write(Writer& w, const T& v);

namespace detail {
template <class T>
void write_record(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = v.*(f.member);
                    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value)
                        if (f.presence == Presence::omit_empty && !member) return;
                    w.key(f.name);
                    write(w, member);
                }(),
                ...);
        },
        json_fields(std::type_identity<T>{}));
    w.end_object();
}
}  // namespace detail

template <class T>
void write(Writer& w, const T& v) {
    if constexpr (CustomWrite<T>) {
        write_json(w, v);
    } else if constexpr (Record<T>) {
        detail::write_record(w, v);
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
        if (v)
            write(w, *v);
        else
            w.null();
    } else {
        w.begin_array();
        for (const auto& e : v) write(w, e);
        w.end_array();
    }
}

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
    else if constexpr (Worded<T>) return "variant identifier"sv;
    else if constexpr (Named<T>) return std::string_view(json_name(std::type_identity<T>{}));
    else return "a map"sv;
}

namespace detail {
template <class T>
std::expected<void, std::string> read_integer(const Value& v, T& out) {
    if (!v.IsInt64() && !v.IsUint64()) return std::unexpected(invalid_type(v, expected_name<T>()));
    if (v.IsUint64()) {
        const auto u = v.GetUint64();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, expected_name<T>()));
        out = static_cast<T>(u);
        return {};
    }
    const auto s = v.GetInt64();
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::unexpected(invalid_value(v, expected_name<T>()));
    out = static_cast<T>(s);
    return {};
}

template <Worded E>
std::expected<void, std::string> read_word(const Value& v, E& out) {
    // A word travels as a string, or as an object whose only key is the word with the value null.
    std::string_view word;
    if (v.IsString()) {
        word = text_of(v);
    } else if (v.IsObject() && v.MemberCount() == 1 && v.MemberBegin()->value.IsNull()) {
        word = text_of(v.MemberBegin()->name);
    } else {
        return std::unexpected(invalid_type(v, "variant identifier"));
    }
    if (auto e = from_word<E>(word)) {
        out = *e;
        return {};
    }
    std::string msg = "unknown variant `" + std::string(word) + "`, expected one of ";
    bool first = true;
    for (const auto& w : json_words(std::type_identity<E>{})) {
        if (!first) msg += ", ";
        first = false;
        msg += '`';
        msg += w.word;
        msg += '`';
    }
    return std::unexpected(msg);
}

template <class T>
std::expected<void, std::string> read_record(const Value& v, T& out) {
    if (!v.IsObject()) return std::unexpected(invalid_type(v, expected_name<T>()));
    std::expected<void, std::string> result;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!result) return;
                    const Value* found = nullptr;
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
                        if (f.presence == Presence::required && !is_optional<M>::value)
                            result = std::unexpected("missing field `" + std::string(f.name) + "`");
                        return;
                    }
                    if (found->IsNull() && f.presence == Presence::optional) return;
                    result = read(*found, member);
                }(),
                ...);
        },
        json_fields(std::type_identity<T>{}));
    return result;
}
}  // namespace detail

template <class T>
std::expected<void, std::string> read(const Value& v, T& out) {
    if constexpr (CustomRead<T>) {
        return read_json(v, out);
    } else if constexpr (Record<T>) {
        return detail::read_record(v, out);
    } else if constexpr (Worded<T>) {
        return detail::read_word(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.IsBool()) return std::unexpected(invalid_type(v, "a boolean"));
        out = v.GetBool();
        return {};
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.IsNumber()) return std::unexpected(invalid_type(v, expected_name<T>()));
        out = static_cast<T>(v.GetDouble());
        return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.IsString()) return std::unexpected(invalid_type(v, "a string"));
        out.assign(v.GetString(), v.GetStringLength());
        return {};
    } else if constexpr (is_optional<T>::value) {
        if (v.IsNull()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        if (auto r = read(v, inner); !r) return r;
        out = std::move(inner);
        return {};
    } else if constexpr (is_vector<T>::value) {
        if (!v.IsArray()) return std::unexpected(invalid_type(v, "a sequence"));
        out.clear();
        out.reserve(v.Size());
        for (const auto& e : v.GetArray()) {
            typename T::value_type item{};
            if (auto r = read(e, item); !r) return r;
            out.push_back(std::move(item));
        }
        return {};
    } else {
        static_assert(sizeof(T) == 0, "no JSON reading for this type");
    }
}

template <class T>
[[nodiscard]] std::expected<T, std::string> decode(const Value& v) {
    T out{};
    if (auto r = read(v, out); !r) return std::unexpected(std::move(r).error());
    return out;
}

template <class T>
[[nodiscard]] std::expected<T, std::string> decode_text(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    return decode<T>(doc->root());
}

}  // namespace vusk_base::json
