/*
 * Fetches the package-signing key and the revocation list over HTTP and answers from memory while
 * the last fetch is younger than the time to live. Both caches take the same path: look under a
 * shared lock, release it, send the request, check the reply, then store under an exclusive lock.
 * They part on failure: the key cache returns an error, while the revocation cache falls back on
 * the last list it knows when the request fails. That list is also written to disk when a path is
 * given, and the constructor loads it at the next start.
 */
#include "qapp/package/cloud_trust.h"

#include <algorithm>
#include <mutex>

#include "core/encoding.h"
#include "core/fs.h"
#include "core/json_record.h"
#include "core/log.h"
#include "net/http_client.h"
#include "qapp/package/embedded_keys.h"
#include "qapp/package/envelope.h"

namespace orvo::qapp {

namespace {

const core::Logger log("orvo_qapp::signing");

using Time = std::chrono::steady_clock::time_point;

struct SigningKeyResponse {
    std::string public_key;
};

struct RevocationList {
    std::vector<std::string> revocations;
};

const core::JsonRecord<SigningKeyResponse>& json_record(core::JsonTag<SigningKeyResponse>) {
    using R = SigningKeyResponse;
    static const core::JsonRecord<R> record("SigningKeyResponse", {core::json_required("publicKey", &R::public_key)});
    return record;
}

const core::JsonRecord<RevocationList>& json_record(core::JsonTag<RevocationList>) {
    using R = RevocationList;
    // The same record reads the server's reply and reads and writes the saved file, so a change of
    // field names must still accept files saved earlier.
    static const core::JsonRecord<R> record("RevocationList",
                                            {core::json_field("revocations", &R::revocations).alias("revoked")});
    return record;
}

SteadyClock or_steady(SteadyClock c) {
    if (c) return c;
    return [] { return std::chrono::steady_clock::now(); };
}

bool within(Time fetched, Time now, std::chrono::seconds ttl) {
    // A clock reading before the fetch counts as no time elapsed. The bound is strict: with a ttl
    // of 60 s an entry is fresh at 59 s and stale at 60 s, and a ttl of 0 makes every entry stale.
    auto elapsed = now < fetched ? std::chrono::steady_clock::duration::zero() : now - fetched;
    return elapsed < ttl;
}

// Entries that do not decode are dropped without a message, so get_signing_key refuses such a key
// like any unknown one.
std::vector<Ed25519PublicKey> built_in_signing_keys() {
    std::vector<Ed25519PublicKey> keys;
    for (auto text : embedded_signing_keys_base64())
        if (auto k = decode_base64_public_key(text)) keys.push_back(*k);
    return keys;
}

}  // namespace

std::shared_ptr<const net::HttpClient> cloud_http_client() {
    net::HttpClient::Options o;
    o.connect_timeout = std::chrono::seconds(10);
    o.timeout = std::chrono::seconds(30);
    return std::make_shared<const net::HttpClient>(o);
}

std::filesystem::path saved_revocations_path(const std::filesystem::path& data_dir) {
    return data_dir / "orvo" / "revocations.json";
}

std::string tool_key(std::string_view name, std::string_view id) {
    return std::string(!name.empty() && name.front() == '@' ? name : id);
}

// Pinned keys given here replace the built-in ones, they are not added to them. If both are empty,
// get_signing_key refuses whatever it fetches.
SigningKeyCache::SigningKeyCache(std::string api_url, std::chrono::seconds ttl, std::vector<Ed25519PublicKey> pinned,
                                 SteadyClock clock, std::shared_ptr<const net::HttpClient> http)
    : api_url_(std::move(api_url)),
      ttl_(ttl),
      pinned_(pinned.empty() ? built_in_signing_keys() : std::move(pinned)),
      clock_(or_steady(std::move(clock))),
      http_(http ? std::move(http) : cloud_http_client()) {}

QappResult<Ed25519PublicKey> SigningKeyCache::get_signing_key() {
    {
        std::shared_lock lock(mu_);
        // clock_ runs with mu_ held, here and when storing, so a clock passed in must not call
        // back into this cache. Threads that find the key stale together each send a request, and
        // the last to finish sets the entry.
        if (cached_ && within(cached_->second, clock_(), ttl_)) return cached_->first;
    }
    auto reply = http_->get(api_url_ + "/api/v1/apps/signing-key");
    if (!reply) return std::unexpected(QappError::signing("fetch signing key: " + reply.error().message));
    auto parsed = core::read_json<SigningKeyResponse>(reply->body);
    if (!parsed) return std::unexpected(QappError::signing("parse signing key: " + parsed.error().text()));
    auto raw = core::decode_base64(parsed->public_key);
    if (!raw) return std::unexpected(QappError::signing("decode key: " + raw.error().message()));
    // Checked here so that a wrong length gets its own message; decode_ed25519_public_key would
    // refuse it with another text.
    if (raw->size() != 32) return std::unexpected(QappError::signing("invalid key length"));
    auto key = decode_ed25519_public_key(*raw);
    if (!key) return std::unexpected(QappError::signing("invalid key: " + key.error().text));
    // This comes before the store, so cached_ holds nothing but pinned keys and the fast path
    // above need not compare again.
    if (std::find(pinned_.begin(), pinned_.end(), *key) == pinned_.end())
        return std::unexpected(QappError::signing("invalid key: not a trusted package-signing key"));
    {
        std::unique_lock lock(mu_);
        cached_ = std::make_pair(*key, clock_());
    }
    log.info("refreshed signing key");
    return *key;
}

RevocationCache::RevocationCache(std::string api_url, std::chrono::seconds ttl, SteadyClock clock,
                                 std::shared_ptr<const net::HttpClient> http, std::filesystem::path saved)
    : api_url_(std::move(api_url)),
      ttl_(ttl),
      clock_(or_steady(std::move(clock))),
      http_(http ? std::move(http) : cloud_http_client()),
      saved_(std::move(saved)) {
    if (saved_.empty()) return;
    auto text = core::read_file(saved_);
    if (!text) return;
    auto list = core::read_json<RevocationList>(*text);
    if (!list) {
        log.warn("saved revocation list unreadable", {{"path", saved_.string()}, {"error", list.error().text()}});
        return;
    }
    // The final true keeps is_revoked from treating this list as fresh, so it sends requests until
    // one succeeds. No lock is needed, as no other thread can use the object during construction.
    cached_ = Entry{{list->revocations.begin(), list->revocations.end()}, clock_(), true};
}

QappResult<bool> RevocationCache::is_revoked(std::string_view key) {
    // Takes the lock itself, so it must not be called where this thread already holds mu_: locking
    // a shared_mutex twice from one thread is undefined.
    auto from_cache = [&]() -> bool {
        std::shared_lock lock(mu_);
        return cached_ && cached_->keys.contains(std::string(key));
    };
    {
        std::shared_lock lock(mu_);
        if (cached_ && !cached_->saved && within(cached_->fetched_at, clock_(), ttl_))
            return cached_->keys.contains(std::string(key));
    }
    auto reply = http_->get(api_url_ + "/api/v1/apps/revocations");
    if (!reply) {
        log.warn("revocation check failed", {{"error", core::log_excerpt(reply.error().message)}});
        // cached_ and its time stay as they were, so the next call tries the request again.
        return from_cache();
    }
    if (!reply->ok()) {
        log.warn("revocation check failed",
                 {{"status", std::to_string(reply->status) + " " + std::string(net::status_reason(reply->status))}});
        return from_cache();
    }
    auto list = core::read_json<RevocationList>(reply->body);
    if (!list) return std::unexpected(QappError::signing("parse revocations: " + list.error().text()));
    if (!saved_.empty()) {
        // ec is not read: if the folder could not be made, the write below fails and logs. A
        // failed save does not fail the check, since the list in hand still answers it.
        std::error_code ec;
        std::filesystem::create_directories(saved_.parent_path(), ec);
        if (auto w = core::write_file_atomic(saved_, core::write_json(*list), 0600); !w)
            log.warn("could not save the revocation list", {{"path", saved_.string()}, {"error", w.error().message()}});
    }
    Entry entry{{list->revocations.begin(), list->revocations.end()}, clock_()};
    // Looked up before entry is moved into cached_.
    bool revoked = entry.keys.contains(std::string(key));
    {
        std::unique_lock lock(mu_);
        cached_ = std::move(entry);
    }
    return revoked;
}

}  // namespace orvo::qapp
