/*
 * Implements two owners of a JSON value, JsonValue and OptionalJson, each keeping it on the heap
 * behind a unique_ptr. Copies go through copy_of and duplicate the whole tree, while moves hand
 * over the pointer and leave the source null. The two types differ in how they read that null
 * pointer: JsonValue shows it as JSON null, OptionalJson as no value at all.
 */
#include "core/json_value.h"

#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_null.h"
#include "core/json_write.h"

namespace orvo::core {

namespace {

using nlohmann::json;

std::unique_ptr<json> copy_of(const std::unique_ptr<json>& v) { return v ? std::make_unique<json>(*v) : nullptr; }

}  // namespace

JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(const json& v) : value_(std::make_unique<json>(v)) {}
JsonValue::JsonValue(json&& v) : value_(std::make_unique<json>(std::move(v))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(copy_of(other.value_)) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
// The copy is built before the old value is let go, so a failed allocation leaves the target
// unchanged.
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) value_ = copy_of(other.value_);
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

// A default-made or moved-from value holds nothing and reads as null; the
// first change makes room for it.
json& JsonValue::get() {
    if (!value_) value_ = std::make_unique<json>();
    return *value_;
}

// A const read cannot allocate, so an empty value gives one shared static null. A reference taken
// then does not follow a value stored later.
const json& JsonValue::get() const {
    static const json null_value;
    return value_ ? *value_ : null_value;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }

OptionalJson::OptionalJson() noexcept = default;
OptionalJson::OptionalJson(std::nullopt_t) noexcept {}
OptionalJson::OptionalJson(const json& v) : value_(std::make_unique<json>(v)) {}
OptionalJson::OptionalJson(json&& v) : value_(std::make_unique<json>(std::move(v))) {}
// An optional that holds JSON null becomes a present value, not an empty one; only a disengaged
// optional gives a null pointer.
OptionalJson::OptionalJson(const std::optional<json>& v) : value_(v ? std::make_unique<json>(*v) : nullptr) {}
OptionalJson::OptionalJson(std::optional<json>&& v) : value_(v ? std::make_unique<json>(std::move(*v)) : nullptr) {}
OptionalJson::OptionalJson(const OptionalJson& other) : value_(copy_of(other.value_)) {}
OptionalJson::OptionalJson(OptionalJson&& other) noexcept = default;
OptionalJson& OptionalJson::operator=(const OptionalJson& other) {
    if (this != &other) value_ = copy_of(other.value_);
    return *this;
}
OptionalJson& OptionalJson::operator=(OptionalJson&& other) noexcept = default;
OptionalJson& OptionalJson::operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
}
OptionalJson::~OptionalJson() = default;

json& OptionalJson::value() {
    if (!value_) throw std::bad_optional_access();
    return *value_;
}

const json& OptionalJson::value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
}

json& OptionalJson::emplace() {
    value_ = std::make_unique<json>();
    return *value_;
}

void OptionalJson::reset() noexcept { value_.reset(); }

std::optional<json> OptionalJson::to_optional() const {
    if (!value_) return std::nullopt;
    return *value_;
}

// Presence is compared first, so neither side is dereferenced while empty. An empty one and one
// holding JSON null are therefore unequal.
bool operator==(const OptionalJson& a, const OptionalJson& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
}

std::ostream& operator<<(std::ostream& os, const JsonValue& v) { return os << dump_json(v.get()); }

std::ostream& operator<<(std::ostream& os, const OptionalJson& v) { return v ? os << dump_json(*v) : os << "nullopt"; }

void to_json(json& j, const JsonValue& v) { j = v.get(); }

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace orvo::core
