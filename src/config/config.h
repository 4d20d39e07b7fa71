#pragma once
// The process configuration record, built from the built-in template and
// the environment (load_config). Field names are the configuration's keys.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.h"

namespace orvo::config {

using types::CoreError;
using types::Result;

inline constexpr std::uint16_t kDefaultPort = 27895;
inline constexpr std::int64_t kDefaultTokenLifetime = 31536000;

// The template's and the default's AccessSecret: it says the value is
// replaced at run time. It is public, so it must never sign or check a token;
// the secret in force comes from settings.json.
inline constexpr std::string_view kAccessSecretPlaceholder = "placeholder-replaced-at-runtime";

// Cloud endpoints. Hosts under the reserved .invalid domain, so that a build
// nobody configured reaches no one; set the real ones with ORVOAI_API_URL,
// ORVOAI_RAVIK_URL, ORVOAI_COMMS_URL and ORVOAI_TUNNEL_URL.
inline constexpr std::string_view kDefaultOrvoApiUrl = "https://api.orvoai.invalid";
inline constexpr std::string_view kDefaultRavikUrl = "https://ravik.orvoai.invalid";
inline constexpr std::string_view kDefaultCommsUrl = "wss://comms.orvoai.invalid/ws";
inline constexpr std::string_view kDefaultTunnelUrl = "wss://api.orvoai.invalid/tunnel/connect";

// Where the tray's "Help & Documentation" and "Send Feedback" lead. Under
// the reserved .invalid domain, like the cloud endpoints, until ORVO_DOCS_URL
// and ORVO_FEEDBACK_URL name the real ones.
inline constexpr std::string_view kDefaultDocsUrl = "https://docs.orvoai.invalid/";
inline constexpr std::string_view kDefaultFeedbackUrl = "https://orvoai.invalid/feedback";

struct AppConfig {
    std::string BaseURL = "http://localhost:27895";
    std::string Domain = "localhost";
    std::string DocsURL{kDefaultDocsUrl};
    std::string FeedbackURL{kDefaultFeedbackUrl};
    std::string ProductionMode;
    std::string AdminEmail;
    bool operator==(const AppConfig&) const = default;
};

struct AuthConfig {
    std::string AccessSecret{kAccessSecretPlaceholder};
    std::int64_t AccessExpire = kDefaultTokenLifetime;
    std::int64_t RefreshTokenExpire = kDefaultTokenLifetime;
    bool operator==(const AuthConfig&) const = default;
};

struct DatabaseConfig {
    std::string SQLitePath;  // empty in a default-constructed record; see default_value()
    // <data dir>/data/orvo.db as text (invalid UTF-8 replaced), empty when the
    // data directory cannot be resolved.
    static DatabaseConfig default_value();
    bool operator==(const DatabaseConfig&) const = default;
};

struct SecurityConfig {
    std::string CSRFEnabled = "true";
    std::string CSRFSecret;
    std::int64_t CSRFTokenExpiry = 43200;
    std::string CSRFSecureCookie = "true";
    std::string RateLimitEnabled = "true";
    std::uint32_t RateLimitRequests = 100;
    std::uint32_t RateLimitInterval = 60;
    std::uint32_t RateLimitBurst = 20;
    std::uint32_t AuthRateLimitRequests = 5;
    std::uint32_t AuthRateLimitInterval = 60;
    std::string EnableSecurityHeaders = "true";
    std::string ContentSecurityPolicy;
    std::string AllowedOrigins;
    std::string ForceHTTPS;
    std::int64_t MaxRequestBodySize = 10485760;
    std::uint32_t MaxURLLength = 2048;
    bool operator==(const SecurityConfig&) const = default;
};

struct EmailConfig {
    std::string SMTPHost;
    std::uint16_t SMTPPort = 587;
    std::string SMTPUser;
    std::string SMTPPass;
    std::string FromAddress;
    std::string FromName = "orvo";
    std::string ReplyTo;
    std::string BaseURL = "http://localhost:27458";
    bool operator==(const EmailConfig&) const = default;
};

struct OAuthConfig {
    std::string GoogleEnabled;
    std::string GoogleClientID;
    std::string GoogleClientSecret;
    std::string GitHubEnabled;
    std::string GitHubClientID;
    std::string GitHubClientSecret;
    std::string CallbackBaseURL;
    bool operator==(const OAuthConfig&) const = default;
};

struct FeaturesConfig {
    std::string NotificationsEnabled = "true";
    std::string OAuthEnabled;
    bool operator==(const FeaturesConfig&) const = default;
};

struct OrvoAIConfig {
    std::string Enabled = "true";  // read with is_flag_enabled
    std::string ApiURL{kDefaultOrvoApiUrl};
    std::string RavikURL{kDefaultRavikUrl};
    std::string CommsURL{kDefaultCommsUrl};
    std::string TunnelURL{kDefaultTunnelUrl};
    // Whether the cloud may reach this server through the tunnel: read with
    // is_opt_in_enabled, so empty (the default) is off.
    std::string RemoteAccess;
    bool operator==(const OrvoAIConfig&) const = default;
};

struct AppOAuthProviderConfig {
    std::string ClientID;
    std::string ClientSecret;
    std::string TenantID;
    bool operator==(const AppOAuthProviderConfig&) const = default;
};

struct LogConfig {
    std::string Mode = "console";
    std::string Encoding = "plain";
    std::string Level = "info";
    bool Stat = false;
    bool operator==(const LogConfig&) const = default;
};

// The release download server the update checker asks; empty: no checks
// (ORVO_RELEASE_URL, when set, is used instead).
struct UpdatesConfig {
    std::string ReleaseURL;
    bool operator==(const UpdatesConfig&) const = default;
};

// The interface's own settings: the install codes its tour's finale offers
// ("Set me up"); none by default, and the finale is then not shown.
struct InterfaceConfig {
    std::vector<std::string> StarterInstallCodes;
    bool operator==(const InterfaceConfig&) const = default;
};

struct RuntimeConfig {
    std::uint64_t MaxConcurrentRuns = 0;  // 0: chosen automatically by its consumer
    bool operator==(const RuntimeConfig&) const = default;
};

struct Config {
    std::string Name = "orvo";
    std::string Host = "127.0.0.1";
    std::uint16_t Port = kDefaultPort;
    std::uint64_t Timeout = 60000;  // milliseconds
    AppConfig App;
    AuthConfig Auth;
    DatabaseConfig Database;
    SecurityConfig Security;
    EmailConfig Email;
    OAuthConfig OAuth;
    FeaturesConfig Features;
    OrvoAIConfig OrvoAI;
    std::map<std::string, AppOAuthProviderConfig> AppOAuth;
    LogConfig Log;
    RuntimeConfig Runtime;
    UpdatesConfig Updates;
    InterfaceConfig Interface;
    std::optional<std::string> BrowserExtensionId;

    // The record defaults, without the template or any override; the only
    // outside lookup is the data directory for Database.SQLitePath.
    static Config default_value();
    bool operator==(const Config&) const = default;
};

// Same as Config::default_value().
Config default_config();

// Builds the configuration: the built-in template with environment
// references expanded, read strictly, empty values filled in, then the
// environment overrides. Fails with Config "env expansion: ..." or
// "yaml parse: ...".
Result<Config> load_config();

// The steps of load_config after expansion, on a given YAML text (no
// fill-ins and overrides): for tests and tools that read such a text.
Result<Config> parse_config_yaml(std::string_view yaml);

// The built-in template text.
std::string_view config_template();

// The on/off reading of a configuration flag: trimmed, lower-cased; "",
// "1", "yes" and "true" are on.
bool is_flag_enabled(std::string_view value);
// The same reading for a switch that is off unless turned on: "1", "yes"
// and "true" are on; empty is off.
bool is_opt_in_enabled(std::string_view value);

// Whether `secret` may sign access tokens: not blank and not the template's
// placeholder.
bool is_usable_access_secret(std::string_view secret);

}  // namespace orvo::config
