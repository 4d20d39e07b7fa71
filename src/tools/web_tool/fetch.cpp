// The http resource: guarded fetches that follow redirects themselves, the
// gateway extract tier with its cooldown, and sanitize's numbered chunks.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/provider_queries.h"
#include "net/http_client.h"
#include "net/url.h"
#include "tools/web_tool/page_text.h"
#include "tools/web_tool/web_internal.h"

namespace orvo::tools::web {
namespace {

const core::Logger& logger() {
    static const core::Logger log("orvo_tools::web_tool");
    return log;
}

constexpr std::string_view kPrivateRefusal = "Cannot fetch private/internal URLs (SSRF protection)";
constexpr int kMaxRedirects = 5;
constexpr std::uint64_t kExtractCooldownSecs = 300;

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool visible_ascii(std::string_view s, bool allow_tab) {
    for (unsigned char c : s) {
        if (c == '\t' && allow_tab) continue;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string content_type_of(const net::HttpResponse& r) {
    auto v = r.headers.get("content-type");
    if (!v || !visible_ascii(*v, true)) return "";
    return std::string(*v);
}

// The body as text: Latin-1 family charsets are widened, everything else is
// read as UTF-8 with replacement of invalid sequences.
std::string decode_body(const std::string& body, std::string_view content_type) {
    const std::string lower = core::ascii_lowercase(content_type);
    auto pos = lower.find("charset=");
    std::string charset;
    if (pos != std::string::npos) {
        charset = lower.substr(pos + 8);
        auto end = charset.find_first_of("; ");
        charset = charset.substr(0, end);
        std::erase(charset, '"');
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "windows-1252" ||
        charset == "us-ascii" || charset == "ascii") {
        std::string out;
        out.reserve(body.size());
        for (unsigned char c : body) core::append_utf8(out, c);
        return out;
    }
    return core::to_utf8_lossy(body);
}

// Content types whose bodies are not text.
bool is_binary_type(std::string_view content_type) {
    const std::string t = core::ascii_lowercase(content_type);
    for (std::string_view prefix : {"image/", "audio/", "video/", "font/"}) {
        if (t.starts_with(prefix)) return true;
    }
    for (std::string_view kind : {"application/pdf", "application/zip", "application/octet-stream",
                                  "application/gzip", "application/x-gzip", "application/x-tar",
                                  "application/x-7z-compressed", "application/vnd.rar", "application/x-rar",
                                  "application/msword", "application/vnd.openxmlformats", "application/vnd.ms-",
                                  "application/x-msdownload", "application/wasm", "application/epub"}) {
        if (t.starts_with(kind)) return true;
    }
    return false;
}

std::string binary_note(std::string_view content_type, std::size_t size, bool truncated) {
    std::string type = content_type.substr(0, content_type.find(';')).empty()
                           ? std::string("unknown type")
                           : std::string(core::trim_unicode(content_type.substr(0, content_type.find(';'))));
    return "[Binary content (" + type + ", " + std::to_string(size) + (truncated ? "+" : "") +
           " bytes) — not shown as text]";
}

std::string cap_note(std::size_t cap) {
    return "\n\n[Response body cut at " + std::to_string(cap) + " bytes — the rest was not read]";
}

std::string strip_trailing_dots(std::string host) {
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

std::uint64_t offset_of(const nlohmann::json& input, const char* name) {
    auto it = input.find(name);
    if (it == input.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    return 0;
}

std::string member_string(const nlohmann::json& input, const char* name, std::string fallback) {
    auto it = input.find(name);
    if (it != input.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

ToolResult with_status(std::string text, int status) {
    ToolResult r = tool_result_ok(std::move(text));
    r.status_code = static_cast<std::uint16_t>(status);
    return r;
}

std::string record_extract_failure(const WebTool& tool, std::string error) {
    tool.extract_cooldown_until.store(tool.unix_now() + kExtractCooldownSecs, std::memory_order_relaxed);
    logger().warn("ravik extract failed — skipping extract tier for 300s (local sanitize only)", {{"error", error}});
    return error;
}

}  // namespace

std::string status_with_reason(int status) {
    std::string_view reason = net::status_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::expected<CheckedUrl, std::string> validate_fetch_url(const WebTool& tool, std::string_view url) {
    auto parsed = net::parse_url(url);
    if (!parsed) {
        // A URL without a host is told apart from one that does not parse.
        auto colon = url.find("://");
        if (colon != std::string_view::npos && colon + 3 < url.size() + 1) {
            std::string scheme = core::ascii_lowercase(url.substr(0, colon));
            if (scheme != "http" && scheme != "https" && !scheme.empty() &&
                std::all_of(scheme.begin(), scheme.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; })) {
                return std::unexpected("Cannot fetch " + scheme + " URLs — only http and https are supported.");
            }
            if ((scheme == "http" || scheme == "https") && colon + 3 == url.size()) {
                return std::unexpected("Invalid URL " + std::string(url) + ": missing host");
            }
        }
        return std::unexpected("Invalid URL " + std::string(url) + ": " + parsed.error());
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return std::unexpected("Cannot fetch " + parsed->scheme + " URLs — only http and https are supported.");
    }
    if (parsed->host.empty()) return std::unexpected("Invalid URL " + std::string(url) + ": missing host");
    const auto allowed = [&](const std::string& ip) {
        return tool.config().address_allowed ? tool.config().address_allowed(ip) : is_public_address(ip);
    };
    CheckedUrl out;
    out.url = parsed->url;
    out.effective_port = parsed->effective_port;
    if (parsed->host_is_ip) {
        if (!allowed(parsed->host)) return std::unexpected(std::string(kPrivateRefusal));
        out.host = parsed->host;
        return out;
    }
    std::string host = strip_trailing_dots(parsed->host);
    const std::string lower = core::ascii_lowercase(host);
    if (lower == "localhost" || lower.ends_with(".localhost")) return std::unexpected(std::string(kPrivateRefusal));
    std::string error;
    std::vector<std::string> addresses;
    if (tool.config().resolve) {
        addresses = tool.config().resolve(host, out.effective_port, error);
    } else {
        auto r = net::resolve_host_addresses(host, out.effective_port);
        if (r) {
            addresses = std::move(*r);
        } else {
            error = r.error();
        }
    }
    if (!error.empty()) return std::unexpected("Could not resolve host " + host + ": " + error);
    // An empty answer leaves nothing checked to connect to.
    if (addresses.empty()) return std::unexpected("Could not resolve host " + host + ": no addresses");
    for (const auto& a : addresses) {
        if (!allowed(a)) {
            return std::unexpected(std::string(kPrivateRefusal) + " — " + host + " resolves to a private address");
        }
    }
    out.host = host;
    out.addresses = std::move(addresses);
    return out;
}

std::expected<net::HttpResponse, std::string> fetch_with_redirects(const WebTool& tool, const std::string& url,
                                                                   std::string method, net::Headers headers,
                                                                   std::optional<std::string> body) {
    auto checked = validate_fetch_url(tool, url);
    if (!checked) return std::unexpected(checked.error());
    std::string scheme = net::parse_url(checked->url).value_or(net::UrlParts{}).scheme;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        net::HttpRequest req;
        req.method = method;
        req.url = checked->url;
        req.headers = headers;
        if (body) req.body = *body;
        req.follow_redirects = false;
        req.pinned_addresses = checked->addresses;
        req.address_filter = tool.config().address_allowed ? tool.config().address_allowed
                                                           : std::function<bool(std::string_view)>(is_public_address);
        req.max_body_bytes = kPageBodyCap;
        auto r = tool.plain_client().send(req);
        if (!r) {
            if (r.error().kind == net::HttpError::Kind::AddressRefused) {
                return std::unexpected(std::string(kPrivateRefusal));
            }
            return std::unexpected("HTTP request failed for " + checked->url + ": " + r.error().message +
                                   ". Check that the URL is correct and the server is reachable.");
        }
        const int status = r->status;
        if (status < 300 || status > 399) return std::move(*r);
        auto location = r->headers.get("location");
        if (!location || !visible_ascii(*location, true)) return std::move(*r);
        auto next = net::resolve_url_reference(checked->url, *location);
        if (!next) return std::move(*r);
        if (hop == kMaxRedirects) break;
        // The method and body rules of 301, 302 and 303.
        bool to_get = false;
        if (status == 303) {
            if (method != "HEAD" && method != "GET") to_get = true;
            if (method != "HEAD") method = "GET";
        } else if ((status == 301 || status == 302) && method == "POST") {
            method = "GET";
            to_get = true;
        }
        if (to_get) {
            body.reset();
            for (auto name : {"content-type", "content-length", "content-encoding", "transfer-encoding"}) {
                headers.remove(name);
            }
        }
        auto target = validate_fetch_url(tool, *next);
        if (!target) return std::unexpected(target.error());
        std::string next_scheme = net::parse_url(target->url).value_or(net::UrlParts{}).scheme;
        if (core::ascii_lowercase(target->host) != core::ascii_lowercase(checked->host) ||
            target->effective_port != checked->effective_port || (scheme == "https" && next_scheme != "https")) {
            for (auto name : {"authorization", "cookie", "proxy-authorization", "www-authenticate"}) {
                headers.remove(name);
            }
        }
        checked = std::move(target);
        scheme = next_scheme;
    }
    return std::unexpected("Too many redirects for " + url + " (limit 5)");
}

std::pair<std::string, bool> gateway_api_key(const WebTool& tool, const std::string& fallback) {
    if (tool.store()) {
        auto profiles = db::list_usable_auth_profiles(*tool.store(), "orvoai");
        if (profiles) {
            for (const auto& p : *profiles) {
                if (!p.api_key.empty()) return {p.api_key, true};
            }
        }
    }
    return {fallback, false};
}

std::expected<std::string, std::string> gateway_extract(const WebTool& tool, const std::string& url) {
    const std::uint64_t now = tool.unix_now();
    if (now < tool.extract_cooldown_until.load(std::memory_order_relaxed)) {
        logger().debug("ravik extract in failure cooldown — skipping", {{"url", url}});
        return std::unexpected("ravik extract in failure cooldown");
    }
    auto [key, from_profile] = gateway_api_key(tool, tool.config().bot_id);
    (void)from_profile;
    net::HttpRequest req =
        net::HttpRequest::post_json(*tool.config().gateway_base_url + "/v1/extract", nlohmann::json{{"url", url}}.dump());
    req.headers.set("authorization", "Bearer " + key);
    req.headers.set("x-bot-id", tool.config().bot_id);
    req.timeout = tool.config().extract_timeout;
    req.follow_redirects = false;  // the key goes to the gateway only
    req.max_body_bytes = kServiceBodyCap;
    auto r = tool.redirecting_client().send(req);
    if (!r) return std::unexpected(record_extract_failure(tool, "ravik request: " + r.error().message));
    if (!r->ok()) {
        return std::unexpected(
            record_extract_failure(tool, "ravik status " + status_with_reason(r->status) + ": " + r->body));
    }
    nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
    if (answer.is_discarded()) {
        return std::unexpected(record_extract_failure(tool, "ravik decode: invalid JSON in the answer body"));
    }
    std::string content, title;
    if (answer.is_object()) {
        if (auto it = answer.find("content"); it != answer.end() && it->is_string()) content = it->get<std::string>();
        if (auto it = answer.find("title"); it != answer.end() && it->is_string()) title = it->get<std::string>();
    }
    if (content.empty()) return std::string();
    if (!title.empty()) return "# " + title + "\n\n" + content;
    return content;
}

ToolResult http_fetch(const WebTool& tool, const nlohmann::json& input, const std::string& url) {
    const std::string method = ascii_upper(member_string(input, "method", "GET"));
    static constexpr std::string_view kMethods[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE"};
    if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) {
        return tool_result_error("Unsupported HTTP method: " + method);
    }
    net::Headers headers;
    if (auto it = input.find("headers"); it != input.end() && it->is_object()) {
        for (const auto& [name, value] : it->items()) {  // nlohmann objects iterate in key order
            if (!value.is_string()) continue;
            const auto& v = value.get_ref<const std::string&>();
            if (!valid_header_name(name) || !valid_header_value(v)) continue;
            headers.set(name, v);
        }
    }
    std::optional<std::string> body;
    if (auto it = input.find("body"); it != input.end() && it->is_string()) body = it->get<std::string>();
    auto response = fetch_with_redirects(tool, url, method, std::move(headers), std::move(body));
    if (!response) return tool_result_error(response.error());
    const std::string content_type = content_type_of(*response);
    std::string content;
    if (is_binary_type(content_type)) {
        content = binary_note(content_type, response->body.size(), response->body_truncated);
    } else {
        const std::string text = decode_body(response->body, content_type);
        if (content_type.find("html") != std::string::npos) {
            std::optional<std::string> extracted;
            if (tool.has_gateway() && method == "GET") {
                auto g = gateway_extract(tool, url);
                if (!g) {
                    logger().debug("ravik extract failed, using local extraction", {{"url", url}, {"error", g.error()}});
                } else if (core::trim_unicode(*g).empty()) {
                    logger().debug("ravik extract returned empty content, using local extraction", {{"url", url}});
                } else {
                    extracted = std::move(*g);
                }
            }
            if (!extracted) extracted = html_to_text(text);
            content = spill_long_output(*extracted, url, tool.config().spill_folder);
        } else if (text.size() <= 50000) {
            content = text;
        } else {
            const std::size_t off = static_cast<std::size_t>(std::min<std::uint64_t>(offset_of(input, "offset"), text.size()));
            const std::size_t start = core::floor_char_boundary(text, off);
            const std::size_t end = start + 20000 >= text.size() ? text.size() : core::floor_char_boundary(text, start + 20000);
            content = "[Showing bytes " + std::to_string(start) + "-" + std::to_string(end) + " of " +
                      std::to_string(text.size()) + "]\n" + text.substr(start, end - start);
        }
        if (response->body_truncated) content += cap_note(kPageBodyCap);
    }
    return with_status("HTTP " + method + " " + url + " — Status: " + std::to_string(response->status) + "\n\n" + content,
                       response->status);
}

ToolResult http_sanitize(const WebTool& tool, const nlohmann::json& input, const std::string& url) {
    std::uint64_t chunk_size = 0;
    if (auto it = input.find("chunk_size"); it != input.end() && (it->is_number_unsigned() || it->is_number_integer())) {
        auto v = it->get<std::int64_t>();
        chunk_size = v > 0 ? static_cast<std::uint64_t>(v) : 0;
    }
    if (chunk_size == 0) chunk_size = 4000;
    // The URL passes the address checks before the gateway ever sees it.
    if (auto checked = validate_fetch_url(tool, url); !checked) return tool_result_error(checked.error());
    std::optional<std::string> page;
    int status = 200;
    if (tool.has_gateway()) {
        auto g = gateway_extract(tool, url);
        if (!g) {
            logger().debug("ravik extract failed, using local extraction", {{"url", url}, {"error", g.error()}});
        } else if (core::trim_unicode(*g).empty()) {
            logger().debug("ravik extract returned empty content, using local extraction", {{"url", url}});
        } else {
            page = std::move(*g);
        }
    }
    if (!page) {
        auto response = fetch_with_redirects(tool, url, "GET", net::Headers{}, std::nullopt);
        if (!response) return tool_result_error(response.error());
        status = response->status;
        const std::string content_type = content_type_of(*response);
        if (is_binary_type(content_type)) {
            return with_status("HTTP " + url + " — Status: " + std::to_string(status) + "\n\n" +
                                   binary_note(content_type, response->body.size(), response->body_truncated),
                               status);
        }
        page = html_to_text(decode_body(response->body, content_type));
        if (response->body_truncated) page->append(cap_note(kPageBodyCap));
    }
    auto chunks = chunk_lines(*page, chunk_size);
    if (chunks.empty()) {
        return with_status("HTTP " + url + " — Status: " + std::to_string(status) + "\n\n(no visible text)", status);
    }
    const std::size_t index = static_cast<std::size_t>(std::min<std::uint64_t>(offset_of(input, "offset"), chunks.size() - 1));
    return with_status("HTTP " + url + " — Status: " + std::to_string(status) + "\nChunk " + std::to_string(index + 1) +
                           "/" + std::to_string(chunks.size()) + " (" + std::to_string(chunk_size) + " chars each)\n\n" +
                           chunks[index],
                       status);
}

}  // namespace orvo::tools::web
