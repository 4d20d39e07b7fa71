#pragma once
// The error of the memory work: why a curator call, an answer's reading, a
// consolidation or the vector index failed, for the caller to branch on,
// and the display text the log shows.
//
//   auto plan = read_consolidation_plan(object);
//   if (!plan) return std::unexpected(MemoryError::unreadable("parse consolidation plan: " + plan.error().message()));
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace orvo::agent::memory {

struct MemoryError {
    // Provider: the model could not be asked ("provider error: ...").
    // Unreadable: the model's answer is not the record asked for.
    // Refused: a readable plan that may not be applied (it deletes too much).
    // InvalidInput: the caller's values cannot be used (a vector of another
    // dimension, an id already present). Storage: the database failed.
    enum class Kind : std::uint8_t { Provider, Unreadable, Refused, InvalidInput, Storage };
    Kind kind = Kind::InvalidInput;
    std::string text;

    MemoryError() = default;
    MemoryError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

    static MemoryError provider(std::string t) { return {Kind::Provider, std::move(t)}; }
    static MemoryError unreadable(std::string t) { return {Kind::Unreadable, std::move(t)}; }
    static MemoryError refused(std::string t) { return {Kind::Refused, std::move(t)}; }
    static MemoryError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
    static MemoryError storage(std::string t) { return {Kind::Storage, std::move(t)}; }

    bool is(Kind k) const { return kind == k; }
    // What the log or the caller is shown, as the failing step gave it.
    const std::string& message() const { return text; }
};

template <class T>
using MemoryResult = std::expected<T, MemoryError>;

}  // namespace orvo::agent::memory
