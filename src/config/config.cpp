#include "config/config.h"

#include <charconv>
#include <limits>

#include "config/data_dir.h"
#include "config/env_expand.h"
#include "config/yaml_doc.h"
#include "core/text.h"
#include "core/utf8.h"
#include "types/environment.h"

namespace orvo::config {
namespace {

// Comments may not hold a dollar sign: expansion runs over the whole text.
constexpr std::string_view kTemplate = R"yaml(# Orvo built-in configuration.
# This text is built into the program; no configuration file is read.
# References to environment variables are expanded before it is read,
# then a few variables override single values (see the developer notes).

Name: orvo
Host: 127.0.0.1
Port: 27895
# Milliseconds.
Timeout: 60000

App:
  BaseURL: "${APP_BASE_URL:-http://localhost:27895}"
  Domain: "${APP_DOMAIN:-localhost}"
  # The tray's Help and Feedback entries.
  DocsURL: "${ORVO_DOCS_URL:-https://docs.orvoai.invalid/}"
  FeedbackURL: "${ORVO_FEEDBACK_URL:-https://orvoai.invalid/feedback}"

Log:
  Mode: console
  Encoding: plain
  Level: info
  Stat: false

# Placeholders only: the signing secret and lifetimes in force are those of
# settings.json in the data directory, copied over these at start-up.
Auth:
  AccessSecret: placeholder-replaced-at-runtime
  AccessExpire: 31536000
  RefreshTokenExpire: 31536000

# SQLitePath defaults to data/orvo.db in the data directory.
Database: {}

Runtime:
  # MaxConcurrentRuns caps in-flight LLM calls across all agents.
  # 0 = auto (scales from available memory/load, up to 100).
  # Override at runtime via env var: ORVO_MAX_CONCURRENT_RUNS
  MaxConcurrentRuns: 0

# The release download server (a folder holding version.json); empty turns
# update checks off. The variable ORVO_RELEASE_URL takes its place when set.
Updates:
  ReleaseURL: ""

# Install codes the interface's tour offers at its end ("Set me up"); none
# turns that step off. ORVO_STARTER_INSTALL_CODES (comma-separated) replaces them.
Interface:
  StarterInstallCodes: []

# The OrvoAI cloud link. The endpoints below are placeholders under the
# reserved .invalid domain; a deployment sets the real ones through
# ORVOAI_API_URL, ORVOAI_RAVIK_URL, ORVOAI_COMMS_URL and ORVOAI_TUNNEL_URL.
OrvoAI:
  Enabled: true
  ApiURL: https://api.orvoai.invalid
  RavikURL: https://ravik.orvoai.invalid
  CommsURL: wss://comms.orvoai.invalid/ws
  TunnelURL: wss://api.orvoai.invalid/tunnel/connect
)yaml";

YamlField text(std::string_view key, std::string& out) {
    return {key, [&out](const YamlNode& n) { return read_text(n, out); }};
}
YamlField flag(std::string_view key, bool& out) {
    return {key, [&out](const YamlNode& n) { return read_bool(n, out); }};
}
YamlField u16(std::string_view key, std::uint16_t& out) {
    return {key, [&out](const YamlNode& n) { return read_u16(n, out); }};
}
YamlField u32(std::string_view key, std::uint32_t& out) {
    return {key, [&out](const YamlNode& n) { return read_u32(n, out); }};
}
YamlField u64(std::string_view key, std::uint64_t& out) {
    return {key, [&out](const YamlNode& n) { return read_u64(n, out); }};
}
YamlField i64(std::string_view key, std::int64_t& out) {
    return {key, [&out](const YamlNode& n) { return read_i64(n, out); }};
}

YamlResult read_app(const YamlNode& n, AppConfig& c) {
    c = AppConfig{};
    return read_record(n, "struct AppConfig",
                       {text("BaseURL", c.BaseURL), text("Domain", c.Domain), text("DocsURL", c.DocsURL),
                        text("FeedbackURL", c.FeedbackURL),
                        text("ProductionMode", c.ProductionMode), text("AdminEmail", c.AdminEmail)});
}

YamlResult read_auth(const YamlNode& n, AuthConfig& c) {
    c = AuthConfig{};
    return read_record(n, "struct AuthConfig",
                       {text("AccessSecret", c.AccessSecret), i64("AccessExpire", c.AccessExpire),
                        i64("RefreshTokenExpire", c.RefreshTokenExpire)});
}

YamlResult read_database(const YamlNode& n, DatabaseConfig& c) {
    c = DatabaseConfig::default_value();
    return read_record(n, "struct DatabaseConfig", {text("SQLitePath", c.SQLitePath)});
}

YamlResult read_security(const YamlNode& n, SecurityConfig& c) {
    c = SecurityConfig{};
    return read_record(n, "struct SecurityConfig",
                       {text("CSRFEnabled", c.CSRFEnabled),
                        text("CSRFSecret", c.CSRFSecret),
                        i64("CSRFTokenExpiry", c.CSRFTokenExpiry),
                        text("CSRFSecureCookie", c.CSRFSecureCookie),
                        text("RateLimitEnabled", c.RateLimitEnabled),
                        u32("RateLimitRequests", c.RateLimitRequests),
                        u32("RateLimitInterval", c.RateLimitInterval),
                        u32("RateLimitBurst", c.RateLimitBurst),
                        u32("AuthRateLimitRequests", c.AuthRateLimitRequests),
                        u32("AuthRateLimitInterval", c.AuthRateLimitInterval),
                        text("EnableSecurityHeaders", c.EnableSecurityHeaders),
                        text("ContentSecurityPolicy", c.ContentSecurityPolicy),
                        text("AllowedOrigins", c.AllowedOrigins),
                        text("ForceHTTPS", c.ForceHTTPS),
                        i64("MaxRequestBodySize", c.MaxRequestBodySize),
                        u32("MaxURLLength", c.MaxURLLength)});
}

YamlResult read_email(const YamlNode& n, EmailConfig& c) {
    c = EmailConfig{};
    return read_record(n, "struct EmailConfig",
                       {text("SMTPHost", c.SMTPHost), u16("SMTPPort", c.SMTPPort), text("SMTPUser", c.SMTPUser),
                        text("SMTPPass", c.SMTPPass), text("FromAddress", c.FromAddress),
                        text("FromName", c.FromName), text("ReplyTo", c.ReplyTo), text("BaseURL", c.BaseURL)});
}

YamlResult read_oauth(const YamlNode& n, OAuthConfig& c) {
    c = OAuthConfig{};
    return read_record(n, "struct OAuthConfig",
                       {text("GoogleEnabled", c.GoogleEnabled), text("GoogleClientID", c.GoogleClientID),
                        text("GoogleClientSecret", c.GoogleClientSecret), text("GitHubEnabled", c.GitHubEnabled),
                        text("GitHubClientID", c.GitHubClientID), text("GitHubClientSecret", c.GitHubClientSecret),
                        text("CallbackBaseURL", c.CallbackBaseURL)});
}

YamlResult read_features(const YamlNode& n, FeaturesConfig& c) {
    c = FeaturesConfig{};
    return read_record(n, "struct FeaturesConfig",
                       {text("NotificationsEnabled", c.NotificationsEnabled), text("OAuthEnabled", c.OAuthEnabled)});
}

YamlResult read_orvoai(const YamlNode& n, OrvoAIConfig& c) {
    c = OrvoAIConfig{};
    return read_record(n, "struct OrvoAIConfig",
                       {text("Enabled", c.Enabled), text("ApiURL", c.ApiURL), text("RavikURL", c.RavikURL),
                        text("CommsURL", c.CommsURL), text("TunnelURL", c.TunnelURL),
                        text("RemoteAccess", c.RemoteAccess)});
}

YamlResult read_app_oauth(const YamlNode& n, std::map<std::string, AppOAuthProviderConfig>& out) {
    out.clear();
    return read_record_map(n, [&out](const YamlNode& value, std::string& name) -> YamlResult {
        AppOAuthProviderConfig c;
        auto r = read_record(value, "struct AppOAuthProviderConfig",
                             {text("ClientID", c.ClientID), text("ClientSecret", c.ClientSecret),
                              text("TenantID", c.TenantID)});
        if (!r) return r;
        out[name] = std::move(c);  // a name given twice keeps its later entry
        return {};
    });
}

YamlResult read_log(const YamlNode& n, LogConfig& c) {
    c = LogConfig{};
    return read_record(n, "struct LogConfig",
                       {text("Mode", c.Mode), text("Encoding", c.Encoding), text("Level", c.Level),
                        flag("Stat", c.Stat)});
}

YamlResult read_updates(const YamlNode& n, UpdatesConfig& c) {
    c = UpdatesConfig{};
    return read_record(n, "struct UpdatesConfig", {text("ReleaseURL", c.ReleaseURL)});
}

YamlResult read_interface(const YamlNode& n, InterfaceConfig& c) {
    c = InterfaceConfig{};
    auto codes = [&c](const YamlNode& v) -> YamlResult {
        if (v.kind == YamlNode::Kind::Empty || v.kind == YamlNode::Kind::Null) return {};
        if (v.kind != YamlNode::Kind::Sequence) return invalid_type(v, "a sequence");
        for (const auto& item : v.items) {
            std::string code;
            if (auto r = read_text(item, code); !r) return r;
            c.StarterInstallCodes.push_back(std::move(code));
        }
        return {};
    };
    return read_record(n, "struct InterfaceConfig", {{"StarterInstallCodes", codes}});
}

YamlResult read_runtime(const YamlNode& n, RuntimeConfig& c) {
    c = RuntimeConfig{};
    return read_record(n, "struct RuntimeConfig", {u64("MaxConcurrentRuns", c.MaxConcurrentRuns)});
}

template <typename T, typename F>
YamlField section(std::string_view key, T& out, F read) {
    return {key, [&out, read](const YamlNode& n) { return read(n, out); }};
}

YamlResult read_config(const YamlNode& n, Config& c) {
    c = Config::default_value();
    return read_record(n, "struct Config",
                       {text("Name", c.Name),
                        text("Host", c.Host),
                        u16("Port", c.Port),
                        u64("Timeout", c.Timeout),
                        section("App", c.App, read_app),
                        section("Auth", c.Auth, read_auth),
                        section("Database", c.Database, read_database),
                        section("Security", c.Security, read_security),
                        section("Email", c.Email, read_email),
                        section("OAuth", c.OAuth, read_oauth),
                        section("Features", c.Features, read_features),
                        section("OrvoAI", c.OrvoAI, read_orvoai),
                        section("AppOAuth", c.AppOAuth, read_app_oauth),
                        section("Log", c.Log, read_log),
                        section("Runtime", c.Runtime, read_runtime),
                        section("Updates", c.Updates, read_updates),
                        section("Interface", c.Interface, read_interface),
                        {"BrowserExtensionId",
                         [&c](const YamlNode& v) { return read_optional_text(v, c.BrowserExtensionId); }}});
}

// An optional "+" and one or more ASCII digits, within the type's range.
template <typename T>
std::optional<T> parse_override_number(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
    }
    T value{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string sqlite_default_path() {
    auto dir = resolve_data_dir();
    if (!dir) return {};
    return core::to_utf8_lossy((*dir / "data" / "orvo.db").string());
}

void fill_in(Config& c) {
    if (c.Host.empty()) c.Host = "127.0.0.1";
    if (c.Port == 0) c.Port = kDefaultPort;
    if (c.App.Domain.empty()) c.App.Domain = "localhost";
    if (c.App.DocsURL.empty()) c.App.DocsURL = kDefaultDocsUrl;
    if (c.App.FeedbackURL.empty()) c.App.FeedbackURL = kDefaultFeedbackUrl;
    if (c.App.BaseURL.empty()) c.App.BaseURL = "http://localhost:" + std::to_string(c.Port);
    if (c.Auth.RefreshTokenExpire == 0) c.Auth.RefreshTokenExpire = kDefaultTokenLifetime;
    if (c.Database.SQLitePath.empty()) c.Database.SQLitePath = sqlite_default_path();
}

void apply_overrides(Config& c) {
    if (auto v = types::env_utf8("ORVO_MAX_CONCURRENT_RUNS")) {
        if (auto n = parse_override_number<std::uint64_t>(*v)) c.Runtime.MaxConcurrentRuns = *n;
    }
    if (auto v = types::env_utf8("ORVO_STARTER_INSTALL_CODES")) {
        c.Interface.StarterInstallCodes.clear();
        for (std::string_view rest = *v; !rest.empty();) {
            const auto comma = rest.find(',');
            const std::string_view code = core::trim_unicode(rest.substr(0, comma));
            if (!code.empty()) c.Interface.StarterInstallCodes.emplace_back(code);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    if (auto v = types::env_utf8("ORVOAI_API_URL")) c.OrvoAI.ApiURL = *v;
    if (auto v = types::env_utf8("ORVOAI_RAVIK_URL")) c.OrvoAI.RavikURL = *v;
    if (auto v = types::env_utf8("ORVOAI_COMMS_URL")) c.OrvoAI.CommsURL = *v;
    if (auto v = types::env_utf8("ORVOAI_TUNNEL_URL")) c.OrvoAI.TunnelURL = *v;
    if (auto v = types::env_utf8("ORVOAI_REMOTE_ACCESS")) c.OrvoAI.RemoteAccess = *v;
    if (auto v = types::env_utf8("ORVO_HOST")) c.Host = *v;
    if (auto v = types::env_utf8("ORVO_PORT")) {
        if (auto n = parse_override_number<std::uint16_t>(*v)) c.Port = *n;
    }
    if (auto v = types::env_utf8("ORVO_BROWSER_EXTENSION_ID"); v && !v->empty()) c.BrowserExtensionId = *v;
}

}  // namespace

DatabaseConfig DatabaseConfig::default_value() { return DatabaseConfig{sqlite_default_path()}; }

Config Config::default_value() {
    Config c;
    c.Database = DatabaseConfig::default_value();
    return c;
}

Config default_config() { return Config::default_value(); }

std::string_view config_template() { return kTemplate; }

Result<Config> parse_config_yaml(std::string_view yaml) {
    auto doc = parse_yaml(yaml);
    if (!doc) return std::unexpected(CoreError::config("yaml parse: " + doc.error()));
    Config c;
    if (auto r = read_config(*doc, c); !r) return std::unexpected(CoreError::config("yaml parse: " + r.error()));
    return c;
}

Result<Config> load_config() {
    auto expanded = expand_env(kTemplate);
    if (!expanded) return std::unexpected(CoreError::config("env expansion: " + expanded.error()));
    auto c = parse_config_yaml(*expanded);
    if (!c) return c;
    fill_in(*c);
    apply_overrides(*c);
    return c;
}

bool is_flag_enabled(std::string_view value) {
    // ASCII lower-casing decides exactly as full Unicode lower-casing would:
    // no character outside ASCII lower-cases to a letter of "yes" or "true".
    const std::string v = core::ascii_lowercase(core::trim_unicode(value));
    return v.empty() || v == "1" || v == "yes" || v == "true";
}

bool is_opt_in_enabled(std::string_view value) { return !core::trim_unicode(value).empty() && is_flag_enabled(value); }

bool is_usable_access_secret(std::string_view secret) {
    std::string_view trimmed = core::trim_unicode(secret);
    return !trimmed.empty() && trimmed != kAccessSecretPlaceholder;
}

}  // namespace orvo::config
