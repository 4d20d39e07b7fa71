/*
 * Pins the texts, numbers and payloads that CoreError gives for its kinds. The factories build the
 * errors, and the tests read them back through to_string, what, debug_string, kind and the payload
 * getters. The display text is meant for reading, while the debug text names the kind and quotes
 * its payload.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "types/error.h"

using orvo::types::CoreError;
using orvo::types::IoError;

TEST(CoreError, DisplayTextOfEveryVariant) {
    struct Case {
        CoreError err;
        std::string text;
    };
    // An empty text is kept and not replaced: validation still shows its prefix with the trailing
    // space, while internal has no prefix and so shows nothing at all.
    const std::vector<Case> cases = {
        {CoreError::user_not_found(), "user not found"},
        {CoreError::invalid_credentials(), "invalid credentials"},
        {CoreError::email_exists(), "email already exists"},
        {CoreError::invalid_token(), "invalid or expired token"},
        {CoreError::unauthorized(), "unauthorized"},
        {CoreError::database("disk full"), "database error: disk full"},
        {CoreError::not_found(), "not found"},
        {CoreError::migration("bad file"), "migration error: bad file"},
        {CoreError::config("yaml parse: x"), "config error: yaml parse: x"},
        {CoreError::data_dir("cannot determine data directory"), "data directory error: cannot determine data directory"},
        {CoreError::port_in_use(27895, "another program is listening on 127.0.0.1:27895"),
         "port 27895 cannot be used: another program is listening on 127.0.0.1:27895"},
        {CoreError::server("bind"), "server error: bind"},
        {CoreError::context_overflow(), "context overflow"},
        {CoreError::rate_limit(), "rate limit exceeded"},
        {CoreError::validation(""), "validation error: "},
        {CoreError::internal(""), ""},
        {CoreError::internal("just this"), "just this"},
    };
    for (const auto& c : cases) {
        // Both ways of reading an error are held to one wording.
        EXPECT_EQ(c.err.to_string(), c.text);
        EXPECT_STREQ(c.err.what(), c.text.c_str());
    }
}

TEST(CoreError, KindsAreDeclaredInTheirFixedOrder) {
    using K = CoreError::Kind;
    // Three fixed points guard the order: a kind inserted before PortInUse moves it off 10, and
    // one inserted between it and Internal moves that off 16.
    EXPECT_EQ(static_cast<int>(K::UserNotFound), 0);
    EXPECT_EQ(static_cast<int>(K::PortInUse), 10);
    EXPECT_EQ(static_cast<int>(K::Internal), 16);
    EXPECT_EQ(orvo::types::kind_name(K::ContextOverflow), "ContextOverflow");
}

TEST(CoreError, IoErrorShowsTheSystemTextAndNumber) {
    CoreError e = CoreError::io_errno(ENOENT);
    // The description is taken from strerror, so the test does not depend on the wording of the C
    // library; the number is ENOENT, which is 2 on Linux.
    EXPECT_EQ(e.to_string(), std::string("io error: ") + std::strerror(ENOENT) + " (os error 2)");
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    EXPECT_EQ(e.io_error().raw_os_error, 2);
    // From an error code of the generic category the number is kept too.
    EXPECT_EQ(CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)).to_string(), e.to_string());
    // An error without an OS number shows its description alone.
    EXPECT_EQ(CoreError::io(IoError::other("stream closed")).to_string(), "io error: stream closed");
}

TEST(CoreError, DebugTextNamesTheVariantAndQuotesItsText) {
    EXPECT_EQ(CoreError::database("disk full").debug_string(), "Database(\"disk full\")");
    EXPECT_EQ(CoreError::context_overflow().debug_string(), "ContextOverflow");
    // The debug form shows the port alone and leaves out the detail, which the display text does
    // include.
    EXPECT_EQ(CoreError::port_in_use(8080, "held").debug_string(), "PortInUse(8080)");
    // Quotes and line breaks inside the text come out as backslash escapes, so the plain debug
    // form stays on one line.
    EXPECT_EQ(CoreError::internal("a \"q\"\n").debug_string(), "Internal(\"a \\\"q\\\"\\n\")");
    EXPECT_EQ(CoreError::database("x").debug_string_pretty(), "Database(\n    \"x\",\n)");
    EXPECT_EQ(CoreError::io_errno(ENOENT).debug_string(),
              std::string("Io(Os { code: 2, description: \"") + std::strerror(ENOENT) + "\" })");
}

TEST(CoreError, CarriesItsPayload) {
    EXPECT_EQ(CoreError::port_in_use(27895, "held").port(), 27895);
    EXPECT_EQ(CoreError::validation("bad").message(), "bad");
    EXPECT_TRUE(CoreError::not_found().is(CoreError::Kind::NotFound));
    EXPECT_EQ(CoreError::database("a"), CoreError::database("a"));
    // Equal text is not enough for equality: the kind must match too.
    EXPECT_FALSE(CoreError::database("a") == CoreError::migration("a"));
}
