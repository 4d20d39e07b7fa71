#include "server/integrations/oauth_web.h"

#include "core/text.h"
#include "core/utf8.h"
#include "net/http_types.h"

namespace orvo::server {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

constexpr std::string_view kPageHead = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvo</title>
<style>
:root { --accent: )";

constexpr std::string_view kPageStyle = R"(; --bg: #f7fbfc; --card: #ffffff; --ink: #0e1c26; --muted: #5b6b75; --line: #e2ebef; }
@media (prefers-color-scheme: dark) { :root { --bg: #0b1014; --card: #121a20; --ink: #e6eef2; --muted: #8a9aa4; --line: #22303a; } }
body { font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; margin: 0; padding: 24px;
  min-height: 100vh; box-sizing: border-box; display: flex; align-items: center; justify-content: center; color: var(--ink);
  background: radial-gradient(1200px 600px at 50% -10%, color-mix(in srgb, var(--accent) 9%, var(--bg)), var(--bg)); }
.card { width: 100%; max-width: 380px; background: var(--card); border: 1px solid var(--line); border-radius: 20px;
  padding: 40px 32px 32px; text-align: center; box-shadow: 0 10px 30px rgba(0,0,0,.06);
  animation: rise .5s cubic-bezier(.16,1,.3,1); }
@keyframes rise { from { transform: translateY(12px); opacity: 0; } to { transform: none; opacity: 1; } }
.ring { width: 76px; height: 76px; border-radius: 50%; margin: 0 auto 22px; display: flex; align-items: center;
  justify-content: center; background: color-mix(in srgb, var(--accent) 12%, transparent); }
.ring svg { width: 42px; height: 42px; fill: none; stroke: var(--accent); stroke-width: 5; stroke-linecap: round; stroke-linejoin: round; }
.draw { stroke-dasharray: 80; stroke-dashoffset: 80; animation: draw .55s ease .2s forwards; }
@keyframes draw { to { stroke-dashoffset: 0; } }
h1 { font-size: 22px; font-weight: 650; letter-spacing: -.01em; margin: 0 0 8px; }
.msg { font-size: 15px; line-height: 1.5; color: var(--muted); margin: 0; }
.btn { display: inline-block; margin-top: 20px; color: #fff; background: var(--accent); border: 0; padding: 10px 22px;
  border-radius: 10px; font-size: 14px; font-weight: 600; cursor: pointer; }
.btn:hover { opacity: .9; }
.hint { margin-top: 24px; font-size: 13px; color: var(--muted); opacity: .8; }
.wordmark { margin-top: 28px; font-size: 12px; font-weight: 600; letter-spacing: .18em; text-transform: uppercase;
  color: var(--muted); opacity: .7; }
</style>
</head>
<body>
<div class="card">
<div class="ring"><svg viewBox="0 0 52 52">)";

constexpr std::string_view kPageTail = R"(</p>
<button id="done" class="btn" type="button">Return to Orvo</button>
<div id="hint" class="hint">Returning to Orvo…</div>
<div class="wordmark">Orvo</div>
</div>
<script>
(function () {
  var done = false;
  function back() {
    if (done) return;
    done = true;
    try { window.close(); } catch (e) {}
    setTimeout(function () { if (!window.closed) window.location.replace("/"); }, 150);
  }
  document.getElementById("done").addEventListener("click", back);
  setTimeout(back, 2500);
})();
</script>
</body>
</html>
)";

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return false;
    return true;
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out(text);
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    return out;
}

std::string oauth_result_page(bool success, std::string_view title, std::string_view message) {
    std::string page(kPageHead);
    page += success ? "#138a4a" : "#cc2222";
    page += kPageStyle;
    page += success ? R"(<path class="draw" d="M14 27 l8 8 l16 -18" />)" : R"(<path class="draw" d="M18 18 l20 20 M38 18 l-20 20" />)";
    page += "</svg></div>\n<h1>";
    page += html_escape(title);
    page += "</h1>\n<p class=\"msg\">";
    page += html_escape(message);
    page += kPageTail;
    return page;
}

types::Result<std::string> oauth_redirect_uri(std::optional<std::string_view> host_header, std::uint16_t port,
                                              const std::optional<std::string>& bot_id, std::string_view tunnel_host) {
    const std::string local = "http://localhost:" + std::to_string(port) + std::string(kOAuthCallbackPath);
    if (!host_header || !visible_ascii(*host_header)) return local;
    std::string_view host = core::trim_spaces_and_tabs(*host_header);
    if (host.empty()) return local;
    std::string_view name;
    if (host.front() == '[') {
        auto close = host.find(']');
        name = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        name = host.substr(0, host.find(':'));
    }
    const std::string lname = core::ascii_lowercase(name);
    if (lname == "localhost" || lname == "127.0.0.1" || lname == "::1") return local;
    if (!tunnel_host.empty() && lname == core::ascii_lowercase(tunnel_host)) {
        if (!bot_id) return local;
        return "https://" + std::string(tunnel_host) + "/t/" + *bot_id + std::string(kOAuthCallbackPath);
    }
    return std::unexpected(types::CoreError::validation(
        "the request's host is neither this computer nor the configured tunnel host, so no OAuth redirect URI can be "
        "made for it"));
}

std::expected<mcp::OAuthCallbackQuery, std::string> parse_oauth_callback_query(std::string_view raw) {
    mcp::OAuthCallbackQuery q;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t amp = raw.find('&', pos);
        std::string_view part = raw.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? raw.size() + 1 : amp + 1;
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string key = net::percent_decode(part.substr(0, eq), true);
        std::optional<std::string>* slot = key == "code"                ? &q.code
                                           : key == "state"             ? &q.state
                                           : key == "error"             ? &q.error
                                           : key == "error_description" ? &q.error_description
                                                                        : nullptr;
        if (!slot) continue;
        if (*slot) return std::unexpected("Failed to deserialize query string: duplicate field `" + key + "`");
        std::string value = eq == std::string_view::npos ? std::string() : net::percent_decode(part.substr(eq + 1), true);
        if (!core::is_valid_utf8(value))
            return std::unexpected("Failed to deserialize query string: invalid UTF-8 in `" + key + "`");
        *slot = std::move(value);
    }
    return q;
}

}  // namespace orvo::server
