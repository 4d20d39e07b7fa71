#pragma once
// The error of the installs: why an install, a lookup or a package check
// failed, for the caller to branch on, and the text the user or the model
// is shown.
//
//   if (!done && done.error().is(InstallError::Kind::NotConnected)) ... // no linked account
//   return tool_error(done.error().message());
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::tools {

struct InstallError {
    // NotConnected: no linked account to install from. Unavailable: that
    // part of the program is not in this build. NotFound: the code or the
    // item it names does not exist. InvalidInput: a name, a reference or a
    // body that cannot be used. Refused: a rule of the install refuses it.
    // Network: a cloud call or a download failed. Verification: a package's
    // envelope, digest or signature does not hold. Io: a file or folder
    // could not be read or written. Failed: any other failure.
    enum class Kind : std::uint8_t {
        NotConnected,
        Unavailable,
        NotFound,
        InvalidInput,
        Refused,
        Network,
        Verification,
        Io,
        Failed
    };
    Kind kind = Kind::Failed;
    std::string text;

    InstallError() = default;
    InstallError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

    static InstallError not_connected(std::string t) { return {Kind::NotConnected, std::move(t)}; }
    static InstallError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
    static InstallError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static InstallError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
    static InstallError refused(std::string t) { return {Kind::Refused, std::move(t)}; }
    static InstallError network(std::string t) { return {Kind::Network, std::move(t)}; }
    static InstallError verification(std::string t) { return {Kind::Verification, std::move(t)}; }
    static InstallError io(std::string t) { return {Kind::Io, std::move(t)}; }
    static InstallError failed(std::string t) { return {Kind::Failed, std::move(t)}; }

    bool is(Kind k) const { return kind == k; }
    // What the user or the model is shown.
    const std::string& message() const { return text; }
    // The same failure told with what was being done first: "{lead}{text}".
    InstallError after(std::string_view lead) const { return {kind, std::string(lead) + text}; }
};

}  // namespace orvo::tools
