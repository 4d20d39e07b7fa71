#pragma once
// The OrvoAI browser sign-in (authorization code with a PKCE proof): the
// start that records a pending sign-in and builds the cloud's authorization
// address, the status the interface polls, and the local callback page that
// exchanges the code and stores the account.
//
// Pending sign-ins live in one process-wide table, in memory only. A record
// is good for 600 s: after that the status and the callback treat it as
// gone. The table's lock is never held across a network call.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::db {
class Store;
}

namespace orvo::server {

inline constexpr std::string_view kOrvoaiClientId = "qpss_paoj_hpofhxz";
inline constexpr std::chrono::seconds kSignInLifetime{600};

struct PendingSignIn {
    std::string code_verifier;
    std::string error;
    std::string email;
    std::string display_name;
    std::chrono::steady_clock::time_point created_at;
    bool completed = false;
    bool ravik = false;
    bool exchanging = false;  // the callback is exchanging its code
};

class PendingSignIns {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit PendingSignIns(Clock clock = {});

    // Drops records past their lifetime and adds this one under `state`.
    void insert(const std::string& state, PendingSignIn record);
    // A copy of a live record; none when there is none or it is too old.
    std::optional<PendingSignIn> find(const std::string& state) const;
    // Changes a live record; false when there is none.
    bool update(const std::string& state, const std::function<void(PendingSignIn&)>& change);
    // The record, removed when it is complete; none when absent or too old.
    std::optional<PendingSignIn> report(const std::string& state);
    std::chrono::steady_clock::time_point now() const;

private:
    bool live(const PendingSignIn& r) const;
    Clock clock_;
    mutable std::mutex mu_;
    std::map<std::string, PendingSignIn> records_;
};

// The process's table.
PendingSignIns& pending_sign_ins();

// The cloud's web address for its API address: "api." dropped from the
// host, trailing "/" removed; a text that does not parse is kept.
std::string web_base_url(std::string_view api_url);

struct SignInStart {
    std::string authorize_url;
    std::string state;
};

// Why the sign-in page of the cloud at `api_url` (its web address) cannot
// be opened: "the Orvo sign-in page at https://… cannot be reached: no such
// host"; none when it answers at all (any HTTP status). Asked before a
// sign-in starts, so that the user is not left waiting for a page that
// never loads.
std::optional<std::string> sign_in_page_unreachable(std::string_view api_url,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A new pending sign-in and the authorization address for it.
SignInStart start_sign_in(PendingSignIns& table, std::string_view api_url, std::uint16_t port, bool ravik);

// {"status": "pending" | "complete" (email, displayName) | "error" (error) | "expired"}.
nlohmann::json sign_in_status(PendingSignIns& table, const std::string& state);

struct SignInCallback {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

struct SignInParts {
    const db::Store* store = nullptr;
    std::string api_url;
    std::uint16_t port = 0;
    // Called after the account was stored (the model providers reload).
    std::function<void()> after_store;
};

// The HTML page of the callback, after recording the outcome.
std::string complete_sign_in(PendingSignIns& table, const SignInParts& parts, const SignInCallback& query);

}  // namespace orvo::server
