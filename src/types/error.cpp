/*
 * Builds the shared error values and their texts. The CoreError constructor stores kind and
 * message and renders the display text at once, so to_string and what only hand back a stored
 * string. port_in_use and io fill their extra field after construction and must render that text
 * again. The debug forms are built on each call, from kind_name and payload_debug.
 */
#include "types/error.h"

#include "core/text.h"

#include <cstring>
#include <utility>

namespace orvo::types {
namespace {

std::string system_description(int err) {
    char buf[256];
    buf[0] = '\0';
    // GNU strerror_r returns the text, which may or may not be in `buf`.
    const char* text = strerror_r(err, buf, sizeof buf);
    // Copied into a string here because the text may lie in the local `buf`.
    return text ? std::string(text) : std::string();
}

std::string display_of(CoreError::Kind kind, const std::string& message, std::uint16_t port, const IoError& io) {
    using K = CoreError::Kind;
    switch (kind) {
    case K::UserNotFound: return "user not found";
    case K::InvalidCredentials: return "invalid credentials";
    case K::EmailExists: return "email already exists";
    case K::InvalidToken: return "invalid or expired token";
    case K::Unauthorized: return "unauthorized";
    case K::Database: return "database error: " + message;
    case K::NotFound: return "not found";
    case K::Migration: return "migration error: " + message;
    case K::Config: return "config error: " + message;
    case K::DataDir: return "data directory error: " + message;
    case K::PortInUse:
        return "port " + std::to_string(port) + " cannot be used: " + message;
    case K::Server: return "server error: " + message;
    case K::ContextOverflow: return "context overflow";
    case K::RateLimit: return "rate limit exceeded";
    case K::Io: return "io error: " + io.to_string();
    case K::Validation: return "validation error: " + message;
    case K::Internal: return message;
    }
    // Reached only by a value outside the enumerators; with no default above, a compiler can warn
    // about a kind that lacks a case.
    return message;
}

// Tells payload_debug which kinds show their message. PortInUse is left out although it has one,
// because its debug form shows the port. A new kind with a text must be listed here, or the
// default drops that text from the debug forms.
bool has_text_payload(CoreError::Kind kind) {
    using K = CoreError::Kind;
    switch (kind) {
    case K::Database:
    case K::Migration:
    case K::Config:
    case K::DataDir:
    case K::Server:
    case K::Validation:
    case K::Internal: return true;
    default: return false;
    }
}

}  // namespace

IoError IoError::from_errno(int err) {
    IoError e;
    e.code = std::error_code(err, std::system_category());
    e.raw_os_error = err;
    e.description = system_description(err);
    return e;
}

IoError IoError::from_error_code(std::error_code ec) {
    // On POSIX both categories number their errors by errno. A generic code comes back in the
    // system category, which matters to operator==, as it compares `code`.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return from_errno(ec.value());
    }
    IoError e;
    e.code = ec;
    e.description = ec.message();
    return e;
}

IoError IoError::other(std::string description, std::errc kind) {
    IoError e;
    // make_error_code gives a generic-category code; `raw_os_error` stays 0, so to_string adds no
    // number.
    e.code = std::make_error_code(kind);
    e.description = std::move(description);
    return e;
}

std::string IoError::to_string() const {
    // Error 2 reads "No such file or directory (os error 2)".
    if (raw_os_error != 0) return description + " (os error " + std::to_string(raw_os_error) + ")";
    return description;
}

std::string IoError::debug_string() const {
    if (raw_os_error != 0) {
        return "Os { code: " + std::to_string(raw_os_error) + ", description: " + core::quote_for_message(description) + " }";
    }
    return "Custom { code: " + std::to_string(code.value()) + ", description: " + core::quote_for_message(description) + " }";
}

// Members are initialised in declaration order, so `display_`, declared last, can read the others.
// It must read `message_`, as the parameter has been moved from.
CoreError::CoreError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), display_(display_of(kind_, message_, port_, io_)) {}

CoreError CoreError::port_in_use(std::uint16_t port, std::string cause) {
    CoreError e(Kind::PortInUse, std::move(cause));
    e.port_ = port;
    // The constructor rendered the text while the port was still 0.
    e.display_ = display_of(e.kind_, e.message_, e.port_, e.io_);
    return e;
}

CoreError CoreError::io(IoError err) {
    CoreError e(Kind::Io);
    e.io_ = std::move(err);
    // Without this the text would stay "io error: " with no description, rendered from the empty
    // IoError.
    e.display_ = display_of(e.kind_, e.message_, e.port_, e.io_);
    return e;
}

std::string_view kind_name(CoreError::Kind kind) {
    using K = CoreError::Kind;
    switch (kind) {
    case K::UserNotFound: return "UserNotFound";
    case K::InvalidCredentials: return "InvalidCredentials";
    case K::EmailExists: return "EmailExists";
    case K::InvalidToken: return "InvalidToken";
    case K::Unauthorized: return "Unauthorized";
    case K::Database: return "Database";
    case K::NotFound: return "NotFound";
    case K::Migration: return "Migration";
    case K::Config: return "Config";
    case K::DataDir: return "DataDir";
    case K::PortInUse: return "PortInUse";
    case K::Server: return "Server";
    case K::ContextOverflow: return "ContextOverflow";
    case K::RateLimit: return "RateLimit";
    case K::Io: return "Io";
    case K::Validation: return "Validation";
    case K::Internal: return "Internal";
    }
    return "Internal";
}

namespace {
std::string payload_debug(const CoreError& e) {
    if (has_text_payload(e.kind())) return core::quote_for_message(e.message());
    // The cause is not shown: port 8080 gives "PortInUse(8080)".
    if (e.kind() == CoreError::Kind::PortInUse) return std::to_string(e.port());
    if (e.kind() == CoreError::Kind::Io) return e.io_error().debug_string();
    return {};
}
}  // namespace

std::string CoreError::debug_string() const {
    std::string name(kind_name(kind_));
    std::string payload = payload_debug(*this);
    if (payload.empty()) return name;
    return name + "(" + payload + ")";
}

std::string CoreError::debug_string_pretty() const {
    std::string name(kind_name(kind_));
    std::string payload = payload_debug(*this);
    if (payload.empty()) return name;
    // For port 8080 this gives "PortInUse(", then "8080," indented by four spaces, then ")".
    return name + "(\n    " + payload + ",\n)";
}

}  // namespace orvo::types
