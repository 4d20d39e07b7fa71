// The display texts of the package error kinds.
#include <gtest/gtest.h>

#include "qapp/qapp_error.h"

namespace orvo::qapp {
namespace {

// Compares whole texts, prefix included. An empty detail leaves the separator in place, so
// not_found("") ends in a space, while other() adds no prefix at all. The io_error row takes its
// wording from the system's message for the error code.
TEST(QappErrorDisplay, EveryKindHasItsFixedForm) {
    struct Case {
        QappError error;
        std::string display;
    };
    const Case cases[] = {
        {QappError::manifest("m"), "manifest error: m"},
        {QappError::signing("s"), "signing error: s"},
        {QappError::extraction("e"), "extraction error: e"},
        {QappError::sandbox("x"), "sandbox error: x"},
        {QappError::runtime("r"), "runtime error: r"},
        {QappError::not_found(""), "not found: "},
        {QappError::permission_denied("p"), "permission denied: p"},
        {QappError::revoked("@a/b"), "revoked: @a/b"},
        {QappError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
         "IO error: No such file or directory"},
        {QappError::http("timeout"), "HTTP error: timeout"},
        {QappError::json("missing field `a` at line 1 column 2"), "JSON error: missing field `a` at line 1 column 2"},
        {QappError::plugin_not_found("git"), "plugin 'git' not found"},
        {QappError::plugin_platform_unavailable("git", "linux-arm64"),
         "plugin 'git' has no binary for platform 'linux-arm64'"},
        {QappError::plugin_download_failed("d"), "plugin download failed: d"},
        {QappError::plugin_validation("v"), "plugin manifest validation failed: v"},
        {QappError::other("just 'this'"), "just 'this'"},
    };
    // The kind is printed on a mismatch, since the loop gives no other hint of which row failed.
    for (const auto& c : cases) EXPECT_EQ(display_qapp_error(c.error), c.display) << kind_name(c.error.kind);
}

TEST(QappErrorDisplay, DiagnosticNamesTheKindAndFields) {
    // The diagnostic form differs from the display text: it quotes the strings and names the kind.
    // A kind with two values also names its fields, so plugin and platform can't be confused.
    EXPECT_EQ(QappError::signing("bad").diagnostic(), "Signing(\"bad\")");
    EXPECT_EQ(QappError::plugin_platform_unavailable("a", "b").diagnostic(),
              "PluginPlatformUnavailable { plugin: \"a\", platform: \"b\" }");
}

}  // namespace
}  // namespace orvo::qapp
