/*
 * Rewrites a request target for the log in one pass over its query, keeping the path, the names
 * before "=" and the separators.
 */
#include "server/http/request_log_text.h"

namespace orvo::server {

std::string loggable_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::string(target);
    std::string out(target.substr(0, q + 1));
    std::string_view query = target.substr(q + 1);
    bool first = true;
    // Empty pieces keep their "&": "/p?a=1&&b" becomes "/p?a=[redacted]&&[redacted]".
    while (true) {
        auto amp = query.find('&');
        auto param = query.substr(0, amp);
        if (!first) out += '&';
        first = false;
        if (auto eq = param.find('='); eq != std::string_view::npos) {
            out += param.substr(0, eq + 1);
            if (eq + 1 < param.size()) out += kRedactedValue;
        } else if (!param.empty()) {
            out += kRedactedValue;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace orvo::server
