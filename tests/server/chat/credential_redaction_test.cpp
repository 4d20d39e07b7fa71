// Masking of secrets typed after credential commands, and the dependency
// auto-install switch read from a migrated SQLite file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/chat/credential_redaction.h"
#include "socket_app_fixture.h"

namespace orvo::server::test {
namespace {

// Checks two separate functions. redact_credential_command returns the message with its argument
// masked, or no value if there is nothing to mask; its tests are plain tables and need no app.
// auto_install_deps_enabled is asked again after each change made to the settings table by SQL, on
// a SocketApp that is used for its store and never served.
struct RedactionCase {
    const char* message;
    std::optional<std::string> expected;
};

TEST(CredentialRedaction, MasksTheArgumentOfCredentialCommandsOnly) {
    // The command keeps its spelling, outer whitespace goes, and everything after the command
    // becomes one mask, so "/ApiKey sk-123 more words" leaves none of its words. Any whitespace
    // may separate the two, Unicode spaces included, and it comes out as a single space. A command
    // without an argument and a longer word such as "/keyboard" give no value. The Kelvin sign
    // literal is split before "ey" because a hex escape would otherwise take in the "e" as another
    // digit.
    const RedactionCase cases[] = {
        {"/key sk-123", "/key [redacted]"},
        {"/KEY sk-123", "/KEY [redacted]"},
        {"/ApiKey sk-123 more words", "/ApiKey [redacted]"},
        {"   /apikey sk-123   ", "/apikey [redacted]"},
        {"/key\tsk-123", "/key [redacted]"},
        {"/key\xC2\xA0sk-123", "/key [redacted]"},                  // U+00A0
        {"/password\xE2\x80\xA8hunter2", "/password [redacted]"},   // U+2028
        {"\xE3\x80\x80/token abc\xE3\x80\x80", "/token [redacted]"},  // U+3000 around the message
        {"/connect https://user:pw@example.com", "/connect [redacted]"},
        // Full lower-casing: the Kelvin sign lower-cases to "k".
        {"/\xE2\x84\xAA" "ey abc", "/\xE2\x84\xAA" "ey [redacted]"},
        {"/key", std::nullopt},
        {"/key   ", std::nullopt},
        {"  /apikey\t\n", std::nullopt},
        {"/keyboard abc", std::nullopt},
        {"/keys abc", std::nullopt},
        {"key abc", std::nullopt},
        {"hello /key abc", std::nullopt},
        {"/help me", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_credential_command(c.message), c.expected) << "message: " << c.message;
    }
}

// Each name is tested by itself, so a command dropped from the list is reported on its own.
TEST(CredentialRedaction, EachOfTheSixteenCommandsIsMasked) {
    for (const char* command : {"/key", "/auth", "/login", "/token", "/oauth", "/secret", "/apikey", "/signup",
                                "/signin", "/api-key", "/api_key", "/connect", "/password", "/register",
                                "/credential", "/credentials"}) {
        EXPECT_EQ(redact_credential_command(std::string(command) + " s3cret"), std::string(command) + " [redacted]");
    }
}

// Only the value 1 turns the switch on: 2 reads as off, and so does a missing row.
TEST(AutoInstallDeps, FollowsTheSettingsRow) {
    SocketApp app;
    ASSERT_TRUE(app.store);
    EXPECT_FALSE(auto_install_deps_enabled(*app.store));
    app.sql("UPDATE settings SET auto_install_deps = 1 WHERE id = 1");
    EXPECT_TRUE(auto_install_deps_enabled(*app.store));
    app.sql("UPDATE settings SET auto_install_deps = 2 WHERE id = 1");
    EXPECT_FALSE(auto_install_deps_enabled(*app.store));
    app.sql("DELETE FROM settings WHERE id = 1");
    EXPECT_FALSE(auto_install_deps_enabled(*app.store));
}

TEST(AutoInstallDeps, AnUnreadableSettingsTableReadsAsOff) {
    SocketApp app;
    ASSERT_TRUE(app.store);
    // Switched on first, so that the "off" below can only come from the failed read and not from
    // the stored value.
    app.sql("UPDATE settings SET auto_install_deps = 1 WHERE id = 1");
    app.sql("DROP TABLE settings");
    EXPECT_FALSE(auto_install_deps_enabled(*app.store));
}

}  // namespace
}  // namespace orvo::server::test
