#pragma once
// An OAuth-protected MCP server on one loopback port, as the sign-in of an
// MCP integration meets it: the RFC 8414 metadata document at the origin,
// RFC 7591 registration (or a 400), an authorization endpoint that sends the
// browser back with a code, a token endpoint that checks PKCE, the client
// and the redirect URI, and an MCP endpoint (JSON answers) that wants the
// bearer it issued. What it refuses it also records in `violations()`.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace orvo::test {

class FakeOAuthServer {
public:
    struct Behaviour {
        bool registration = true;        // the metadata names a registration endpoint
        bool registration_fails = false;  // it answers 400 "bad"
        bool client_secret = true;        // a registration gives a secret
        bool metadata_missing = false;    // the metadata document answers 404
        std::string authorize_query;      // a query the authorization endpoint already carries
        std::optional<std::int64_t> expires_in = 3600;
        bool issue_refresh_token = true;
        int token_status = 200;  // the code grant's status (its body a JSON error when not 200)
        std::string token_error_body;  // with a status other than 200: this text as the body instead
        std::string token_endpoint;  // named in the metadata instead of its own
    };

    explicit FakeOAuthServer(Behaviour b);
    FakeOAuthServer() : FakeOAuthServer(Behaviour{}) {}

    std::string origin() const { return http_.url(""); }
    std::string mcp_url() const { return http_.url("/mcp"); }
    FakeHttpServer& http() { return http_; }

    // The registrations made (client ids in order) and their redirect URIs.
    std::vector<std::string> registered_clients() const;
    std::vector<std::string> violations() const;
    // The access token the MCP endpoint wants now (empty before any grant).
    std::string current_access_token() const;
    int code_grants() const;
    int refresh_grants() const;
    // The token endpoint's refresh grant answers this status from now on.
    void set_refresh_status(int status);

private:
    ScriptedResponse answer(const RecordedRequest& req);
    ScriptedResponse authorize(const std::map<std::string, std::string>& q);
    ScriptedResponse token(const std::map<std::string, std::string>& form);
    ScriptedResponse mcp(const RecordedRequest& req);
    ScriptedResponse refuse(std::string why);

    Behaviour b_;
    mutable std::mutex mu_;
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> clients_;  // id -> redirect, secret
    std::vector<std::string> client_order_;
    struct Code {
        std::string client_id, redirect_uri, challenge;
    };
    std::map<std::string, Code> codes_;
    std::map<std::string, std::string> refresh_tokens_;  // token -> client id
    std::vector<std::string> violations_;
    std::string access_token_;
    int issued_ = 0;
    int code_grants_ = 0;
    int refresh_grants_ = 0;
    int refresh_status_ = 200;
    FakeHttpServer http_;
};

}  // namespace orvo::test
