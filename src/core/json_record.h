#pragma once
// Typed JSON records on top of the pull reader.
//
// A record is a struct with a descriptor: its name and its fields in
// declaration order, each with a key, a presence (required, defaulted or
// optional) and how it is written. The descriptor is found through a
// function `json_record(JsonTag<R>)` declared next to the struct:
//
//     struct PluginChannel {
//         std::string command;
//         std::string name;
//         std::uint64_t restart_delay_secs = 5;   // the default when absent
//         std::optional<std::string> title;       // optional: absent or null
//     };
//     const core::JsonRecord<PluginChannel>& json_record(core::JsonTag<PluginChannel>) {
//         using R = PluginChannel;
//         static const core::JsonRecord<R> record("PluginChannel", {
//             core::json_required("command", &R::command),
//             core::json_field("name", &R::name).omit_empty(),
//             core::json_field("restartDelaySecs", &R::restart_delay_secs),
//             core::json_field("title", &R::title),
//         });
//         return record;
//     }
//
// Reading starts from a value-initialised struct, so the member initialisers
// are the defaults. A std::optional member is an optional field (absent or
// null gives no value); any other member is defaulted unless declared with
// json_required. A record reads from a JSON object (exact keys, unknown keys
// skipped, a repeated key "duplicate field `k`", at the end "missing field
// `k`" for the first required one absent) or from a JSON array of its field
// values in declaration order ("invalid length N, expected struct R with M
// elements" when it ends before a required field, "trailing characters"
// when it is longer than the record). Anything else is "invalid type: ...,
// expected struct R".
//
// Values of the fields are read and written by JsonCodec<T>: bool, every
// integer width, double, std::string, nlohmann::json (any value, kept as it
// was read) and its holders JsonValue and OptionalJson (the latter as an
// optional), std::vector, std::map / std::unordered_map with string keys (a
// repeated key keeps the later value), std::optional, records, text enums
// (json_enum) and internally tagged enums over std::variant (json_tagged).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_reader.h"
#include "core/json_value.h"
#include "core/json_write.h"

namespace orvo::core {

template <class T>
struct JsonTag {};

enum class JsonPresence : std::uint8_t { required, defaulted, optional };

template <class T>
struct JsonCodec;  // read(JsonReader&, T&) -> JsonStatus; write(JsonWriter&, const T&)

namespace detail {

// One field with its record type erased.
struct JsonFieldOps {
    std::string key;
    std::vector<std::string> aliases;
    JsonPresence presence = JsonPresence::defaulted;
    std::function<JsonStatus(JsonReader&, void*)> read;
    std::function<void(JsonWriter&, const void*)> write;  // the value only
    std::function<bool(const void*)> omit;                // empty: always written
};

class JsonRecordCore {
public:
    JsonRecordCore(std::string expecting, std::vector<JsonFieldOps> fields);

    // Object or array form into `record` (value-initialised by the caller).
    JsonStatus read(JsonReader& r, void* record) const;
    void write(JsonWriter& w, const void* record) const;
    // The members only, for a tagged enum that writes its tag first.
    void write_members(JsonWriter& w, const void* record) const;

    const std::string& expecting() const { return expecting_; }
    std::size_t field_count() const { return fields_.size(); }

private:
    JsonStatus read_object(JsonReader& r, void* record) const;
    JsonStatus read_array(JsonReader& r, void* record) const;
    int find(std::string_view key) const;

    std::string expecting_;
    std::vector<JsonFieldOps> fields_;
};

// Reads a unit variant name: a string, or an object with that name as its
// one member and null as the value. Gives the index in `names`.
JsonResult<std::size_t> read_variant_name(JsonReader& r, std::span<const std::string> names);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (and the short forms).
std::string unknown_variant_message(std::string_view found, std::span<const std::string> names);

class JsonTaggedCore {
public:
    JsonTaggedCore(std::string name, std::string tag, std::vector<std::string> names);

    // Reads the tag and buffers the other members (or elements), then hands
    // the variant's index and a reader over the buffered text to
    // `read_variant`. Errors found there are reported at the end of the
    // tagged value. `field_count` gives the number of fields of a variant.
    JsonStatus read(JsonReader& r, const std::function<std::size_t(std::size_t)>& field_count,
                    const std::function<JsonStatus(std::size_t, JsonReader&)>& read_variant) const;

    const std::string& tag() const { return tag_; }
    const std::string& name_of(std::size_t index) const { return names_[index]; }

private:
    std::string expecting_;
    std::string tag_;
    std::vector<std::string> names_;
};

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};
template <>
struct is_std_optional<OptionalJson> : std::true_type {};

template <class T>
bool json_is_empty(const T& v) {
    if constexpr (is_std_optional<T>::value) return !v.has_value();
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == T{};
    else return v.empty();
}

}  // namespace detail

template <class R>
struct JsonFieldEntry {
    detail::JsonFieldOps ops;
};

// Builder of one field; see json_field and json_required.
template <class R, class T>
class JsonField {
public:
    JsonField(std::string key, T R::*member, JsonPresence presence) : member_(member) {
        ops_.key = std::move(key);
        ops_.presence = presence;
        ops_.read = [member](JsonReader& r, void* rec) { return JsonCodec<T>::read(r, static_cast<R*>(rec)->*member); };
        ops_.write = [member](JsonWriter& w, const void* rec) {
            JsonCodec<T>::write(w, static_cast<const R*>(rec)->*member);
        };
        if constexpr (detail::is_std_optional<T>::value) {
            ops_.omit = [member](const void* rec) { return !(static_cast<const R*>(rec)->*member).has_value(); };
        }
    }

    // A second key read into the same field (a repeat under either key is a
    // duplicate of the field).
    JsonField alias(std::string key) && {
        ops_.aliases.push_back(std::move(key));
        return std::move(*this);
    }
    // Left out when writing if empty: an empty text, list or map, false,
    // zero, or an absent optional.
    JsonField omit_empty() && {
        auto member = member_;
        ops_.omit = [member](const void* rec) { return detail::json_is_empty(static_cast<const R*>(rec)->*member); };
        return std::move(*this);
    }
    // Left out when writing if `pred(value)` holds.
    JsonField omit_if(std::function<bool(const T&)> pred) && {
        auto member = member_;
        ops_.omit = [member, pred = std::move(pred)](const void* rec) { return pred(static_cast<const R*>(rec)->*member); };
        return std::move(*this);
    }
    // An absent optional field is written as null instead of being left out.
    JsonField null_when_absent() && {
        ops_.omit = nullptr;
        return std::move(*this);
    }
    // Reads the value with `fn(JsonReader&, T&) -> JsonStatus` instead of
    // JsonCodec<T>, for example to name another expectation.
    template <class F>
    JsonField read_with(F fn) && {
        auto member = member_;
        ops_.read = [member, fn = std::move(fn)](JsonReader& r, void* rec) {
            return fn(r, static_cast<R*>(rec)->*member);
        };
        return std::move(*this);
    }

    operator JsonFieldEntry<R>() && { return {std::move(ops_)}; }

private:
    T R::*member_;
    detail::JsonFieldOps ops_;
};

// A defaulted field (the member's initial value when absent; null fails), or
// an optional one when the member is a std::optional.
template <class R, class T>
JsonField<R, T> json_field(std::string key, T R::*member) {
    return {std::move(key), member,
            detail::is_std_optional<T>::value ? JsonPresence::optional : JsonPresence::defaulted};
}

// A field that must be present.
template <class R, class T>
JsonField<R, T> json_required(std::string key, T R::*member) {
    static_assert(!detail::is_std_optional<T>::value, "a required field is not a std::optional");
    return {std::move(key), member, JsonPresence::required};
}

template <class R>
class JsonRecord {
public:
    // Expectation texts name it "struct <name>".
    JsonRecord(std::string name, std::initializer_list<JsonFieldEntry<R>> fields)
        : core_("struct " + std::move(name), unwrap(fields)) {}

    // A variant of a tagged enum: "struct variant <name>" (name such as
    // "ArtifactSetupStep::Form").
    static JsonRecord variant(std::string name, std::initializer_list<JsonFieldEntry<R>> fields) {
        return JsonRecord(detail::JsonRecordCore("struct variant " + std::move(name), unwrap(fields)));
    }

    JsonStatus read(JsonReader& r, R& out) const { return core_.read(r, &out); }
    void write(JsonWriter& w, const R& v) const { core_.write(w, &v); }
    void write_members(JsonWriter& w, const R& v) const { core_.write_members(w, &v); }
    std::size_t field_count() const { return core_.field_count(); }
    const std::string& expecting() const { return core_.expecting(); }

private:
    explicit JsonRecord(detail::JsonRecordCore core) : core_(std::move(core)) {}
    static std::vector<detail::JsonFieldOps> unwrap(std::initializer_list<JsonFieldEntry<R>> fields) {
        std::vector<detail::JsonFieldOps> out;
        out.reserve(fields.size());
        for (const auto& f : fields) out.push_back(f.ops);
        return out;
    }
    detail::JsonRecordCore core_;
};

// Enumeration read from and written as fixed texts; found through
// `json_enum(JsonTag<E>)`. Reading any other text fails with "unknown
// variant `x`, expected one of `a`, `b`, ...".
template <class E>
class JsonEnum {
public:
    JsonEnum(std::initializer_list<std::pair<std::string, E>> values) {
        for (const auto& [name, v] : values) {
            names_.push_back(name);
            values_.push_back(v);
        }
    }
    JsonStatus read(JsonReader& r, E& out) const {
        auto index = detail::read_variant_name(r, names_);
        if (!index) return std::unexpected(std::move(index.error()));
        out = values_[*index];
        return {};
    }
    void write(JsonWriter& w, E v) const {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i] == v) {
                w.value(names_[i]);
                return;
            }
        }
        w.null_value();
    }

private:
    std::vector<std::string> names_;
    std::vector<E> values_;
};

// Internally tagged enum over std::variant<Ts...>, each Ts a record: a JSON
// object whose member `tag` (anywhere among its members) names the
// alternative, the other members being that alternative's fields; or an
// array whose first element is the name and the rest the alternative's array
// form. Found through `json_tagged(JsonTag<std::variant<Ts...>>)`.
template <class V>
class JsonTaggedEnum;

template <class... Ts>
class JsonTaggedEnum<std::variant<Ts...>> {
public:
    using Variant = std::variant<Ts...>;

    // `names` in the order of the alternatives.
    JsonTaggedEnum(std::string name, std::string tag, std::array<std::string, sizeof...(Ts)> names)
        : core_(std::move(name), std::move(tag), std::vector<std::string>(names.begin(), names.end())) {}

    JsonStatus read(JsonReader& r, Variant& out) const {
        return core_.read(
            r, [](std::size_t index) { return field_counts()[index]; },
            [&out](std::size_t index, JsonReader& sub) { return read_alternative(index, sub, out); });
    }

    void write(JsonWriter& w, const Variant& v) const {
        w.begin_object();
        w.key(core_.tag());
        w.value(core_.name_of(v.index()));
        std::visit([&w](const auto& alt) { record_of<std::decay_t<decltype(alt)>>().write_members(w, alt); }, v);
        w.end_object();
    }

private:
    template <class T>
    static const JsonRecord<T>& record_of() {
        return json_record(JsonTag<T>{});
    }
    static const std::array<std::size_t, sizeof...(Ts)>& field_counts() {
        static const std::array<std::size_t, sizeof...(Ts)> counts{record_of<Ts>().field_count()...};
        return counts;
    }
    template <std::size_t I = 0>
    static JsonStatus read_alternative(std::size_t index, JsonReader& sub, Variant& out) {
        if constexpr (I < sizeof...(Ts)) {
            if (index != I) return read_alternative<I + 1>(index, sub, out);
            auto& alt = out.template emplace<I>();
            return record_of<std::variant_alternative_t<I, Variant>>().read(sub, alt);
        } else {
            return {};
        }
    }

    detail::JsonTaggedCore core_;
};

namespace detail {

template <class T>
concept HasJsonRecord = requires { { json_record(JsonTag<T>{}) } -> std::same_as<const JsonRecord<T>&>; };
template <class T>
concept HasJsonEnum = requires { { json_enum(JsonTag<T>{}) } -> std::same_as<const JsonEnum<T>&>; };
template <class T>
concept HasJsonTagged = requires { { json_tagged(JsonTag<T>{}) } -> std::same_as<const JsonTaggedEnum<T>&>; };

template <class M>
struct JsonMapCodec {
    using Value = typename M::mapped_type;
    static JsonStatus read(JsonReader& r, M& out) {
        if (auto s = r.begin_object("a map"); !s) return s;
        out.clear();
        for (;;) {
            std::string_view k;
            auto more = r.next_key(k);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            Value& slot = out[std::string(k)];
            slot = Value{};
            if (auto s = JsonCodec<Value>::read(r, slot); !s) return s;
        }
    }
    static void write(JsonWriter& w, const M& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            JsonCodec<Value>::write(w, v);
        }
        w.end_object();
    }
};

}  // namespace detail

template <>
struct JsonCodec<bool> {
    static JsonStatus read(JsonReader& r, bool& v) { return r.read_bool(v); }
    static void write(JsonWriter& w, bool v) { w.value(v); }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct JsonCodec<I> {
    static JsonStatus read(JsonReader& r, I& v) { return r.read_integer(v); }
    static void write(JsonWriter& w, I v) { w.value(v); }
};

template <>
struct JsonCodec<double> {
    static JsonStatus read(JsonReader& r, double& v) { return r.read_double(v); }
    static void write(JsonWriter& w, double v) { w.value(v); }
};

template <>
struct JsonCodec<std::string> {
    static JsonStatus read(JsonReader& r, std::string& v) { return r.read_string(v); }
    static void write(JsonWriter& w, const std::string& v) { w.value(std::string_view(v)); }
};

template <>
struct JsonCodec<nlohmann::json> {
    static JsonStatus read(JsonReader& r, nlohmann::json& v) { return r.read_any(v); }
    static void write(JsonWriter& w, const nlohmann::json& v) { w.json_value(v); }
};

template <>
struct JsonCodec<JsonValue> {
    static JsonStatus read(JsonReader& r, JsonValue& v) { return r.read_any(v.get()); }
    static void write(JsonWriter& w, const JsonValue& v) { w.json_value(v.get()); }
};

// Absent or null gives none, as with std::optional.
template <>
struct JsonCodec<OptionalJson> {
    static JsonStatus read(JsonReader& r, OptionalJson& v) {
        auto null = r.take_null();
        if (!null) return std::unexpected(std::move(null.error()));
        if (*null) {
            v.reset();
            return {};
        }
        return r.read_any(v.emplace());
    }
    static void write(JsonWriter& w, const OptionalJson& v) {
        if (v) w.json_value(*v);
        else w.null_value();
    }
};

template <class T>
struct JsonCodec<std::optional<T>> {
    static JsonStatus read(JsonReader& r, std::optional<T>& v) {
        auto null = r.take_null();
        if (!null) return std::unexpected(std::move(null.error()));
        if (*null) {
            v.reset();
            return {};
        }
        return JsonCodec<T>::read(r, v.emplace());
    }
    static void write(JsonWriter& w, const std::optional<T>& v) {
        if (v) JsonCodec<T>::write(w, *v);
        else w.null_value();
    }
};

template <class T, class A>
struct JsonCodec<std::vector<T, A>> {
    static JsonStatus read(JsonReader& r, std::vector<T, A>& out) {
        if (auto s = r.begin_array("a sequence"); !s) return s;
        out.clear();
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            if (auto s = JsonCodec<T>::read(r, out.emplace_back()); !s) return s;
        }
    }
    static void write(JsonWriter& w, const std::vector<T, A>& v) {
        w.begin_array();
        for (const auto& e : v) JsonCodec<T>::write(w, e);
        w.end_array();
    }
};

template <class T, class H, class Eq, class A>
struct JsonCodec<std::unordered_map<std::string, T, H, Eq, A>>
    : detail::JsonMapCodec<std::unordered_map<std::string, T, H, Eq, A>> {};

template <class T, class C, class A>
struct JsonCodec<std::map<std::string, T, C, A>> : detail::JsonMapCodec<std::map<std::string, T, C, A>> {};

template <detail::HasJsonRecord T>
struct JsonCodec<T> {
    static JsonStatus read(JsonReader& r, T& v) { return json_record(JsonTag<T>{}).read(r, v); }
    static void write(JsonWriter& w, const T& v) { json_record(JsonTag<T>{}).write(w, v); }
};

template <detail::HasJsonEnum T>
struct JsonCodec<T> {
    static JsonStatus read(JsonReader& r, T& v) { return json_enum(JsonTag<T>{}).read(r, v); }
    static void write(JsonWriter& w, const T& v) { json_enum(JsonTag<T>{}).write(w, v); }
};

template <detail::HasJsonTagged T>
struct JsonCodec<T> {
    static JsonStatus read(JsonReader& r, T& v) { return json_tagged(JsonTag<T>{}).read(r, v); }
    static void write(JsonWriter& w, const T& v) { json_tagged(JsonTag<T>{}).write(w, v); }
};

// Reads one whole document as a T: one value, then only whitespace.
template <class T>
JsonResult<T> read_json(std::string_view text) {
    JsonReader r(text);
    T v{};
    if (auto s = JsonCodec<T>::read(r, v); !s) return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return v;
}

// Reads a T from a JSON value already parsed; its errors have no position.
template <class T>
JsonResult<T> read_json_value(const nlohmann::json& value) {
    auto v = read_json<T>(dump_json(value));
    if (!v) {
        v.error().line = 0;
        v.error().column = 0;
    }
    return v;
}

// Writes a T; records put their fields in declaration order.
template <class T>
std::string write_json(const T& v, JsonStyle style = JsonStyle::compact) {
    JsonWriter w(style);
    JsonCodec<T>::write(w, v);
    return w.take();
}

}  // namespace orvo::core
