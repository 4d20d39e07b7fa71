/*
 * Carries JSON-RPC messages to a remote server as HTTP POSTs and reads the answers, either one
 * JSON body or an event stream. Public calls go through exchange(), which numbers the request and
 * opens the session again if the server has lost it; post() does a single HTTP round trip. The
 * session id, protocol version and id counter are shared between threads under mu_, which is held
 * only for short reads and writes and not during a network call. initialize() comes first, since
 * later requests carry the session id and version it obtained.
 */
#include "mcp/http_transport.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "mcp/json_rpc.h"
#include "mcp/sse_reader.h"
#include "mcp/tool_listing.h"
#include "net/http_client.h"
#include "net/http_types.h"
#include "net/url.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::client");
    return l;
}

constexpr std::string_view kAccept = "application/json, text/event-stream";

std::string trim_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

// The server no longer knows the session: it expired (404), or the server
// restarted and refuses the id it never issued (400 "No valid session ID
// provided", which the reference servers answer).
bool session_lost(const McpError& e) {
    if (!e.status) return false;
    if (*e.status == 404) return true;
    return *e.status == 400 && e.message.find("No valid session ID") != std::string::npos;
}

// Matches part of the lowercased value, so "Text/Event-Stream; charset=utf-8" counts as well.
bool is_event_stream(const net::Headers& h) {
    auto ct = core::ascii_lowercase(h.value_or("content-type"));
    return ct.find("text/event-stream") != std::string::npos;
}

}  // namespace

bool is_http_transport_type(std::string_view type) { return type == "http" || type == "streamable-http"; }
bool is_sse_transport_type(std::string_view type) { return type == "sse"; }

HttpSession::HttpSession(std::shared_ptr<const net::HttpClient> http, std::string url,
                         std::vector<std::pair<std::string, std::string>> headers, TokenSource token, Options options)
    : http_(std::move(http)),
      url_(std::move(url)),
      target_(trim_slashes(url_)),
      headers_(std::move(headers)),
      token_(std::move(token)),
      options_(options) {}

std::optional<std::string> HttpSession::session_id() const {
    std::lock_guard lk(mu_);
    return session_id_;
}

// One POST and its answer. id 0 marks a notification, for which no answer is expected; request ids
// start at 1, so the two cannot be confused. The result is the whole JSON-RPC message, and an
// error inside it is left to the callers.
std::expected<nlohmann::json, McpError> HttpSession::post(std::int64_t id, std::string_view method,
                                                          const std::string& body, const core::CancellationToken& cancel,
                                                          const Limits& limits) {
    net::HttpRequest req = net::HttpRequest::post_json(target_, body);
    req.timeout = limits.timeout.value_or(options_.timeout);
    req.cancel = cancel;
    // Redirects are not followed, so the body and the credentials go to target_ and nowhere else.
    req.follow_redirects = false;
    if (auto ok = add_credentials(req, headers_, token_); !ok) return std::unexpected(ok.error());
    req.headers.set("Content-Type", "application/json");
    req.headers.set("Accept", kAccept);
    {
        std::lock_guard lk(mu_);
        if (session_id_) req.headers.set("Mcp-Session-Id", *session_id_);
        if (protocol_version_) req.headers.set("MCP-Protocol-Version", *protocol_version_);
    }

    bool sse = false;
    std::string json_body;
    std::optional<nlohmann::json> answer;
    std::optional<McpError> stream_error;
    SseEventReader events;
    // Returning true reads on, false ends the stream. An event that is not valid JSON is logged
    // and passed over, so one bad event does not cost the answer that may follow it.
    auto on_event = [&](const SseEvent& ev) {
        if (ev.data.empty()) return true;
        auto parsed = core::parse_json(ev.data);
        if (!parsed) {
            log().warn("SSE data JSON parse failed",
                       {{"error", parsed.error().text()}, {"data", std::string(core::truncate_utf8_chars(ev.data, 200))}});
            return true;
        }
        // Progress is matched by the request id, which exchange() also sent as the progress token.
        if (limits.progress)
            if (auto p = read_progress(*parsed, id)) limits.progress(*p);
        auto msg = classify_rpc_message(*parsed);
        if (auto* r = std::get_if<RpcResponse>(&msg); r && r->id == id) {
            answer = std::move(r->message.get());
            return false;  // the rest of the stream is not read
        }
        return true;  // progress, logging and other messages
    };
    // Sets sse before the body lines come, because on_line chooses its way of reading by it. A
    // session id is taken from whichever answer carries one, not just from initialize.
    net::HeadCallback on_head = [&](const net::HttpResponse& head) {
        sse = is_event_stream(head.headers);
        if (auto sid = head.headers.get("mcp-session-id")) {
            std::lock_guard lk(mu_);
            session_id_ = std::string(*sid);
        }
    };
    std::size_t received = 0;
    net::LineCallback on_line = [&](std::string_view line) {
        // The 1 stands for the line break that is not part of the line: two lines of 10 bytes
        // count as 22. The count covers both kinds of answer and is published through
        // limits.received while the answer is still being read.
        received += line.size() + 1;
        if (limits.received) *limits.received = received;
        if (received > limits.max_answer_bytes) {
            stream_error = McpError::other("answer body over the size limit");
            return false;
        }
        if (sse) {
            if (!events.line(line, on_event)) {
                if (events.overflowed()) stream_error = McpError::other("SSE event over the size limit");
                return false;
            }
            return true;
        }
        // Lines arrive without their breaks, so a JSON body spread over several lines is joined
        // again before it is parsed as a whole.
        if (!json_body.empty()) json_body.push_back('\n');
        json_body.append(line);
        return true;
    };
    auto resp = http_->stream_lines(req, on_line, on_head);
    if (!resp) {
        if (answer) return std::move(*answer);  // stopped on purpose after the response
        const bool timed_out = resp.error().kind == net::HttpError::Kind::Timeout;
        // The id check keeps a failed notification from sending another one, which would recurse.
        // The inner post() takes the default cancel token and limits, since the caller's token may
        // already be cancelled and would stop this message too.
        if (id != 0 && (timed_out || cancel.is_cancelled())) {
            // The server may stop working on it.
            (void)post(0, "notifications/cancelled",
                       rpc_notification_text("notifications/cancelled",
                                             {{"reason", timed_out ? "timed out" : "cancelled"}, {"requestId", id}}));
        }
        return std::unexpected(exchange_failure(resp.error()));
    }
    if (!resp->ok()) {
        std::string excerpt(core::truncate_utf8_chars(core::to_utf8_lossy(resp->body), 200));
        const std::string named = limits.label.empty() ? std::string(method) : limits.label;
        McpError e = McpError::other(named + " returned " + http_status_text(resp->status) + " \u2014 " + excerpt);
        // session_lost() reads the status from here to tell a lost session from other failures.
        e.status = resp->status;
        return std::unexpected(std::move(e));
    }
    if (stream_error) return std::unexpected(*stream_error);
    if (id == 0) return nlohmann::json();  // a notification: 202 and no body
    if (sse) {
        // A stream that ended without the answer gets one last pass through the reader before it
        // counts as a failure.
        if (!answer) events.finish(on_event);
        if (answer) return std::move(*answer);
        return std::unexpected(McpError::other("No data found in SSE response"));
    }
    if (json_body.empty()) return std::unexpected(McpError::other("empty answer to " + std::string(method)));
    auto parsed = core::parse_json(json_body);
    if (!parsed) return std::unexpected(McpError::other("invalid JSON: " + parsed.error().text()));
    return std::move(*parsed);
}

// The handshake: forget the old session, send initialize, keep the version, send
// notifications/initialized. The old id and version are cleared first because post() would
// otherwise attach them to the initialize request.
std::expected<void, McpError> HttpSession::open_session() {
    {
        std::lock_guard lk(mu_);
        session_id_.reset();
        protocol_version_.reset();
    }
    std::int64_t id;
    {
        // The lock ends before post(), which takes mu_ itself; holding this non-recursive mutex
        // across the call would deadlock.
        std::lock_guard lk(mu_);
        id = next_id_++;
    }
    auto answer = post(id, "initialize", rpc_request_text(id, "initialize", initialize_params()));
    if (!answer) return std::unexpected(answer.error());
    if (auto err = rpc_error_message(*answer)) return std::unexpected(McpError::other("initialize error: " + *err));
    // Our own version stands if the server names none. A different version from the server is
    // logged and adopted, not refused.
    std::string version(kProtocolVersion);
    if (auto r = answer->find("result"); r != answer->end() && r->is_object()) {
        auto v = r->find("protocolVersion");
        if (v != r->end() && v->is_string()) {
            version = v->get<std::string>();
            if (version != kProtocolVersion)
                log().info("MCP server answered another protocol version", {{"version", version}});
        }
    }
    {
        // Stored before the notification below, so that message already carries the
        // MCP-Protocol-Version header.
        std::lock_guard lk(mu_);
        protocol_version_ = version;
    }
    auto note = post(0, "notifications/initialized",
                     rpc_notification_text("notifications/initialized", nlohmann::json::object()));
    if (!note) return std::unexpected(note.error());
    return {};
}

std::expected<void, McpError> HttpSession::initialize() { return open_session(); }

// Sends one request and, when the session turns out to be lost, opens a new one and sends the
// request again under a new id. The second call passes may_reinitialize as false, so a server that
// keeps answering 404 is asked twice at most.
std::expected<nlohmann::json, McpError> HttpSession::exchange(std::string_view method, const nlohmann::json& params,
                                                              bool may_reinitialize, const core::CancellationToken& cancel,
                                                              const Limits& limits) {
    std::int64_t id;
    bool had_session;
    {
        std::lock_guard lk(mu_);
        id = next_id_++;
        // Noted before sending: a 404 for a request that had no session is a plain error, as there
        // is nothing to renew.
        had_session = session_id_.has_value();
    }
    std::string body;
    // A failure to turn the parameters into text is returned as an error before anything is sent.
    try {
        body = rpc_request_text(id, method, limits.progress ? with_progress_token(params, id) : params);
    } catch (const std::exception& e) {
        return std::unexpected(McpError::json(e.what()));
    }
    auto answer = post(id, method, body, cancel, limits);
    if (!answer && session_lost(answer.error()) && had_session && may_reinitialize) {
        log().info("MCP session expired, initialising again", {{"url", target_}});
        if (auto again = open_session(); !again) return std::unexpected(again.error());
        return exchange(method, params, false, cancel, limits);
    }
    return answer;
}

std::expected<nlohmann::json, McpError> HttpSession::request(std::string_view method, const nlohmann::json& params) {
    return request_within(method, params, {});
}

std::expected<nlohmann::json, McpError> HttpSession::request_within(std::string_view method, const nlohmann::json& params,
                                                                    const Limits& limits) {
    auto answer = exchange(method, params, true, core::CancellationToken::none(), limits);
    if (!answer) return std::unexpected(answer.error());
    if (auto err = rpc_error_message(*answer))
        return std::unexpected(McpError::other(std::string(method) + " error: " + *err));
    // An answer that is not an object has no "result" to look up; it gives null, just like an
    // object without one.
    auto r = answer->is_object() ? answer->find("result") : answer->end();
    return r == answer->end() ? nlohmann::json() : *r;
}

std::expected<std::vector<McpToolDef>, McpError> HttpSession::list_tools(std::string_view server) {
    // Logs whether there is a token, not the token itself.
    log().info("MCP tools/list request", {{"url", target_}, {"has_token", token_ && token_().has_value()}});
    return list_remote_tools(options_.timeout, server, [this](const nlohmann::json& params, const Limits& limits) {
        return request_within("tools/list", params, limits);
    });
}

// Uses exchange() and not request_within(), so the whole message, a JSON-RPC error included,
// reaches render_call_answer().
std::expected<RenderedResult, McpError> HttpSession::call_tool(std::string_view name, const nlohmann::json& arguments,
                                                               const core::CancellationToken& cancel,
                                                               const ProgressSink& progress) {
    Limits limits;
    limits.progress = progress;
    // A refused call names the tool: "tools/call {name} returned ...".
    limits.label = "tools/call " + std::string(name);
    auto answer = exchange("tools/call", {{"arguments", arguments}, {"name", std::string(name)}}, true, cancel, limits);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return render_call_answer(name, *answer);
}

void HttpSession::close() {
    std::optional<std::string> sid = session_id();
    if (!sid) return;
    net::HttpRequest req = net::HttpRequest::del(target_);
    req.timeout = std::chrono::milliseconds(5000);
    req.follow_redirects = false;
    // Where credentials may not be sent, the DELETE still goes out, just without them.
    if (credentials_allowed(target_)) (void)add_credentials(req, headers_, token_);
    req.headers.set("Mcp-Session-Id", *sid);
    {
        std::lock_guard lk(mu_);
        if (protocol_version_) req.headers.set("MCP-Protocol-Version", *protocol_version_);
        // Forgotten before the DELETE is sent, so a second close() finds no session and returns at
        // once, whatever the server answers.
        session_id_.reset();
    }
    (void)http_->send(req);  // 405 (no session ending offered) is fine too
}

}  // namespace orvo::mcp
