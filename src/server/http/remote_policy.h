#pragma once
// What a request that came through the reverse tunnel may reach. Such a
// request is never the local user: outside a short list of open routes it
// needs a valid access token, and nothing it says makes it local.
//
//   root.use(remote_request_policy({.validate = v, .secret = s, .web_origin = cloud_web_origin(api_url)}));
#include <string>
#include <string_view>

#include "net/ws_session.h"
#include "server/http/middleware.h"

namespace orvo::server {

enum class RemoteAccess {
    Refused,
    Open,        // no token needed
    Token,       // a valid bearer access token
    SocketAuth,  // the interface socket: its first frame "auth" carries the token
};

// On the normalised path (see comm/tunnel/tunnel_request.h):
//   open:   GET /health, GET of the interface's files, POST /api/v1/auth/login
//           and /api/v1/auth/refresh;
//   token:  /api/v1/chats[/...], GET /api/v1/agents[/{id}], GET /api/v1/runs/active,
//           GET /api/v1/user/me, /api/v1/notifications[/...];
//   socket: a genuine WebSocket opening of GET /ws;
// everything else refused.
RemoteAccess remote_access(std::string_view method, std::string_view path, bool websocket);

// The cloud's web origin: the scheme, host and port of the API address
// with a leading "api." label dropped ("https://api.orvoai.com/v1" ->
// "https://orvoai.com"); empty when the address has no host.
std::string cloud_web_origin(std::string_view api_url);

struct RemotePolicy {
    TokenValidator validate;
    std::string secret;      // the access-token secret
    std::string web_origin;  // the only Origin a remote request may carry
};

// For requests marked remote: refuses what remote_access refuses (the
// tunnel's own 403), a present Origin other than the cloud's (403), and a
// token route without a valid token (401 as the token check answers).
// Local requests pass untouched.
Stage remote_request_policy(RemotePolicy policy);

// The interface socket of a remote client: nothing reaches `inner` until
// the first frame is {"type":"auth","data":{"token":...}} with a valid
// token (it then sees the socket open and that frame); any other first
// frame closes the socket with 4401.
net::WsCallbacks require_socket_auth(net::WsCallbacks inner, TokenValidator validate, std::string secret);

}  // namespace orvo::server
