#pragma once
// The error shared by the configuration, data-directory, database,
// authentication and HTTP layers. Operations of those layers return
// `Result<T>`; a failure of a lower layer is passed upwards unchanged.
//
//   return std::unexpected(CoreError::data_dir("cannot determine data directory"));
//   log.error("start-up failed", {{"error", err.to_string()}});
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::types {

// An operating-system I/O error: its kind (the error code with its
// category), its error number where it has one, and its description.
struct IoError {
    std::error_code code;     // the kind; `raw_os_error` is set when it came from errno
    int raw_os_error = 0;     // 0 when the error carries no OS error number
    std::string description;  // the system's description, e.g. "No such file or directory"

    // From an errno value (`raw_os_error` set, description from the system).
    static IoError from_errno(int err);
    // From an error code; the number is kept when the category is the
    // system's or the generic one.
    static IoError from_error_code(std::error_code ec);
    // An error of the given kind that has no OS error number.
    static IoError other(std::string description, std::errc kind = std::errc::io_error);

    // "{description} (os error {n})", or the description alone.
    std::string to_string() const;
    // e.g. Os { code: 2, description: "No such file or directory" }
    std::string debug_string() const;

    bool operator==(const IoError&) const = default;
};

class CoreError {
public:
    // Declared in this fixed order.
    enum class Kind : std::uint8_t {
        UserNotFound,
        InvalidCredentials,
        EmailExists,
        InvalidToken,
        Unauthorized,
        Database,
        NotFound,
        Migration,
        Config,
        DataDir,
        PortInUse,
        Server,
        ContextOverflow,
        RateLimit,
        Io,
        Validation,
        Internal,
    };

    static CoreError user_not_found() { return CoreError(Kind::UserNotFound); }
    static CoreError invalid_credentials() { return CoreError(Kind::InvalidCredentials); }
    static CoreError email_exists() { return CoreError(Kind::EmailExists); }
    static CoreError invalid_token() { return CoreError(Kind::InvalidToken); }
    static CoreError unauthorized() { return CoreError(Kind::Unauthorized); }
    static CoreError database(std::string message) { return CoreError(Kind::Database, std::move(message)); }
    static CoreError not_found() { return CoreError(Kind::NotFound); }
    static CoreError migration(std::string message) { return CoreError(Kind::Migration, std::move(message)); }
    static CoreError config(std::string message) { return CoreError(Kind::Config, std::move(message)); }
    static CoreError data_dir(std::string message) { return CoreError(Kind::DataDir, std::move(message)); }
    // `cause`: why the port cannot be bound, as the user reads it.
    static CoreError port_in_use(std::uint16_t port, std::string cause);
    static CoreError server(std::string message) { return CoreError(Kind::Server, std::move(message)); }
    static CoreError context_overflow() { return CoreError(Kind::ContextOverflow); }
    static CoreError rate_limit() { return CoreError(Kind::RateLimit); }
    static CoreError io(IoError err);
    static CoreError io_errno(int err) { return io(IoError::from_errno(err)); }
    static CoreError io(std::error_code ec) { return io(IoError::from_error_code(ec)); }
    static CoreError validation(std::string message) { return CoreError(Kind::Validation, std::move(message)); }
    static CoreError internal(std::string message) { return CoreError(Kind::Internal, std::move(message)); }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }

    // The text payload (Database, Migration, Config, DataDir, PortInUse's
    // cause, Server, Validation, Internal); empty for the others.
    const std::string& message() const { return message_; }
    // The port of PortInUse (whose cause is its message); 0 otherwise.
    std::uint16_t port() const { return port_; }
    // The I/O error of Io; an empty one otherwise.
    const IoError& io_error() const { return io_; }

    // The display text: the one line that logs and error replies show.
    const std::string& to_string() const { return display_; }
    const char* what() const noexcept { return display_.c_str(); }
    // The variant's name, with its payload in parentheses when it has one.
    std::string debug_string() const;
    // The multi-line debug form: the payload on its own indented line.
    std::string debug_string_pretty() const;

    bool operator==(const CoreError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && port_ == other.port_ && io_ == other.io_;
    }

private:
    explicit CoreError(Kind kind, std::string message = {});

    Kind kind_;
    std::string message_;
    std::uint16_t port_ = 0;
    IoError io_;
    std::string display_;
};

// The variant's name as written in code ("PortInUse").
std::string_view kind_name(CoreError::Kind kind);

template <class T>
using Result = std::expected<T, CoreError>;

}  // namespace orvo::types
