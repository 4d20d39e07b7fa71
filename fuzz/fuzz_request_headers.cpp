// Feeds arbitrary bytes to the readers of request header values and
// targets: the Origin rule, Accept-Encoding and the log form of a target.
// Each must hold its promise for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/http/accept_encoding.h"
#include "server/http/origin_policy.h"
#include "server/http/request_log_text.h"

namespace server = orvo::server;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    // A trusted Origin is one of the forms the rule names.
    for (const server::OriginPolicy& policy :
         {server::OriginPolicy{}, server::OriginPolicy{.port = 80, .dev_origins = true, .app_domain = "orvo.test"}}) {
        if (server::is_trusted_origin(policy, in)) {
            check(in.starts_with("http://localhost") || in.starts_with("http://127.0.0.1") ||
                  in.starts_with("http://orvo.test") || in.starts_with("https://orvo.test"));
            check(in.find_first_of(" \t\r\n") == std::string_view::npos);
        }
        // An app's page reaches no more than its own app routes: the first
        // line is the origin, the rest the path.
        auto nl = in.find('\n');
        auto origin = in.substr(0, nl);
        auto path = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
        // A sandboxed page ("null") reaches the app script and app routes of
        // any app, never a route above them.
        if (server::origin_may_reach(policy, origin, path) && !server::is_trusted_origin(policy, origin) &&
            path != server::kAppScriptPath) {
            if (origin == "null") {
                check(path.starts_with("/apps/") || path.starts_with("/api/v1/apps/"));
            } else {
                auto app = server::app_page_id(origin);
                check(app.has_value());
                check(path.starts_with("/apps/" + std::string(*app) + "/") ||
                      path.starts_with("/api/v1/apps/" + std::string(*app) + "/") ||
                      path == "/ws/app/" + std::string(*app));
            }
            check(path.find("/../") == std::string_view::npos && !path.ends_with("/.."));
            check(path.find("/./") == std::string_view::npos && !path.ends_with("/."));
        }
    }

    // Another member that is not gzip changes nothing.
    bool gzip = server::accepts_gzip(in);
    if (in.find(',') == std::string_view::npos) check(server::accepts_gzip(std::string(in) + ", identity") == gzip);
    server::compressible_type(in);

    // The path stays; no query value survives.
    auto logged = server::loggable_target(in);
    auto q = in.find('?');
    check(logged.substr(0, q == std::string_view::npos ? logged.size() : q + 1) ==
          in.substr(0, q == std::string_view::npos ? in.size() : q + 1));
    if (q != std::string_view::npos) {
        std::string_view rest = std::string_view(logged).substr(q + 1);
        for (auto eq = rest.find('='); eq != std::string_view::npos; eq = rest.find('=', eq + 1)) {
            auto after = rest.substr(eq + 1);
            check(after.empty() || after.starts_with('&') || after.starts_with(server::kRedactedValue));
        }
    }
    return 0;
}
