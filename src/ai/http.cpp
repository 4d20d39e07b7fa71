#include "ai/http.h"

#include "ai/secret_redaction.h"
#include "core/oneshot.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace orvo::ai {

using namespace std::chrono_literals;

std::shared_ptr<net::HttpClient> build_request_client() {
    net::HttpClient::Options o;
    o.connect_timeout = 10s;
    o.timeout = 30s;
    return std::make_shared<net::HttpClient>(o);
}

std::shared_ptr<net::HttpClient> build_streaming_client() {
    net::HttpClient::Options o;
    o.connect_timeout = 10s;
    o.timeout = 0ms;
    o.read_timeout = stream_read_limit;
    return std::make_shared<net::HttpClient>(o);
}

HeaderLookup header_lookup(const net::Headers& headers) {
    return [&headers](std::string_view name) -> std::optional<std::string> {
        auto v = headers.get(name);
        if (!v) return std::nullopt;
        return std::string(*v);
    };
}

std::string body_text(std::string_view body) {
    return core::is_valid_utf8(body) ? std::string(body) : core::to_utf8_lossy(body);
}

namespace {

// The provider's text for a failed transport, marked unreachable when the
// connection was refused or the host name did not resolve.
ProviderError transport_failure(const StreamExchange& ex, const net::HttpError& failure) {
    ProviderError e = ex.transport_error(failure);
    const bool unreachable =
        failure.kind == net::HttpError::Kind::ConnectionRefused || failure.kind == net::HttpError::Kind::NoSuchHost;
    if (unreachable && e.is(ProviderError::Kind::Request)) return ProviderError::unreachable(e.message());
    return e;
}

}  // namespace

ProviderError redacted(const ProviderError& e, const SecretRedactor& secrets) {
    using K = ProviderError::Kind;
    if (secrets.empty()) return e;
    switch (e.kind()) {
        case K::Api: return ProviderError::api(secrets.redact(e.code()), secrets.redact(e.message()), e.retryable());
        case K::Auth: return ProviderError::auth(secrets.redact(e.message()));
        case K::Request:
            return e.unreachable() ? ProviderError::unreachable(secrets.redact(e.message()))
                                   : ProviderError::request(secrets.redact(e.message()));
        case K::Stream: return ProviderError::stream(secrets.redact(e.message()));
        case K::ContextOverflow: return ProviderError::context_overflow(secrets.redact(e.message()));
        case K::RateLimit: return ProviderError::rate_limit(secrets.redact(e.message()), e.retry_after());
    }
    return e;
}

StreamResult run_stream_exchange(StreamExchange ex, ParserFactory make_parser) {
    auto [tx, rx] = make_stream_channel();
    // Whatever comes back may quote what was sent: every error text, and
    // every body line, is cleaned of the request's secrets before anyone
    // (the provider's own logging included) sees it.
    SecretRedactor secrets = request_secrets(ex.request);
    // The reader answers once: nothing when the answer is a 2xx one (its
    // events then follow on the channel), else the error.
    auto [head_tx, head_rx] = core::oneshot<std::optional<ProviderError>>();

    core::spawn(
        [ex = std::move(ex), make_parser = std::move(make_parser), tx = std::move(tx), head_tx = std::move(head_tx),
         secrets = std::move(secrets)]() mutable {
            // Owned by this run, so the channel closes the moment it ends.
            StreamSender sender = std::move(tx);
            auto head = std::move(head_tx);
            bool head_sent = false;
            auto answer = [&](std::optional<ProviderError> e) {
                if (head_sent) return;
                head_sent = true;
                head.send(std::move(e));
            };
            auto parser = make_parser([&sender, &secrets](StreamEvent e) {
                if (e.kind == StreamEventKind::Error && e.error) *e.error = secrets.redact(*e.error);
                return sender.send(std::move(e));
            });
            // Only the body of a 2xx answer reaches the line callback.
            // The rate-limit record travels in the answer's head, so it is
            // the first event of a stream.
            auto on_head = [&](const net::HttpResponse& head) {
                if (!ex.rate_limit) return;
                if (auto info = ex.rate_limit(header_lookup(head.headers))) {
                    sender.send(StreamEvent::rate_limit_event(std::move(*info)));
                }
            };
            auto result = ex.client->stream_lines(
                ex.request,
                [&](std::string_view line) {
                    answer(std::nullopt);
                    if (secrets.finds(line)) return parser->feed_line(secrets.redact(line));
                    return parser->feed_line(line);
                },
                on_head);
            if (!result) {
                net::HttpError failure = result.error();
                failure.message = secrets.redact(failure.message);
                // The client's read limit: named as such, so the caller can
                // tell a silent service from a slow connect.
                if (failure.kind == net::HttpError::Kind::Timeout && failure.read_idle) {
                    failure.message =
                        "timeout: " + read_limit_text(ex.request.read_timeout.value_or(stream_read_limit));
                }
                if (!head_sent) {
                    answer(redacted(transport_failure(ex, failure), secrets));
                } else if (failure.kind == net::HttpError::Kind::Cancelled) {
                    parser->cancelled();
                } else {
                    parser->read_failed(failure.message);
                }
                return;
            }
            if (!result->ok()) {
                answer(redacted(ex.http_error(result->status, secrets.redact(body_text(result->body)),
                                              header_lookup(result->headers)),
                                secrets));
                return;
            }
            answer(std::nullopt);
            parser->end_of_body();
        },
        "provider stream reader");

    auto head = head_rx.recv();
    if (!head) return std::unexpected(ProviderError::request("the stream reader ended without an answer"));
    if (*head) return std::unexpected(std::move(**head));
    return std::move(rx);
}

}  // namespace orvo::ai
