#pragma once
// JSON values held out of line, so that a record holding one needs only the
// JSON declarations (<nlohmann/json_fwd.hpp>) and its includers do not pay
// for the whole library.
//
// JsonValue always holds a value (null when default-made); OptionalJson
// holds one or none, like std::optional<nlohmann::json>. Both copy deeply
// and compare by value; a moved-from one reads as null (JsonValue) or
// empty (OptionalJson). The value is reached with * and -> (or get()); a
// JsonValue also converts to a JSON reference where one is expected.
// Comparing with anything else compares the value held, which needs the
// full JSON header at the caller.
#include <concepts>
#include <iosfwd>
#include <memory>
#include <optional>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace orvo::core {

// The constructors from a JSON value and the conversions to one are
// implicit on purpose: each type stands for the value it holds.
class JsonValue {
public:
    JsonValue() noexcept;
    JsonValue(const nlohmann::json& v);
    JsonValue(nlohmann::json&& v);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    nlohmann::json& get();
    const nlohmann::json& get() const;
    nlohmann::json& operator*() { return get(); }
    const nlohmann::json& operator*() const { return get(); }
    nlohmann::json* operator->() { return &get(); }
    const nlohmann::json* operator->() const { return &get(); }
    operator nlohmann::json&() { return get(); }
    operator const nlohmann::json&() const { return get(); }

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::unique_ptr<nlohmann::json> value_;  // null only when moved from
};

class OptionalJson {
public:
    OptionalJson() noexcept;
    OptionalJson(std::nullopt_t) noexcept;
    OptionalJson(const nlohmann::json& v);
    OptionalJson(nlohmann::json&& v);
    OptionalJson(const std::optional<nlohmann::json>& v);
    OptionalJson(std::optional<nlohmann::json>&& v);
    OptionalJson(const OptionalJson& other);
    OptionalJson(OptionalJson&& other) noexcept;
    OptionalJson& operator=(const OptionalJson& other);
    OptionalJson& operator=(OptionalJson&& other) noexcept;
    OptionalJson& operator=(std::nullopt_t) noexcept;
    ~OptionalJson();

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // The value held; std::bad_optional_access when there is none.
    nlohmann::json& value();
    const nlohmann::json& value() const;
    // Unchecked, as with std::optional.
    nlohmann::json& operator*() { return *value_; }
    const nlohmann::json& operator*() const { return *value_; }
    nlohmann::json* operator->() { return value_.get(); }
    const nlohmann::json* operator->() const { return value_.get(); }
    // Holds null now (dropping what was held) and gives it.
    nlohmann::json& emplace();
    void reset() noexcept;
    // A copy as the standard optional.
    std::optional<nlohmann::json> to_optional() const;

    friend bool operator==(const OptionalJson& a, const OptionalJson& b);
    friend bool operator==(const OptionalJson& a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    std::unique_ptr<nlohmann::json> value_;
};

template <class T>
    requires(!std::same_as<T, JsonValue>)
bool operator==(const JsonValue& a, const T& b) {
    return a.get() == b;
}

// Empty equals nothing but std::nullopt and another empty one.
template <class T>
    requires(!std::same_as<T, OptionalJson> && !std::same_as<T, std::nullopt_t>)
bool operator==(const OptionalJson& a, const T& b) {
    return a.has_value() && *a == b;
}

// The value as dump_json writes it; "nullopt" for an empty OptionalJson.
std::ostream& operator<<(std::ostream& os, const JsonValue& v);
std::ostream& operator<<(std::ostream& os, const OptionalJson& v);

// Lets a JsonValue stand wherever a JSON value is built from parts.
void to_json(nlohmann::json& j, const JsonValue& v);

}  // namespace orvo::core
