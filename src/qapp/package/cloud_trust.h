#pragma once
// What the cloud says about packages, fetched and held in memory: the
// package-signing key (GET {api}/api/v1/apps/signing-key, kept only when it
// is one of the keys built into the program) and the revocation list (GET
// {api}/api/v1/apps/revocations). Each is fetched again once its time to
// live has passed; the lock is never held across a request.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qapp/package/ed25519.h"
#include "qapp/qapp_error.h"

namespace orvo::net {
class HttpClient;
}

namespace orvo::qapp {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// 10 s to connect, 30 s for the whole request.
std::shared_ptr<const net::HttpClient> cloud_http_client();

class SigningKeyCache {
public:
    // `pinned`: the keys that may be accepted; empty means the built-in ones.
    SigningKeyCache(std::string api_url, std::chrono::seconds ttl, std::vector<Ed25519PublicKey> pinned = {},
                    SteadyClock clock = {}, std::shared_ptr<const net::HttpClient> http = {});

    // The cached key while fresh, else a fetched one; Signing otherwise
    // ("fetch signing key: ...", "parse signing key: ...", "decode key: ...",
    // "invalid key length", "invalid key: ...").
    QappResult<Ed25519PublicKey> get_signing_key();

private:
    std::string api_url_;
    std::chrono::seconds ttl_;
    std::vector<Ed25519PublicKey> pinned_;
    SteadyClock clock_;
    std::shared_ptr<const net::HttpClient> http_;
    std::shared_mutex mu_;
    std::optional<std::pair<Ed25519PublicKey, std::chrono::steady_clock::time_point>> cached_;
};

class RevocationCache {
public:
    // `saved`: where the last list fetched is kept (none when empty), so that
    // a start without the cloud still knows every revocation seen before.
    RevocationCache(std::string api_url, std::chrono::seconds ttl, SteadyClock clock = {},
                    std::shared_ptr<const net::HttpClient> http = {}, std::filesystem::path saved = {});

    // Whether `key` is on the list. A request that fails or answers outside
    // 2xx logs a warning and answers from the last list known, even a stale
    // one or the saved one of an earlier run (not revoked when none was ever
    // fetched: a program without the cloud keeps its local tools); a body
    // that is not a list is Signing "parse revocations: ...".
    QappResult<bool> is_revoked(std::string_view key);

private:
    struct Entry {
        std::unordered_set<std::string> keys;
        std::chrono::steady_clock::time_point fetched_at;
        // Read from the saved file: used only while no fetch succeeds.
        bool saved = false;
    };
    std::string api_url_;
    std::chrono::seconds ttl_;
    SteadyClock clock_;
    std::shared_ptr<const net::HttpClient> http_;
    std::filesystem::path saved_;
    std::shared_mutex mu_;
    std::optional<Entry> cached_;
};

// Where the last revocation list fetched is kept in the data folder.
std::filesystem::path saved_revocations_path(const std::filesystem::path& data_dir);

// The tool key of a manifest: its name when that begins with "@", else its id.
std::string tool_key(std::string_view name, std::string_view id);

}  // namespace orvo::qapp
