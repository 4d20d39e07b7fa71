/*
 * These tests pin how configuration is built: the built-in template, with environment overrides
 * substituted into its text, is parsed as YAML into one record. The load_config tests start from a
 * ConfigEnv, which clears the listed override variables and points the data directory at a
 * temporary folder. The section tests bypass the template and pass YAML straight to
 * parse_config_yaml, so they show the reading rules of the parser alone. The last tests cover the
 * helpers that read text flags and judge the access secret.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace cfg = orvo::config;

namespace {

// A clean environment for load_config: no overrides, a known data directory.
struct ConfigEnv {
    // Members are destroyed in reverse order, so env goes first and home is still there while the
    // environment guard is being torn down.
    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    ConfigEnv() {
        // Any of these set in the developer's shell would change the loaded values and break the
        // default checks. A new override variable that the tests rely on being absent belongs in
        // this list.
        for (const char* name : {"APP_BASE_URL", "APP_DOMAIN", "ORVO_MAX_CONCURRENT_RUNS", "ORVOAI_API_URL",
                                 "ORVOAI_RAVIK_URL", "ORVOAI_COMMS_URL", "ORVOAI_TUNNEL_URL", "ORVO_HOST", "ORVO_PORT",
                                 "ORVO_DATA_DIR", "ORVO_DOCS_URL", "ORVO_FEEDBACK_URL", "ORVO_BROWSER_EXTENSION_ID",
                                 "ORVO_STARTER_INSTALL_CODES"}) {
            env.unset(name);
        }
        env.set("ORVO_HOME", home.path().string());
    }
};

}  // namespace

// Literal values are checked as well as the default constants, so a default that changes in both
// the template and the record still fails here and has to be changed on purpose.
TEST(Config, TemplateWithoutOverridesGivesTheDefaults) {
    ConfigEnv e;
    auto c = cfg::load_config();
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(c->Name, "orvo");
    EXPECT_EQ(c->Host, "127.0.0.1");
    EXPECT_EQ(c->Port, 27895);
    EXPECT_EQ(c->Timeout, 60000u);
    EXPECT_EQ(c->App.BaseURL, "http://localhost:27895");
    EXPECT_EQ(c->App.Domain, "localhost");
    EXPECT_EQ(c->App.ProductionMode, "");
    EXPECT_EQ(c->App.AdminEmail, "");
    EXPECT_EQ(c->App.DocsURL, cfg::kDefaultDocsUrl);
    EXPECT_EQ(c->App.FeedbackURL, cfg::kDefaultFeedbackUrl);
    // The .invalid top-level domain is reserved and never resolves, so the built-in address cannot
    // reach a real site.
    EXPECT_TRUE(c->App.DocsURL.find(".invalid/") != std::string::npos);
    EXPECT_EQ(c->Log, cfg::LogConfig{});
    EXPECT_EQ(c->Log.Mode, "console");
    EXPECT_FALSE(c->Log.Stat);
    EXPECT_EQ(c->Auth.AccessSecret, cfg::kAccessSecretPlaceholder);
    EXPECT_EQ(c->Auth.AccessExpire, 31536000);
    EXPECT_EQ(c->Auth.RefreshTokenExpire, 31536000);
    // The database path is not a fixed default: it is built from ORVO_HOME, here the temporary
    // folder, as data/orvo.db beneath it.
    EXPECT_EQ(c->Database.SQLitePath, (e.home.path() / "data" / "orvo.db").string());
    EXPECT_EQ(c->Runtime.MaxConcurrentRuns, 0u);
    EXPECT_EQ(c->Updates.ReleaseURL, "");
    EXPECT_TRUE(c->Interface.StarterInstallCodes.empty());
    EXPECT_EQ(c->OrvoAI, cfg::OrvoAIConfig{});
    EXPECT_EQ(c->Security, cfg::SecurityConfig{});
    EXPECT_EQ(c->Email.SMTPPort, 587);
    EXPECT_EQ(c->Email.FromName, "orvo");
    EXPECT_EQ(c->Security.MaxRequestBodySize, 10485760);
    EXPECT_EQ(c->Security.MaxURLLength, 2048u);
    EXPECT_EQ(c->OAuth, cfg::OAuthConfig{});
    EXPECT_EQ(c->Features, cfg::FeaturesConfig{});
    EXPECT_TRUE(c->AppOAuth.empty());
    EXPECT_FALSE(c->BrowserExtensionId.has_value());
    // The template and the record defaults agree.
    EXPECT_EQ(*c, cfg::default_config());
}

// Variables are expanded in the raw text before YAML is parsed, so a comment gets no protection. A
// reference such as $X in one would be expanded too, and with X unset and no default the whole
// expansion would fail.
TEST(Config, TemplateCommentsHoldNoDollarSign) {
    std::string_view t = cfg::config_template();
    std::size_t pos = 0;
    // Each '#' is taken as the start of a comment running to the end of its line, even if it
    // stands inside a value. When the last line has no newline, end is npos, substr takes the rest
    // of the text, and the next find from npos ends the loop.
    while ((pos = t.find('#', pos)) != std::string_view::npos) {
        std::size_t end = t.find('\n', pos);
        EXPECT_EQ(t.substr(pos, end - pos).find('$'), std::string_view::npos) << t.substr(pos, end - pos);
        pos = end;
    }
}

TEST(Config, CloudEndpointsDefaultToReservedHosts) {
    cfg::OrvoAIConfig o;
    EXPECT_EQ(o.Enabled, "true");
    for (const std::string* url : {&o.ApiURL, &o.RavikURL, &o.CommsURL, &o.TunnelURL}) {
        auto host_end = url->find('/', url->find("://") + 3);
        std::string host = url->substr(url->find("://") + 3, host_end == std::string::npos ? std::string::npos
                                                                                             : host_end - url->find("://") - 3);
        EXPECT_TRUE(host.ends_with(".invalid")) << *url;
    }
    EXPECT_TRUE(o.ApiURL.starts_with("https://"));
    EXPECT_EQ(o.ApiURL.find('/', 8), std::string::npos);
    EXPECT_TRUE(o.RavikURL.starts_with("https://"));
    EXPECT_TRUE(o.CommsURL.starts_with("wss://") && o.CommsURL.ends_with("/ws"));
    EXPECT_EQ(o.TunnelURL, "wss://" + o.ApiURL.substr(8) + "/tunnel/connect");
}

// Each row sets one variable and checks the fields it should change, and in some rows the
// neighbours it must leave alone. Rows with bad input expect the default and a successful load,
// not an error.
TEST(Config, EnvironmentOverrides) {
    struct Case {
        std::string var;
        std::string value;
        std::function<void(const cfg::Config&)> check;
    };
    // An empty value does not mean the same for every variable. The base URL, domain, docs address
    // and numbers go back to their defaults, while the host, API and tunnel addresses really
    // become empty. Numbers allow a leading plus and leading zeros, but spaces, a minus, a
    // fraction or a value out of range give the default: 65536 is one above the largest port, and
    // 18446744073709551616 is one above the largest 64-bit unsigned value.
    const std::vector<Case> cases = {
        {"APP_BASE_URL", "", [](const cfg::Config& c) { EXPECT_EQ(c.App.BaseURL, "http://localhost:27895"); }},
        {"APP_BASE_URL", "https://x.example", [](const cfg::Config& c) { EXPECT_EQ(c.App.BaseURL, "https://x.example"); }},
        {"APP_DOMAIN", "", [](const cfg::Config& c) { EXPECT_EQ(c.App.Domain, "localhost"); }},
        {"APP_DOMAIN", "orvo.local", [](const cfg::Config& c) { EXPECT_EQ(c.App.Domain, "orvo.local"); }},
        // The tray's Help and Feedback addresses.
        {"ORVO_DOCS_URL", "", [](const cfg::Config& c) { EXPECT_EQ(c.App.DocsURL, cfg::kDefaultDocsUrl); }},
        {"ORVO_DOCS_URL", "https://docs.example/help", [](const cfg::Config& c) { EXPECT_EQ(c.App.DocsURL, "https://docs.example/help"); }},
        {"ORVO_FEEDBACK_URL", "https://issues.example/new",
         [](const cfg::Config& c) { EXPECT_EQ(c.App.FeedbackURL, "https://issues.example/new"); }},
        {"ORVO_PORT", "8080", [](const cfg::Config& c) {
             EXPECT_EQ(c.Port, 8080);
             // The base URL does not follow the port. Changing ORVO_PORT alone leaves the old port
             // in the address.
             EXPECT_EQ(c.App.BaseURL, "http://localhost:27895");
         }},
        {"ORVO_PORT", "+8080", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 8080); }},
        {"ORVO_PORT", "0", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 0); }},
        {"ORVO_PORT", "008080", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 8080); }},
        {"ORVO_PORT", "65536", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 27895); }},
        {"ORVO_PORT", "-1", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 27895); }},
        {"ORVO_PORT", "80 80", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 27895); }},
        {"ORVO_PORT", " 8080", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 27895); }},
        {"ORVO_PORT", "", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 27895); }},
        {"ORVO_PORT", "+", [](const cfg::Config& c) { EXPECT_EQ(c.Port, 27895); }},
        {"ORVO_STARTER_INSTALL_CODES", " AGNT-AAAA-1111, ,SKIL-BBBB-2222 ", [](const cfg::Config& c) {
             // The list is split at commas, each piece is trimmed and blank pieces are dropped, so
             // the lone space between the two commas yields no entry.
             EXPECT_EQ(c.Interface.StarterInstallCodes, (std::vector<std::string>{"AGNT-AAAA-1111", "SKIL-BBBB-2222"}));
         }},
        {"ORVO_STARTER_INSTALL_CODES", "", [](const cfg::Config& c) { EXPECT_TRUE(c.Interface.StarterInstallCodes.empty()); }},
        {"ORVO_MAX_CONCURRENT_RUNS", "16", [](const cfg::Config& c) { EXPECT_EQ(c.Runtime.MaxConcurrentRuns, 16u); }},
        {"ORVO_MAX_CONCURRENT_RUNS", "", [](const cfg::Config& c) { EXPECT_EQ(c.Runtime.MaxConcurrentRuns, 0u); }},
        {"ORVO_MAX_CONCURRENT_RUNS", "4.5", [](const cfg::Config& c) { EXPECT_EQ(c.Runtime.MaxConcurrentRuns, 0u); }},
        {"ORVO_MAX_CONCURRENT_RUNS", "18446744073709551615",
         [](const cfg::Config& c) { EXPECT_EQ(c.Runtime.MaxConcurrentRuns, 18446744073709551615u); }},
        {"ORVO_MAX_CONCURRENT_RUNS", "18446744073709551616",
         [](const cfg::Config& c) { EXPECT_EQ(c.Runtime.MaxConcurrentRuns, 0u); }},
        {"ORVO_HOST", "", [](const cfg::Config& c) { EXPECT_EQ(c.Host, ""); }},
        {"ORVO_HOST", "0.0.0.0", [](const cfg::Config& c) { EXPECT_EQ(c.Host, "0.0.0.0"); }},
        {"ORVO_HOST", std::string("\xff"), [](const cfg::Config& c) { EXPECT_EQ(c.Host, "127.0.0.1"); }},
        {"ORVOAI_API_URL", "", [](const cfg::Config& c) {
             EXPECT_EQ(c.OrvoAI.ApiURL, "");
             // The tunnel default is a constant of its own and is not worked out from ApiURL at
             // load time, so emptying or moving the API address leaves the tunnel where it was.
             EXPECT_EQ(c.OrvoAI.TunnelURL, cfg::kDefaultTunnelUrl);
         }},
        {"ORVOAI_RAVIK_URL", "http://127.0.0.1:9/r", [](const cfg::Config& c) {
             EXPECT_EQ(c.OrvoAI.RavikURL, "http://127.0.0.1:9/r");
             EXPECT_EQ(c.OrvoAI.ApiURL, cfg::kDefaultOrvoApiUrl);
             EXPECT_EQ(c.OrvoAI.CommsURL, cfg::kDefaultCommsUrl);
         }},
        {"ORVOAI_COMMS_URL", "ws://127.0.0.1:9/ws", [](const cfg::Config& c) { EXPECT_EQ(c.OrvoAI.CommsURL, "ws://127.0.0.1:9/ws"); }},
        {"ORVOAI_TUNNEL_URL", "", [](const cfg::Config& c) { EXPECT_EQ(c.OrvoAI.TunnelURL, ""); }},
        {"ORVOAI_REMOTE_ACCESS", "yes", [](const cfg::Config& c) { EXPECT_EQ(c.OrvoAI.RemoteAccess, "yes"); }},
        // The user's own browser extension, whose id the native-messaging
        // manifests allow besides the built-in ones.
        {"ORVO_BROWSER_EXTENSION_ID", "abcdefghijklmnopabcdefghijklmnop",
         [](const cfg::Config& c) { EXPECT_EQ(c.BrowserExtensionId, "abcdefghijklmnopabcdefghijklmnop"); }},
        {"ORVO_BROWSER_EXTENSION_ID", "", [](const cfg::Config& c) { EXPECT_FALSE(c.BrowserExtensionId); }},
    };
    for (const auto& c : cases) {
        // A new environment for every row keeps an override from leaking into the next. It has to
        // be built before the set below, since its constructor unsets most of these variables.
        ConfigEnv e;
        e.env.set(c.var, c.value);
        auto r = cfg::load_config();
        ASSERT_TRUE(r.has_value()) << c.var << "=" << c.value << ": " << r.error().to_string();
        // The check runs in a lambda far from this loop, so without the trace a failure would not
        // say which row it came from. The ASSERT above is outside the trace and therefore names
        // the row itself.
        SCOPED_TRACE(c.var + "=" + c.value);
        c.check(*r);
    }
}

// The quote in the value closes the string it is substituted into, the newline starts a new key,
// and the bracket opens a sequence that never ends. Such a value must fail the load as a Config
// error instead of giving a half-filled record.
TEST(Config, ValueThatBreaksTheYamlFailsAsYamlParse) {
    ConfigEnv e;
    e.env.set("APP_DOMAIN", "a\"\nPort: [");
    auto r = cfg::load_config();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), orvo::types::CoreError::Kind::Config);
    EXPECT_TRUE(r.error().to_string().starts_with("config error: yaml parse: ")) << r.error().to_string();
}

// A variable that is set but empty still counts as the chosen root. Joining "data" and "orvo.db"
// to an empty path gives a relative one, which resolves against the working directory.
TEST(Config, EmptyOrvoHomeGivesRelativeDatabasePath) {
    ConfigEnv e;
    e.env.set("ORVO_HOME", "");
    auto r = cfg::load_config();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Database.SQLitePath, "data/orvo.db");
}

TEST(ConfigSections, ReadingRules) {
    // Parsing takes its text directly, but the default database path still comes from ORVO_HOME,
    // so the environment must be fixed here too.
    ConfigEnv e;
    struct Case {
        std::string yaml;
        std::function<void(const cfg::Config&)> check;
    };
    // A section with nothing after its colon, or with {}, takes all its defaults, whereas an
    // explicit ~ or null is refused in the list further down. A section that gives some keys keeps
    // the defaults for the rest.
    const std::vector<Case> ok = {
        {"Security:\n", [](const cfg::Config& c) { EXPECT_EQ(c.Security, cfg::SecurityConfig{}); }},
        {"Security: {}\n", [](const cfg::Config& c) { EXPECT_EQ(c.Security, cfg::SecurityConfig{}); }},
        {"Database:\n", [&e](const cfg::Config& c) {
             EXPECT_EQ(c.Database.SQLitePath, (e.home.path() / "data" / "orvo.db").string());
         }},
        {"OrvoAI:\n  ApiURL: http://127.0.0.1:1\n", [](const cfg::Config& c) {
             EXPECT_EQ(c.OrvoAI.ApiURL, "http://127.0.0.1:1");
             EXPECT_EQ(c.OrvoAI.Enabled, "true");
             EXPECT_EQ(c.OrvoAI.RavikURL, cfg::kDefaultRavikUrl);
         }},
        {"Email:\n  SMTPPort: 0x24B\n", [](const cfg::Config& c) { EXPECT_EQ(c.Email.SMTPPort, 587); }},
        {"Email:\n  SMTPPort: +25\n", [](const cfg::Config& c) { EXPECT_EQ(c.Email.SMTPPort, 25); }},
        {"Security:\n  CSRFTokenExpiry: -5\n  RateLimitBurst: 0o17\n  MaxURLLength: 0b101\n",
         [](const cfg::Config& c) {
             // Integers may be signed where the field is, and may be written in other bases: 0o17
             // is 8 + 7 = 15 and 0b101 is 4 + 1 = 5.
             EXPECT_EQ(c.Security.CSRFTokenExpiry, -5);
             EXPECT_EQ(c.Security.RateLimitBurst, 15u);
             EXPECT_EQ(c.Security.MaxURLLength, 5u);
         }},
        {"Security:\n  Unknown:\n    nested: {a: 1}\n  CSRFEnabled: false\n", [](const cfg::Config& c) {
             // An unknown key is skipped together with everything nested in it, and the known key
             // after it is still read.
             EXPECT_EQ(c.Security.CSRFEnabled, "false");
         }},
        {"Security:\n  CSRFSecret:\n  AllowedOrigins: 0x10\n  ForceHTTPS: ~\n", [](const cfg::Config& c) {
             // Text fields take a plain scalar exactly as written, so nothing gives an empty
             // string, 0x10 is not converted and ~ is a tilde. The optional BrowserExtensionId
             // differs: there ~ means no value.
             EXPECT_EQ(c.Security.CSRFSecret, "");
             EXPECT_EQ(c.Security.AllowedOrigins, "0x10");
             EXPECT_EQ(c.Security.ForceHTTPS, "~");
         }},
        {"Name: 60000\nHost: true\n", [](const cfg::Config& c) {
             EXPECT_EQ(c.Name, "60000");
             EXPECT_EQ(c.Host, "true");
         }},
        {"Log:\n  Stat: TRUE\n", [](const cfg::Config& c) {
             EXPECT_TRUE(c.Log.Stat);
             EXPECT_EQ(c.Log.Mode, "console");
         }},
        {"AppOAuth:\n", [](const cfg::Config& c) { EXPECT_TRUE(c.AppOAuth.empty()); }},
        {"AppOAuth:\n  ms:\n    ClientID: a\n  ms:\n    TenantID: t\n  gh: {ClientID: g}\n", [](const cfg::Config& c) {
             ASSERT_EQ(c.AppOAuth.size(), 2u);
             // For a repeated provider name the later entry replaces the earlier one whole,
             // without merging, so the ClientID from the first "ms" is gone. A repeated field of a
             // section is an error instead.
             EXPECT_EQ(c.AppOAuth.at("ms").ClientID, "");
             EXPECT_EQ(c.AppOAuth.at("ms").TenantID, "t");
             EXPECT_EQ(c.AppOAuth.at("gh").ClientID, "g");
         }},
        {"Updates:\n  ReleaseURL: https://dl.example/releases\n", [](const cfg::Config& c) {
             EXPECT_EQ(c.Updates.ReleaseURL, "https://dl.example/releases");
         }},
        {"Interface:\n  StarterInstallCodes: [AGNT-AAAA-1111, SKIL-BBBB-2222]\n", [](const cfg::Config& c) {
             EXPECT_EQ(c.Interface.StarterInstallCodes, (std::vector<std::string>{"AGNT-AAAA-1111", "SKIL-BBBB-2222"}));
         }},
        {"Interface:\n  StarterInstallCodes:\n", [](const cfg::Config& c) {
             EXPECT_TRUE(c.Interface.StarterInstallCodes.empty());
         }},
        {"BrowserExtensionId: ~\n", [](const cfg::Config& c) { EXPECT_FALSE(c.BrowserExtensionId.has_value()); }},
        {"BrowserExtensionId: abc\n", [](const cfg::Config& c) { EXPECT_EQ(c.BrowserExtensionId, "abc"); }},
        {"base: &b\n  GoogleClientID: g1\nOAuth: *b\n", [](const cfg::Config& c) { EXPECT_EQ(c.OAuth.GoogleClientID, "g1"); }},
    };
    for (const auto& c : ok) {
        auto r = cfg::parse_config_yaml(c.yaml);
        ASSERT_TRUE(r.has_value()) << c.yaml << r.error().to_string();
        SCOPED_TRACE(c.yaml);
        c.check(*r);
    }
    struct Bad {
        std::string yaml;
        // Part of the message the row must produce. An empty string is found in any message, so
        // such a row checks only the common prefix.
        std::string contains;
    };
    // The rows cover wrong shapes, numbers outside the field's type, quoted or missing numbers,
    // repeated fields and a second document. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer can hold.
    const std::vector<Bad> bad = {
        {"Security: ~\n", "expected struct SecurityConfig"},
        {"Security: null\n", "expected struct SecurityConfig"},
        {"Email: \"x\"\n", "expected struct EmailConfig"},
        {"OAuth: [1]\n", "expected struct OAuthConfig"},
        {"Features: 3\n", "expected struct FeaturesConfig"},
        {"OrvoAI: ~\n", "expected struct OrvoAIConfig"},
        {"AppOAuth:\n  ms: ~\n", "expected struct AppOAuthProviderConfig"},
        {"Database: ~\n", "expected struct DatabaseConfig"},
        {"Log: []\n", "expected struct LogConfig"},
        {"Updates: ~\n", "expected struct UpdatesConfig"},
        {"Interface:\n  StarterInstallCodes: AGNT-AAAA-1111\n", "expected a sequence"},
        {"Interface:\n  StarterInstallCodes: [[a]]\n", "expected a string"},
        {"Email:\n  SMTPPort: 70000\n", "expected u16"},
        {"Email:\n  SMTPPort: \"587\"\n", "expected u16"},
        {"Email:\n  SMTPPort:\n", "expected u16"},
        {"Security:\n  RateLimitRequests: -1\n", "expected u32"},
        {"Security:\n  MaxRequestBodySize: 9223372036854775808\n", "expected i64"},
        {"Port: 65536\n", "expected u16"},
        {"Security:\n  CSRFEnabled: a\n  CSRFEnabled: b\n", "duplicate field `CSRFEnabled`"},
        {"Port: 1\nPort: 2\n", "duplicate field `Port`"},
        {"Name: [a]\n", "expected a string"},
        {"Log:\n  Stat: yes\n", "expected a boolean"},
        {"Name: [\n", ""},
        {"Name: a\n---\nName: b\n", "more than one document"},
    };
    for (const auto& b : bad) {
        auto r = cfg::parse_config_yaml(b.yaml);
        ASSERT_FALSE(r.has_value()) << b.yaml;
        EXPECT_TRUE(r.error().to_string().starts_with("config error: yaml parse: ")) << r.error().to_string();
        EXPECT_NE(r.error().to_string().find(b.contains), std::string::npos) << b.yaml << " -> " << r.error().to_string();
    }
}

TEST(Config, FlagReading) {
    // Case and surrounding whitespace are ignored, including Unicode spaces: the last entry is
    // "yes" between an ideographic space and a no-break space. Blank text counts as on, so a flag
    // left empty is enabled.
    for (const char* on : {"true", "  TRUE  ", "True", "Yes", "1", "", " \t\n", "\xe3\x80\x80yes\xc2\xa0"}) {
        EXPECT_TRUE(cfg::is_flag_enabled(on)) << on;
    }
    // Only the accepted words count, so "on", "y" and "enabled" are off. The last entry starts
    // with a zero-width space, which is not whitespace for trimming and so stays part of the word.
    for (const char* off : {"false", "0", "on", "no", "y", "enabled", "tru e", "\xe2\x80\x8byes"}) {
        EXPECT_FALSE(cfg::is_flag_enabled(off)) << off;
    }
}

// Remote access is off unless turned on: empty is off here.
TEST(Config, OptInReading) {
    for (const char* on : {"1", "yes", " YES ", "true", "True"}) EXPECT_TRUE(cfg::is_opt_in_enabled(on)) << on;
    for (const char* off : {"", " \t", "0", "no", "false", "on"}) EXPECT_FALSE(cfg::is_opt_in_enabled(off)) << off;
    // The field's default is the empty string, which is_flag_enabled would read as on. Code that
    // tests remote access has to use is_opt_in_enabled to keep it off by default.
    EXPECT_EQ(cfg::Config::default_value().OrvoAI.RemoteAccess, "");
}

// The placeholder is what a default configuration holds, so a caller must check a secret here
// before using it. Blank text is refused in the same way as the placeholder.
TEST(Config, PlaceholderSecretIsNeverUsable) {
    EXPECT_FALSE(cfg::is_usable_access_secret(cfg::kAccessSecretPlaceholder));
    EXPECT_FALSE(cfg::is_usable_access_secret("  "));
    EXPECT_FALSE(cfg::is_usable_access_secret(""));
    EXPECT_TRUE(cfg::is_usable_access_secret("0123abcd"));
}
