/*
 * Runs MCP requests over one long-lived GET stream and a separate POST for each message.
 * initialize() starts the reader thread, where read_stream() feeds events to on_event(); the
 * endpoint event supplies the POST target, so it has to arrive before the handshake can go out.
 * exchange() registers an id in waiting_, posts the request and sleeps on cv_ until on_event()
 * fills that slot, the stream ends, the caller cancels or time runs out. mu_ guards the endpoint,
 * the end reason, the id counter and both id maps, and is not held during network calls or
 * progress sinks.
 */
#include "mcp/sse_transport.h"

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

// How long the stream may take to name its endpoint.
constexpr std::chrono::milliseconds kEndpointWait{10'000};

// Scheme, host and port all count, so http and https on the same host are different origins.
std::string origin_of(const net::UrlParts& u) { return u.scheme + "://" + u.host + ":" + u.effective_port; }

}  // namespace

SseSession::SseSession(std::shared_ptr<const net::HttpClient> http, std::string url, HeaderList headers,
                       TokenSource token, Options options)
    : http_(std::move(http)),
      url_(std::move(url)),
      headers_(std::move(headers)),
      token_(std::move(token)),
      options_(options) {}

// The reader thread works on this object, so it has to be joined before the members go. Destroying
// a std::thread that is still joinable would also end the process through std::terminate.
SseSession::~SseSession() { close(); }

std::optional<std::string> SseSession::session_id() const {
    std::lock_guard lk(mu_);
    return endpoint_;
}

// Handles one event on the reader thread; later events wait until it returns. The result is false
// only after an endpoint event with ended_ set, which stops the stream. Data that does not parse
// is logged and skipped, so one bad message does not end the session.
bool SseSession::on_event(std::string_view type, const std::string& data) {
    if (type == "endpoint") {
        std::lock_guard lk(mu_);
        if (endpoint_) return true;  // only the first names it
        auto resolved = net::resolve_url_reference(url_, core::trim_spaces_and_tabs(data));
        auto base = net::parse_url(url_);
        // A failed resolve is passed on as a failed target, so the one check below covers both.
        // The origin matters because post() sends the stored headers and the token to this
        // address.
        auto target = resolved ? net::parse_url(*resolved) : std::unexpected(resolved.error());
        if (!base || !target || origin_of(*base) != origin_of(*target)) {
            ended_ = McpError::other("the event stream named an endpoint on another origin: " +
                                     std::string(core::truncate_utf8_chars(data, 200)));
        } else {
            endpoint_ = *resolved;
        }
        cv_.notify_all();
        return !ended_;
    }
    if (type != "message" || data.empty()) return true;
    auto parsed = core::parse_json(data);
    if (!parsed) {
        log().warn("SSE data JSON parse failed",
                   {{"error", parsed.error().text()}, {"data", std::string(core::truncate_utf8_chars(data, 200))}});
        return true;
    }
    if (auto token = progress_token_of(*parsed)) {
        ProgressSink sink;
        {
            // The sink is copied under the lock and called after it is released, so a slow sink
            // does not keep other requests from registering or finishing.
            std::lock_guard lk(mu_);
            if (auto it = progress_.find(*token); it != progress_.end()) sink = it->second;
        }
        if (auto p = sink ? read_progress(*parsed, *token) : std::nullopt) sink(*p);
        return true;
    }
    auto msg = classify_rpc_message(*parsed);
    if (auto* r = std::get_if<RpcResponse>(&msg)) {
        std::lock_guard lk(mu_);
        // An id that is no longer waiting, for example after a timeout, is ignored here. The raw
        // size of the data is kept with the message because exchange() checks it against the
        // caller's limit. All waiters share cv_, so all are woken and each looks at its own slot.
        if (auto it = waiting_.find(r->id); it != waiting_.end()) {
            it->second = Answer{std::move(r->message), data.size()};
            cv_.notify_all();
        }
        return true;
    }
    if (auto* q = std::get_if<RpcServerRequest>(&msg)) {
        // A ping is answered; anything else the server asks is refused.
        (void)post(q->method == "ping" ? rpc_empty_result_text(q->id.get()) : rpc_method_not_found_text(q->id.get()));
    }
    return true;  // progress, logging and other notifications
}

void SseSession::read_stream() {
    net::HttpRequest req = net::HttpRequest::get(url_);
    req.timeout = std::chrono::milliseconds(0);  // the stream lasts as long as the session
    req.cancel = stop_;
    req.follow_redirects = false;
    // Holds the first cause found on this side. If the credentials fail, it is already set and no
    // GET is made.
    std::optional<McpError> failure;
    if (auto ok = add_credentials(req, headers_, token_); !ok) failure = ok.error();
    req.headers.set("Accept", "text/event-stream");
    req.headers.set("Cache-Control", "no-cache");

    SseEventReader events(kMaxToolListBytes);
    bool is_stream = false;
    auto dispatch = [this](const SseEvent& ev) { return on_event(ev.type, ev.data); };
    net::HeadCallback on_head = [&](const net::HttpResponse& head) {
        // A substring search on the lowercased value, since the header may carry parameters, as in
        // "text/event-stream; charset=utf-8".
        is_stream = core::ascii_lowercase(head.headers.value_or("content-type")).find("text/event-stream") !=
                    std::string::npos;
    };
    net::LineCallback on_line = [&](std::string_view line) {
        if (!is_stream) return true;  // an error page: read whole for its status
        // False means either an overflow, which is recorded here, or a stop asked for by
        // on_event(), which has already stored its reason in ended_.
        if (!events.line(line, dispatch)) {
            if (events.overflowed()) failure = McpError::other("SSE event over the size limit");
            return false;
        }
        return true;
    };
    if (!failure) {
        auto resp = http_->stream_lines(req, on_line, on_head);
        if (!resp) {
            // An overflow noted by on_line is the real cause, so the error of the exchange does
            // not replace it.
            if (!failure) failure = exchange_failure(resp.error());
        } else if (!resp->ok()) {
            failure = McpError::other("GET " + url_ + " returned " + http_status_text(resp->status) + " \u2014 " +
                                      std::string(core::truncate_utf8_chars(core::to_utf8_lossy(resp->body), 200)));
            failure->status = resp->status;
        } else if (!is_stream) {
            failure = McpError::other("GET " + url_ + " did not answer with an event stream");
        }
    }
    std::lock_guard lk(mu_);
    // The first reason stays: a refused endpoint has already set ended_ with a more exact message
    // than the one built here.
    if (!ended_) {
        ended_ = failure.value_or(McpError::http("the MCP server closed its event stream"));
        // A stream that ends after it opened, unless we closed it, is a server gone away.
        if (endpoint_ && !stop_.is_cancelled()) ended_->unreachable = true;
    }
    cv_.notify_all();
}

// Sends one message to the announced endpoint; success only means that the server took it. The
// endpoint is copied under mu_ and the lock released before sending, because the answer may arrive
// on the stream while the POST is still running and on_event() needs the lock to store it.
std::expected<void, McpError> SseSession::post(const std::string& body) {
    std::string target;
    {
        std::lock_guard lk(mu_);
        if (!endpoint_) return std::unexpected(McpError::other("the event stream named no endpoint"));
        target = *endpoint_;
    }
    net::HttpRequest req = net::HttpRequest::post_json(target, body);
    req.timeout = options_.timeout;
    req.follow_redirects = false;
    req.max_body_bytes = 4096;  // the answer comes on the stream; this is an acknowledgement
    if (auto ok = add_credentials(req, headers_, token_); !ok) return std::unexpected(ok.error());
    req.headers.set("Content-Type", "application/json");
    auto resp = http_->send(req);
    if (!resp) return std::unexpected(exchange_failure(resp.error()));
    if (!resp->ok()) {
        // The message has to begin with "POST": exchange() cuts off those four characters and puts
        // the method name there, so "POST returned ..." becomes "tools/call returned ...".
        McpError e = McpError::other("POST returned " + http_status_text(resp->status) + " \u2014 " +
                                     std::string(core::truncate_utf8_chars(core::to_utf8_lossy(resp->body), 200)));
        e.status = resp->status;
        return std::unexpected(std::move(e));
    }
    return {};
}

std::expected<nlohmann::json, McpError> SseSession::exchange(std::string_view method, const nlohmann::json& params,
                                                             const core::CancellationToken& cancel,
                                                             const Limits& limits) {
    std::int64_t id;
    {
        std::lock_guard lk(mu_);
        // Checked under the same lock that registers the id. A stream that ends later sets ended_
        // under mu_ too, and the wait below sees it.
        if (ended_) return std::unexpected(*ended_);
        id = next_id_++;
        // Creates an empty slot, which marks the id as waiting but unanswered. It has to exist
        // before the POST, as an answer without a slot is dropped.
        waiting_[id];
        if (limits.progress) progress_[id] = limits.progress;
    }
    // For the exits before the wait; an entry left behind would stay in the maps as long as the
    // session.
    auto forget = [&] {
        std::lock_guard lk(mu_);
        waiting_.erase(id);
        progress_.erase(id);
    };
    std::string body;
    try {
        body = rpc_request_text(id, method, limits.progress ? with_progress_token(params, id) : params);
    } catch (const std::exception& e) {
        forget();
        return std::unexpected(McpError::json(e.what()));
    }
    if (auto sent = post(body); !sent) {
        forget();
        if (sent.error().status) {
            // The refusal names the method as a refused request does over Streamable HTTP.
            McpError e = sent.error();
            e.message = std::string(method) + e.message.substr(std::string_view("POST").size());
            return std::unexpected(std::move(e));
        }
        return std::unexpected(sent.error());
    }
    auto wake = cancel.on_cancel([this] {
        // Taking mu_ before notifying closes the gap between a waiter's check of the condition and
        // its going to sleep. Without it the wake-up could be lost and the cancel noticed only at
        // the deadline. Because the callback locks mu_, it is registered before this thread takes
        // the lock.
        std::lock_guard lk(mu_);
        cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    const auto timeout = limits.timeout.value_or(options_.timeout);
    // The clock starts once the POST is done: with a 30 s timeout, a POST that took 5 s still
    // leaves 30 s for the answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Also true when the stream ended or the caller cancelled; false means only that the deadline
    // passed with none of these.
    const bool answered = cv_.wait_until(lk, deadline, [&] {
        auto it = waiting_.find(id);
        return (it != waiting_.end() && it->second) || ended_ || cancel.is_cancelled();
    });
    auto it = waiting_.find(id);
    std::optional<Answer> answer = it != waiting_.end() ? std::move(it->second) : std::nullopt;
    waiting_.erase(id);
    progress_.erase(id);
    // Looked at before ended_ and the cancel, so an answer that arrived just before either one is
    // still returned.
    if (answer) {
        // Reported before the limit check, so the caller learns the size of a refused answer too.
        // An answer of exactly the limit passes.
        if (limits.received) *limits.received = answer->bytes;
        if (answer->bytes > limits.max_answer_bytes) return std::unexpected(McpError::other("answer body over the size limit"));
        return std::move(answer->message.get());
    }
    if (ended_) return std::unexpected(*ended_);
    // post() locks mu_ itself, and std::mutex is not recursive, so holding it here would deadlock.
    lk.unlock();
    const bool timed_out = !answered;
    // The server may stop working on it.
    (void)post(rpc_notification_text("notifications/cancelled",
                                     {{"reason", timed_out ? "timed out" : "cancelled"}, {"requestId", id}}));
    if (timed_out)
        return std::unexpected(McpError::http(std::string(method) + ": no answer within " +
                                              std::to_string(timeout.count()) + " ms"));
    return std::unexpected(McpError::http(std::string(method) + " cancelled"));
}

// Adds to exchange() what most callers need: a JSON-RPC error becomes an McpError, and a missing
// "result" becomes null. call_tool() goes to exchange() directly because it shows such an error to
// the model as text.
std::expected<nlohmann::json, McpError> SseSession::request(std::string_view method, const nlohmann::json& params,
                                                            const Limits& limits) {
    auto answer = exchange(method, params, core::CancellationToken::none(), limits);
    if (!answer) return std::unexpected(answer.error());
    if (auto err = rpc_error_message(*answer))
        return std::unexpected(McpError::other(std::string(method) + " error: " + *err));
    auto r = answer->is_object() ? answer->find("result") : answer->end();
    return r == answer->end() ? nlohmann::json() : *r;
}

std::expected<void, McpError> SseSession::initialize() {
    if (reader_.joinable()) return std::unexpected(McpError::other("the session is already open"));
    reader_ = std::thread([this] { read_stream(); });
    {
        std::unique_lock lk(mu_);
        // Ends early on either outcome. If the wait runs out, initialize() fails but the reader
        // keeps running until close() stops it.
        cv_.wait_for(lk, kEndpointWait, [&] { return endpoint_ || ended_; });
        if (ended_) return std::unexpected(*ended_);
        if (!endpoint_)
            return std::unexpected(McpError::other("the event stream named no endpoint within " +
                                                   std::to_string(kEndpointWait.count() / 1000) + " s"));
    }
    auto answer = request("initialize", initialize_params(), Limits{});
    if (!answer) return std::unexpected(answer.error());
    // A different protocol version is only logged; the handshake carries on with the "initialized"
    // notification.
    if (auto v = answer->is_object() ? answer->find("protocolVersion") : answer->end();
        v != answer->end() && v->is_string() && *v != kProtocolVersion)
        log().info("MCP server answered another protocol version", {{"version", v->get<std::string>()}});
    return post(rpc_notification_text("notifications/initialized", nlohmann::json::object()));
}

std::expected<std::vector<McpToolDef>, McpError> SseSession::list_tools(std::string_view server) {
    log().info("MCP tools/list request", {{"url", url_}, {"transport", "sse"}});
    return list_remote_tools(options_.timeout, server, [this](const nlohmann::json& params, const Limits& limits) {
        return request("tools/list", params, limits);
    });
}

std::expected<RenderedResult, McpError> SseSession::call_tool(std::string_view name, const nlohmann::json& arguments,
                                                              const core::CancellationToken& cancel,
                                                              const ProgressSink& progress) {
    Limits limits;
    limits.progress = progress;
    auto answer = exchange("tools/call", {{"arguments", arguments}, {"name", std::string(name)}}, cancel, limits);
    // Only a failure to get an answer is an McpError here; a JSON-RPC error inside the answer is
    // rendered as text with is_error set.
    if (!answer) return std::unexpected(std::move(answer.error()));
    return render_call_answer(name, *answer);
}

// Cancels first, since the GET has no timeout of its own and the join would otherwise wait for the
// server. The join happens without mu_, which read_stream() needs for its last step, and is
// skipped on the reader thread because a thread cannot join itself. A session that was never
// opened gets its end reason here, so later requests fail at once. Calling it again is harmless.
void SseSession::close() {
    stop_.cancel();
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    std::lock_guard lk(mu_);
    if (!ended_) ended_ = McpError::other("the MCP session is closed");
    cv_.notify_all();
}

}  // namespace orvo::mcp
