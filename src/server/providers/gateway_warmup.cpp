/*
 * Sends one throwaway HEAD request on a blocking task, so the constructor returns without waiting
 * for the network. The task holds its own copies of the address and the cancellation token, and
 * stop reaches the request through that shared token.
 */
#include "server/providers/gateway_warmup.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "net/http_client.h"
#include "net/url.h"

namespace orvo::server {

bool gateway_warmup_wanted(std::string_view url) {
    if (url.empty()) return false;
    auto parts = net::parse_url(url);
    if (!parts) return true;  // sent as configured; the failure is dropped like any other
    std::string host = parts->host;
    // Case and trailing dots are evened out first: "Foo.INVALID." is compared as "foo.invalid" and
    // refused.
    host = core::ascii_lowercase(host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    return !(host == "invalid" || host.ends_with(".invalid"));
}

GatewayWarmup::GatewayWarmup(std::string url) {
    if (!gateway_warmup_wanted(url)) return;
    started_ = true;
    task_ = core::spawn_blocking(
        [url = std::move(url), cancel = stop_] {
            net::HttpRequest req;
            req.method = "HEAD";
            req.url = url;
            req.cancel = cancel;
            // Every outcome is dropped, a client that cannot be made included.
            try {
                (void)net::HttpClient().send(req);
            } catch (...) {
            }
        },
        "model gateway warm-up");
}

GatewayWarmup::~GatewayWarmup() { stop(); }

void GatewayWarmup::stop() {
    stop_.cancel();
    // Cancelling first keeps the join short; the handle is not valid when no task was started.
    if (task_.valid()) task_.join();
}

}  // namespace orvo::server
