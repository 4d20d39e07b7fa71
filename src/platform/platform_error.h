#pragma once
// The error of the desktop platform calls: why the call failed, for the
// caller to branch on, and its display text for the user or the model.
//
//   if (!r && r.error().is(Error::Kind::Unavailable)) ... // no such desktop service
//   return tool_error(r.error().message());
#include <expected>
#include <string>
#include <utility>

namespace orvo::platform {

struct Error {
    // Unavailable: the desktop service, bus or device is not there at all.
    // Denied: it is there and refused the caller. NotFound: the thing asked
    // for (a window, an element, an entry) does not exist. InvalidInput: the
    // caller's values cannot be used. TimedOut: no answer within the limit.
    // Failed: any other failure.
    enum class Kind { Unavailable, Denied, NotFound, InvalidInput, TimedOut, Failed };
    Kind kind = Kind::Failed;
    std::string text;

    Error() = default;
    // A failure known only by its text.
    Error(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
    Error(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor)
    Error(Kind k, std::string t) : kind(k), text(std::move(t)) {}

    static Error unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
    static Error not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static Error invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
    static Error timed_out(std::string t) { return {Kind::TimedOut, std::move(t)}; }

    bool is(Kind k) const { return kind == k; }
    // What the user or the model is shown: the text as the failing call gave it.
    const std::string& message() const { return text; }
};

}  // namespace orvo::platform
