// The keychain resource: its actions on a store in memory (the texts, the
// parameter order, the master key's item refused, the password never in a
// result), the masked input the run stores and shows, and the same calls on
// a real Secret Service (gnome-keyring on a private bus).
#include "tools/os/keychain_resource.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/keyring.h"
#include "support/child_failures.h"
#include "support/private_bus.h"
#include "tools/os/os_tool.h"
#include "tools/os/read_tracker.h"
#include "tools/os/shell_tool.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

// The text a caller sees when add lacks a parameter. It is also shown for store, which is treated
// as add before the parameters are checked.
const std::string kAddExample =
    "keychain(action: \"add\", service: \"myapp\", account: \"user@example.com\", password: \"secret\")";

TEST(Keychain, ActionsAndParameterChecks) {
    platform::MemoryKeyring ring;
    // Only this item exists, so the rows below can tell a found item from a missing one. The 7
    // characters reported later are the length of hunter2.
    ring.put("myapp", "me@example.com", "hunter2");
    struct Case {
        json input;
        std::string content;
        bool is_error;
    };
    // Action names are case-sensitive, and input that is not an object counts as having an empty
    // action. An empty or non-text parameter is treated like a missing one. Just one missing
    // parameter is named at a time: delete without service and account complains about service.
    const Case cases[] = {
        {{{"action", "Get"}}, "Unknown action 'Get'. Use: get, find, add, delete", true},
        {json::array(), "Unknown action ''. Use: get, find, add, delete", true},
        {{{"action", "store"}, {"service", "s"}, {"account", "a"}},
         "Missing required parameter 'password' for add action.\nExample: " + kAddExample, true},
        {{{"action", "get"}, {"service", "myapp"}, {"account", ""}},
         "Missing required parameter 'account' for get action.\nExample: keychain(action: \"get\", service: "
         "\"myapp\", account: \"user@example.com\")",
         true},
        {{{"action", "get"}, {"service", "myapp"}, {"account", 7}},
         "Missing required parameter 'account' for get action.\nExample: keychain(action: \"get\", service: "
         "\"myapp\", account: \"user@example.com\")",
         true},
        {{{"action", "find"}, {"service", "myapp"}},
         "Missing required parameter 'label' for find action.\nExample: keychain(action: \"find\", label: \"myapp\")",
         true},
        {{{"action", "delete"}},
         "Missing required parameter 'service' for delete action.\nExample: keychain(action: \"delete\", service: "
         "\"myapp\", account: \"user@example.com\")",
         true},
        // The label stands in for a missing service.
        {{{"action", "get"}, {"label", "myapp"}, {"account", "me@example.com"}},
         "Found the item for service myapp, account me@example.com (7 characters). The secret itself is not shown.",
         false},
        {{{"action", "get"}, {"service", "myapp"}, {"account", "nobody"}},
         "No keyring item for service 'myapp', account 'nobody'.", true},
        {{{"action", "delete"}, {"service", "myapp"}, {"account", "nobody"}},
         "No keyring item for service 'myapp', account 'nobody'.", true},
    };
    for (const auto& c : cases) {
        // The rows share one store. The delete in the last row names an unknown account and so
        // takes nothing away.
        auto r = run_keychain_action(ring, c.input);
        EXPECT_EQ(r.content, c.content) << c.input.dump();
        EXPECT_EQ(r.is_error, c.is_error) << c.input.dump();
    }
}

TEST(Keychain, AddFindGetDelete) {
    platform::MemoryKeyring ring;
    // This item has its own label and a password with two non-ASCII letters. The one stored after
    // it has neither, which gives the searches and the character count below something to tell
    // apart.
    auto r = run_keychain_action(
        ring, {{"action", "add"}, {"service", "mail"}, {"account", "a@b.c"}, {"password", "pässwörd"}, {"label", "Work"}});
    EXPECT_EQ(r.content, "OK");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(ring.stored("mail", "a@b.c"), "pässwörd");
    // store does the same as add. The account differs, so this becomes a second item beside the
    // first, although the service is the same.
    r = run_keychain_action(ring, {{"action", "store"}, {"service", "mail"}, {"account", "x@b.c"}, {"password", "p"}});
    EXPECT_EQ(r.content, "OK");

    r = run_keychain_action(ring, {{"action", "find"}, {"label", "Work"}});
    EXPECT_EQ(r.content, "service: mail, account: a@b.c, label: Work");
    // Without a label of its own an item is labelled by its service.
    r = run_keychain_action(ring, {{"action", "find"}, {"label", "mail"}});
    EXPECT_EQ(r.content, "service: mail, account: x@b.c, label: mail");
    // A search without a match is an error, so the caller does not take the text for an item.
    r = run_keychain_action(ring, {{"action", "find"}, {"label", "none"}});
    EXPECT_EQ(r.content, "No keyring item with label 'none'.");
    EXPECT_TRUE(r.is_error);

    // Characters, not bytes.
    r = run_keychain_action(ring, {{"action", "get"}, {"service", "mail"}, {"account", "a@b.c"}});
    // The password has 8 characters but takes 10 bytes in UTF-8, as ä and ö need two each.
    EXPECT_EQ(r.content,
              "Found the item for service mail, account a@b.c (8 characters). The secret itself is not shown.");
    // Beyond comparing the text, this states the rule itself: whatever the wording becomes, the
    // secret must not be in it.
    EXPECT_EQ(r.content.find("pässwörd"), std::string::npos);

    r = run_keychain_action(ring, {{"action", "delete"}, {"service", "mail"}, {"account", "a@b.c"}});
    EXPECT_EQ(r.content, "OK");
    // The store is asked directly, since an OK alone does not prove that the item is gone.
    EXPECT_EQ(ring.stored("mail", "a@b.c"), std::nullopt);
}

TEST(Keychain, TheMasterKeyItemIsRefused) {
    platform::MemoryKeyring ring;
    // The item is placed straight into the store, as the resource would refuse to create it.
    ring.put("orvo", "master-encryption-key", std::string(64, 'a'));
    const std::string refused =
        "The keyring item of service orvo, account master-encryption-key holds this program's master key: the "
        "keychain resource never reads, changes or deletes it.";
    // One input serves all four actions, so get and delete carry a password they do not need.
    // store is listed beside add because an alias must not get around the refusal.
    for (const char* action : {"get", "add", "store", "delete"}) {
        auto r = run_keychain_action(ring, {{"action", action},
                                            {"service", "orvo"},
                                            {"account", "master-encryption-key"},
                                            {"password", "mine"}});
        EXPECT_EQ(r.content, refused) << action;
        EXPECT_TRUE(r.is_error);
    }
    EXPECT_EQ(ring.stored("orvo", "master-encryption-key"), std::string(64, 'a'));
    // An unchanged value is not enough: writing the same bytes again would pass the check above.
    // The count shows that no write was tried, and the put that prepared the item is not counted.
    EXPECT_EQ(ring.writes(), 0);
    // Nor does a search show it.
    auto r = run_keychain_action(ring, {{"action", "find"}, {"label", "orvo master-encryption-key"}});
    // The search gives the ordinary not-found text instead of the refusal, so it does not reveal
    // that such an item exists.
    EXPECT_EQ(r.content, "No keyring item with label 'orvo master-encryption-key'.");
}

TEST(Keychain, StoreFaultsAreErrorsAndNoStoreIsNotAvailable) {
    platform::MemoryKeyring ring;
    // A store that opens but fails to write gives a plain error with the store's own reason.
    ring.fail_write("collection is locked");
    auto r = run_keychain_action(ring, {{"action", "add"}, {"service", "s"}, {"account", "a"}, {"password", "p"}});
    EXPECT_EQ(r.content, "Secret Service error: collection is locked");
    EXPECT_TRUE(r.is_error);
    // When the store cannot be opened at all, the answer is the platform text with its advice not
    // to retry, since another attempt would meet the same lack.
    ring.fail_open("no D-Bus session bus (the Secret Service is not available)");
    r = run_keychain_action(ring, {{"action", "get"}, {"service", "s"}, {"account", "a"}});
    EXPECT_EQ(r.content,
              "os(resource: \"keychain\") is not available on this platform: no D-Bus session bus (the Secret Service "
              "is not available). Do not retry — tell the user.");
    EXPECT_TRUE(r.is_error);
}

TEST(Keychain, ThePasswordIsMaskedInWhatIsStoredAndShown) {
    const json call = {{"action", "add"}, {"service", "s"}, {"account", "a"}, {"password", "hunter2"}};
    // The function returns a masked copy. The input it was given keeps the real password, as
    // checked below, because the call still has to run with it.
    const json shown = redact_tool_call_input("os", call);
    // The mask has a fixed length: eight stars for the seven characters of hunter2 and also for
    // the number 1234 below, so it tells nothing about the secret's length.
    EXPECT_EQ(shown["password"], "********");
    EXPECT_EQ(shown["service"], "s");
    EXPECT_EQ(call["password"], "hunter2");
    // Input without a password comes back as it was, with no password key added.
    EXPECT_EQ(redact_tool_call_input("os", json{{"action", "exec"}, {"command", "ls"}}),
              (json{{"action", "exec"}, {"command", "ls"}}));
    // A password that is no text is masked all the same.
    EXPECT_EQ(redact_tool_call_input("os", json{{"action", "add"}, {"password", 1234}})["password"], "********");
}

// The dispatcher reaches the store it was given.
TEST(Keychain, ThroughTheOsTool) {
    auto ring = std::make_shared<platform::MemoryKeyring>();
    ReadTracker tracker;
    ShellTool shell;
    const ToolContext ctx = new_tool_context();
    // The desktop shares ownership of the ring, so the test can look into the same store after the
    // call.
    const OsDesktop desktop{ring};
    auto r = execute_os(tracker, shell, ctx,
                        {{"resource", "keychain"}, {"action", "add"}, {"service", "s"}, {"account", "a"},
                         {"password", "p"}},
                        desktop);
    EXPECT_EQ(r.content, "OK");
    EXPECT_EQ(ring->stored("s", "a"), "p");
}

// Runs `argv` and gives its standard output.
// The calls on a real Secret Service. libsecret and GLib keep the first
// session bus of a process, so these run in a child process of their own
// (a death test's re-run of this program), whatever ran before them here.
void real_secret_service_calls() {
    // The private bus must be running before the keyring is made. Otherwise libsecret would bind
    // to whatever session bus the environment names, and the calls could reach the user's own
    // keyring.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.start_secret_service());
    auto ring = platform::secret_service_keyring();
    // The label differs from the service by its capital letter, which lets the later searches tell
    // the old label from the default one.
    auto r = run_keychain_action(
        *ring, {{"action", "add"}, {"service", "forge"}, {"account", "me"}, {"password", "s3cret"}, {"label", "Forge"}});
    ASSERT_EQ(r.content, "OK");
    // Another client of the store finds the item by its attributes.
    EXPECT_EQ(test::command_output("secret-tool lookup service forge account me"), "s3cret");
    // Storing again under another label leaves one item.
    r = run_keychain_action(*ring, {{"action", "add"}, {"service", "forge"}, {"account", "me"}, {"password", "n3w"}});
    ASSERT_EQ(r.content, "OK");
    EXPECT_EQ(test::command_output("secret-tool lookup service forge account me"), "n3w");
    // The second add gave no label, so the item is now labelled by its service, forge.
    r = run_keychain_action(*ring, {{"action", "find"}, {"label", "forge"}});
    EXPECT_EQ(r.content, "service: forge, account: me, label: forge");
    // The old label finds nothing: it was replaced along with the password, and the search does
    // not ignore case.
    r = run_keychain_action(*ring, {{"action", "find"}, {"label", "Forge"}});
    EXPECT_TRUE(r.is_error) << r.content;
    r = run_keychain_action(*ring, {{"action", "get"}, {"service", "forge"}, {"account", "me"}});
    // The 3 characters are those of n3w, so get sees the replaced secret and not the six
    // characters of the first.
    EXPECT_EQ(r.content, "Found the item for service forge, account me (3 characters). The secret itself is not shown.");
    r = run_keychain_action(*ring, {{"action", "delete"}, {"service", "forge"}, {"account", "me"}});
    EXPECT_EQ(r.content, "OK");
    EXPECT_EQ(test::command_output("secret-tool lookup service forge account me"), "");
    // Deleting an item that is already gone is an error, not a silent success.
    r = run_keychain_action(*ring, {{"action", "delete"}, {"service", "forge"}, {"account", "me"}});
    EXPECT_TRUE(r.is_error);
}

TEST(Keychain, OnARealSecretService) {
    // Without these programs the test is skipped with the reason, so a machine that lacks them
    // does not report a failure.
    if (auto why = test::PrivateBus::missing({"gnome-keyring-daemon", "secret-tool"})) GTEST_SKIP() << *why;
    // In this style the child runs the program anew instead of only forking, so it does not
    // inherit a bus connection that GLib opened in an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Assertions that fail in the child are not seen by the parent's test run. The helper's result
    // becomes the exit code, and only 0 passes.
    EXPECT_EXIT(std::exit(test::run_reporting_failures([] { real_secret_service_calls(); })),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::tools::os
