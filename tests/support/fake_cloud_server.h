#pragma once
// A stand-in for the OrvoAI REST API on a loopback port: the marketplace's
// skill reviews (GET and POST /api/v1/skills/{name}/reviews) and its
// product listing (GET /api/v1/products, filtered by type and q, paged by
// limit and offset) over the real JSON, answered only for the expected
// bearer token; and, to anyone, the package-signing key
// (GET /api/v1/apps/signing-key) and the revoked tools
// (GET /api/v1/apps/revocations); plugin records
// (GET /api/v1/plugins/{slug}?platform={key}, signed in) and the files they
// point at (any GET of an added download path). Anything scripted with
// `enqueue` is answered first, in order (errors, broken bodies).
//
// It also answers the bot, Kinn, channel, member, message, redeem, detail,
// download, file, identity, billing (subscription, portal), chat sync and
// join calls under /api/v1 with canned records (see canned_routes in the
// source), and the owner, billing and OAuth token and user-information
// calls of the account pages; `script` queues answers
// for one route (method and raw target, or a prefix ending in '*') ahead of
// them. Channels created with POST /api/v1/kinns/{K}/channels are listed by
// GET /api/v1/bots/{B}/channels afterwards. Any other request is 404
// {"error":"unscripted"}. A second listener, `cdn`, serves added files to
// anyone and records its requests too.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace orvo::test {

class FakeCloudServer {
public:
    explicit FakeCloudServer(std::string token);

    // "http://127.0.0.1:<port>", the API base URL.
    std::string base_url() const;
    // A review record as the marketplace sends it (12 members).
    void add_review(const std::string& skill, nlohmann::json review);
    // The reviews stored for a skill, posted ones included.
    std::vector<nlohmann::json> reviews(const std::string& skill) const;
    // A product of the listing: an object with at least "type" and "name".
    void add_product(nlohmann::json product);
    // {"publicKey": key} from now on (empty text at first).
    void set_signing_key(std::string public_key_base64);
    // {"revocations": [...]} from now on (empty at first).
    void set_revocations(std::vector<std::string> tool_keys);
    // The record of a plugin for one platform key, as JSON.
    void add_plugin_record(const std::string& slug, const std::string& platform, nlohmann::json record);
    // GET `path` (e.g. "/downloads/jq") answers `bytes`, to anyone.
    void add_download(const std::string& path, std::string bytes);
    void enqueue(ScriptedResponse r) { http_.enqueue(std::move(r)); }
    // The next answers of requests matching `method` and `target` (the raw
    // request target; a trailing '*' matches any rest).
    void script(std::string method, std::string target, ScriptedResponse r);
    // The bot id that the canned agent list names as this bot's.
    void set_bot_id(std::string bot_id);
    // The "portalUrl" of POST /api/v1/billing/portal (an https address at first).
    void set_portal_url(std::string url) {
        std::lock_guard lk(mu_);
        portal_url_ = std::move(url);
    }
    std::vector<RecordedRequest> requests() const { return http_.requests(); }
    FakeHttpServer& http() { return http_; }

    // The second listener: "http://127.0.0.1:<port><path>".
    std::string cdn_url(const std::string& path) const { return cdn_.url(path); }
    void add_cdn_file(const std::string& path, std::string bytes);
    FakeHttpServer& cdn() { return cdn_; }

private:
    struct Scripted {
        std::string method;
        std::string target;
        ScriptedResponse response;
    };

    ScriptedResponse answer(const RecordedRequest& req);
    ScriptedResponse products(const RecordedRequest& req);
    std::optional<ScriptedResponse> scripted(const RecordedRequest& req);
    std::optional<ScriptedResponse> canned(const RecordedRequest& req);

    std::string token_;
    mutable std::mutex mu_;
    std::map<std::string, std::vector<nlohmann::json>> reviews_;
    std::vector<nlohmann::json> products_;
    std::string signing_key_;
    std::vector<std::string> revocations_;
    std::map<std::string, nlohmann::json> plugin_records_;  // "slug?platform"
    std::map<std::string, std::string> downloads_;
    int next_id_ = 0;
    std::vector<Scripted> scripted_;
    std::string bot_id_ = "bot-1";
    std::string portal_url_ = "https://portal.example/p1";
    std::vector<nlohmann::json> created_channels_;
    std::map<std::string, std::string> cdn_files_;
    FakeHttpServer http_;
    FakeHttpServer cdn_;
};

}  // namespace orvo::test
