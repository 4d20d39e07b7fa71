/*
 * Renders a configuration record as a single string of nested "Name: value" groups. debug_string
 * goes through the record section by section and appends to one stream, and its choice of helper
 * for a string field decides what a reader sees: text prints the value in quotes, secret prints
 * only whether it is set. The record is neither changed nor checked on the way.
 */
#include "config/config_debug.h"

#include <sstream>

namespace orvo::config {
namespace {

// Keeps unset and set apart without giving away content or length: an empty value prints as two
// quotes, anything else as the same marker. A default record's AccessSecret holds the placeholder
// text, which is not empty, so it prints as <redacted> too.
std::string secret(const std::string& value) { return value.empty() ? "\"\"" : "<redacted>"; }
std::string text(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

// The fields are written out by hand, so a new one shows up only after it is added here. One that
// holds a credential must go through secret, because text prints its value in full.
std::string debug_string(const Config& c) {
    std::ostringstream o;
    o << "Config { Name: " << text(c.Name) << ", Host: " << text(c.Host) << ", Port: " << c.Port
      << ", Timeout: " << c.Timeout;
    o << ", App: { BaseURL: " << text(c.App.BaseURL) << ", Domain: " << text(c.App.Domain)
      << ", ProductionMode: " << text(c.App.ProductionMode) << ", AdminEmail: " << text(c.App.AdminEmail) << " }";
    o << ", Auth: { AccessSecret: " << secret(c.Auth.AccessSecret) << ", AccessExpire: " << c.Auth.AccessExpire
      << ", RefreshTokenExpire: " << c.Auth.RefreshTokenExpire << " }";
    o << ", Database: { SQLitePath: " << text(c.Database.SQLitePath) << " }";
    const SecurityConfig& s = c.Security;
    o << ", Security: { CSRFEnabled: " << text(s.CSRFEnabled) << ", CSRFSecret: " << secret(s.CSRFSecret)
      << ", CSRFTokenExpiry: " << s.CSRFTokenExpiry << ", CSRFSecureCookie: " << text(s.CSRFSecureCookie)
      << ", RateLimitEnabled: " << text(s.RateLimitEnabled) << ", RateLimitRequests: " << s.RateLimitRequests
      << ", RateLimitInterval: " << s.RateLimitInterval << ", RateLimitBurst: " << s.RateLimitBurst
      << ", AuthRateLimitRequests: " << s.AuthRateLimitRequests
      << ", AuthRateLimitInterval: " << s.AuthRateLimitInterval
      << ", EnableSecurityHeaders: " << text(s.EnableSecurityHeaders)
      << ", ContentSecurityPolicy: " << text(s.ContentSecurityPolicy)
      << ", AllowedOrigins: " << text(s.AllowedOrigins) << ", ForceHTTPS: " << text(s.ForceHTTPS)
      << ", MaxRequestBodySize: " << s.MaxRequestBodySize << ", MaxURLLength: " << s.MaxURLLength << " }";
    const EmailConfig& e = c.Email;
    o << ", Email: { SMTPHost: " << text(e.SMTPHost) << ", SMTPPort: " << e.SMTPPort
      << ", SMTPUser: " << text(e.SMTPUser) << ", SMTPPass: " << secret(e.SMTPPass)
      << ", FromAddress: " << text(e.FromAddress) << ", FromName: " << text(e.FromName)
      << ", ReplyTo: " << text(e.ReplyTo) << ", BaseURL: " << text(e.BaseURL) << " }";
    const OAuthConfig& a = c.OAuth;
    o << ", OAuth: { GoogleEnabled: " << text(a.GoogleEnabled) << ", GoogleClientID: " << text(a.GoogleClientID)
      << ", GoogleClientSecret: " << secret(a.GoogleClientSecret) << ", GitHubEnabled: " << text(a.GitHubEnabled)
      << ", GitHubClientID: " << text(a.GitHubClientID) << ", GitHubClientSecret: " << secret(a.GitHubClientSecret)
      << ", CallbackBaseURL: " << text(a.CallbackBaseURL) << " }";
    o << ", Features: { NotificationsEnabled: " << text(c.Features.NotificationsEnabled)
      << ", OAuthEnabled: " << text(c.Features.OAuthEnabled) << " }";
    o << ", OrvoAI: { Enabled: " << text(c.OrvoAI.Enabled) << ", ApiURL: " << text(c.OrvoAI.ApiURL)
      << ", RavikURL: " << text(c.OrvoAI.RavikURL) << ", CommsURL: " << text(c.OrvoAI.CommsURL)
      << ", TunnelURL: " << text(c.OrvoAI.TunnelURL) << ", RemoteAccess: " << text(c.OrvoAI.RemoteAccess) << " }";
    o << ", AppOAuth: {";
    // Puts a space before the first provider and a comma before later ones, so no separator
    // trails: none gives "{ }", two give "{ a: {...}, b: {...} }". The map iterates in key order,
    // so the output does not depend on insertion order.
    bool first = true;
    for (const auto& [name, p] : c.AppOAuth) {
        o << (first ? " " : ", ") << name << ": { ClientID: " << text(p.ClientID)
          << ", ClientSecret: " << secret(p.ClientSecret) << ", TenantID: " << text(p.TenantID) << " }";
        first = false;
    }
    o << " }, Log: { Mode: " << text(c.Log.Mode) << ", Encoding: " << text(c.Log.Encoding)
      << ", Level: " << text(c.Log.Level) << ", Stat: " << (c.Log.Stat ? "true" : "false") << " }";
    o << ", Runtime: { MaxConcurrentRuns: " << c.Runtime.MaxConcurrentRuns << " }";
    o << ", Updates: { ReleaseURL: " << text(c.Updates.ReleaseURL) << " }";
    // An absent id prints as None without quotes, a present but empty one as two quotes, so the
    // two states stay distinct.
    o << ", BrowserExtensionId: " << (c.BrowserExtensionId ? text(*c.BrowserExtensionId) : "None") << " }";
    return o.str();
}

}  // namespace orvo::config
