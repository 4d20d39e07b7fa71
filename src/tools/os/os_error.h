#pragma once
// The error of the os tool's parts: why a reading, a process call, a mail
// account, a document or a stored preference failed, for the caller to
// branch on, and the text the model is shown.
//
//   if (!r && r.error().is(OsError::Kind::NotFound)) ... // no such session
//   return tool_result_error("Error killing session: " + r.error().message());
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::tools::os {

struct OsError {
    // InvalidInput: the input (a member, a date, a document) cannot be used.
    // NotFound: the session, cell or account asked for is not there.
    // Unavailable: the part needed (a renderer, the desktop's accounts, a
    // database) is not there. Closed: the session's input is closed or the
    // program is shutting down. Failed: any other failure (the system, a
    // server).
    enum class Kind : std::uint8_t { InvalidInput, NotFound, Unavailable, Closed, Failed };
    Kind kind = Kind::Failed;
    std::string text;

    OsError() = default;
    OsError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

    static OsError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
    static OsError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static OsError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
    static OsError closed(std::string t) { return {Kind::Closed, std::move(t)}; }
    static OsError failed(std::string t) { return {Kind::Failed, std::move(t)}; }

    bool is(Kind k) const { return kind == k; }
    // What the model is shown.
    const std::string& message() const { return text; }
    // The same failure told with what was being done first: "{lead}{text}".
    OsError after(std::string_view lead) const { return {kind, std::string(lead) + text}; }
};

}  // namespace orvo::tools::os
