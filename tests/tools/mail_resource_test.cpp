// The mail resource through the os tool, on accounts at the loopback IMAP
// and SMTP fakes: the actions' texts, the message counts, the body cut, the
// untrusted framing, the sender and recipients of a sent message, and that
// no password shows up in an answer.
#include "tools/os/mail_resource.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_failures.h"
#include "support/env_guard.h"
#include "support/fake_mail_servers.h"
#include "support/private_bus.h"
#include "tools/os/os_tool.h"
#include "tools/os/read_tracker.h"
#include "tools/os/shell_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;
using test::FakeImapServer;
using test::FakeMail;
using test::FakeSmtpServer;

constexpr const char* kPassword = "imap-pass-7Q";

struct MailFixture : ::testing::Test {
    FakeImapServer imap{"jane", kPassword};
    FakeImapServer other_imap{"bob", "other-pass"};
    FakeSmtpServer smtp{"jane", "smtp-pass-9Z"};

    MailAccount work() const {
        MailAccount a;
        a.name = "Work";
        a.address = "jane@work.example";
        a.imap = {"127.0.0.1", imap.port(), false};
        a.imap_user = "jane";
        a.imap_password = [] { return std::expected<std::string, OsError>(kPassword); };
        a.smtp = {"127.0.0.1", smtp.port(), false};
        a.smtp_user = "jane";
        a.smtp_password = [] { return std::expected<std::string, OsError>("smtp-pass-9Z"); };
        return a;
    }
    MailAccount home() const {
        MailAccount a;
        a.name = "Home";
        a.address = "bob@home.example";
        a.imap = {"127.0.0.1", other_imap.port(), false};
        a.imap_user = "bob";
        a.imap_password = [] { return std::expected<std::string, OsError>("other-pass"); };
        return a;
    }

    ToolResult call(json input, std::vector<MailAccount> accounts) {
        ReadTracker tracker;
        ShellTool shell;
        const ToolContext ctx = new_tool_context();
        OsDesktop desktop;
        desktop.mail_accounts = [accounts] { return std::expected<std::vector<MailAccount>, OsError>(accounts); };
        input["resource"] = "mail";
        return execute_os(tracker, shell, ctx, std::move(input), desktop);
    }
    ToolResult call(json input) { return call(std::move(input), {work(), home()}); }
};

TEST_F(MailFixture, AccountsAndUnread) {
    imap.add("INBOX", {"a@x.example", "one", "d1", "b", false});
    imap.add("INBOX", {"b@x.example", "two", "d2", "b", true});
    other_imap.add_mailbox("INBOX");
    auto accounts = call({{"action", "accounts"}});
    EXPECT_FALSE(accounts.is_error);
    EXPECT_EQ(accounts.content, "Work = jane@work.example\nHome = bob@home.example");
    auto unread = call({{"action", "unread"}});
    EXPECT_FALSE(unread.is_error);
    EXPECT_EQ(unread.content,
              "Work (jane@work.example): 1 unread\nHome (bob@home.example): 0 unread\nTotal: 1 unread");
    // An account that fails is left out of the count.
    auto broken = home();
    broken.imap_password = [] { return std::expected<std::string, OsError>("wrong"); };
    EXPECT_EQ(call({{"action", "unread"}}, {work(), broken}).content,
              "Work (jane@work.example): 1 unread\nTotal: 1 unread");
    EXPECT_EQ(call({{"action", "accounts"}}, {}).content, "OK");
}

TEST_F(MailFixture, ReadCountsNewestFirstAndCutsBodies) {
    for (int i = 1; i <= 25; ++i)
        imap.add("INBOX", {"s" + std::to_string(i) + "@x.example", "subject " + std::to_string(i), "day",
                           std::string(250, 'a' + i % 26), false});
    const auto messages = [](const ToolResult& r) {
        std::size_t n = 0;
        for (std::size_t p = r.content.find("\n---\n"); p != std::string::npos; p = r.content.find("\n---\n", p + 1))
            ++n;
        return n;
    };
    struct Case {
        json limit;
        std::size_t want;
    };
    for (const auto& c : {Case{nullptr, 10}, Case{0, 1}, Case{-4, 1}, Case{500, 20}, Case{3, 3}}) {
        json in = {{"action", "read"}, {"account", "Work"}};
        if (!c.limit.is_null()) in["limit"] = c.limit;
        auto r = call(in);
        ASSERT_FALSE(r.is_error) << r.content;
        EXPECT_EQ(messages(r), c.want) << in.dump();
    }
    auto r = call({{"action", "read"}, {"account", "jane@work"}, {"limit", 1}});
    EXPECT_EQ(r.content, std::string(kUntrustedMailLine) + "\nAccount: Work\nFrom: s25@x.example\nSubject: subject 25\n"
                                                           "Date: day\n" +
                             std::string(200, 'a' + 25 % 26) + "\n---\n");
    EXPECT_FALSE(imap.mailbox("INBOX")[24].seen);  // reading leaves the flags alone
    for (const auto& d : {call({{"action", "read"}}), call({{"action", "unread"}}), r})
        EXPECT_EQ(d.content.find(kPassword), std::string::npos);
}

TEST_F(MailFixture, ReadFailures) {
    imap.add("INBOX", {"a@x.example", "one", "d", "b", false});
    auto none = call({{"action", "read"}, {"account", "nobody"}});
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.content, "No matching account/mailbox. Use action 'accounts' to list accounts.");
    auto missing = call({{"action", "read"}, {"account", "Work"}, {"mailbox", "Archive \"2020\""}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_EQ(missing.content,
              "Accounts matched but mailbox Archive \"2020\" could not be opened — Work: IMAP server refused: Mailbox "
              "doesn't exist: Archive \"2020\"; ");
    other_imap.add_mailbox("INBOX");
    auto empty = call({{"action", "read"}, {"account", "Home"}});
    EXPECT_FALSE(empty.is_error);
    EXPECT_EQ(empty.content, "No messages");
    // One readable account, one that refuses the login: its reason follows the messages.
    auto broken = home();
    broken.imap_password = [] { return std::expected<std::string, OsError>("wrong"); };
    auto partial = call({{"action", "read"}}, {work(), broken});
    EXPECT_FALSE(partial.is_error);
    EXPECT_TRUE(partial.content.ends_with(
        "(skipped accounts: Home: IMAP server refused: [AUTHENTICATIONFAILED] Invalid credentials; )\n"))
        << partial.content;
}

TEST_F(MailFixture, SearchMatchesSubjectOrSender) {
    imap.add("INBOX", {"billing@acme.example", "Invoice", "d1", "b", false});
    imap.add("INBOX", {"friend@x.example", "Acme party", "d2", "b", false});
    imap.add("INBOX", {"friend@x.example", "Lunch", "d3", "b", false});
    other_imap.add_mailbox("INBOX");
    auto r = call({{"action", "search"}, {"query", "acme"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, std::string(kUntrustedMailLine) +
                             "\nWork | From: friend@x.example | Subject: Acme party | d2\n"
                             "Work | From: billing@acme.example | Subject: Invoice | d1\n");
    EXPECT_EQ(call({{"action", "search"}, {"query", "acme"}, {"limit", 0}}).content,
              std::string(kUntrustedMailLine) + "\nWork | From: friend@x.example | Subject: Acme party | d2\n");
    auto nothing = call({{"action", "search"}, {"query", "x\" OR ALL \""}});
    EXPECT_FALSE(nothing.is_error);
    EXPECT_EQ(nothing.content,
              "No messages found (search matches subject/sender substrings only — try a broker name, site name, or "
              "domain like acme-corp.example; NOT operators like from:)");
    const auto args = imap.arguments();
    bool seen = false;
    for (const auto& a : args)
        if (a.size() > 1 && a[1] == "SEARCH") seen = seen || a.back() == "x\" OR ALL \"";
    EXPECT_TRUE(seen);
    auto missing = call({{"action", "search"}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_EQ(missing.content, "'query' parameter required for search");
}

TEST_F(MailFixture, SendFromTheIdentityToAndCc) {
    auto r = call({{"action", "send"},
                   {"to", "ann@example.org"},
                   {"cc", {"cat@example.org"}},
                   {"subject", "Plan"},
                   {"body", "See you."}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "OK");
    const auto sent = smtp.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mail_from, "jane@work.example");
    EXPECT_EQ(sent[0].rcpt_to, (std::vector<std::string>{"ann@example.org", "cat@example.org"}));
    EXPECT_NE(sent[0].data.find("Subject: Plan\r\n"), std::string::npos);
    EXPECT_NE(sent[0].data.find("\r\n\r\nSee you.\r\n"), std::string::npos);

    struct Case {
        json input;
        std::string answer;
    };
    const Case cases[] = {
        {{{"action", "send"}, {"subject", "s"}}, "'to' parameter required for send"},
        {{{"action", "send"}, {"to", json::array()}}, "'to' parameter required for send"},
        {{{"action", "send"}, {"to", "a@example.org"}}, "'subject' parameter required for send"},
        {{{"action", "send"}, {"to", "a@example.org"}, {"subject", "s\r\nBcc: evil@example.org"}},
         "The subject may not contain line breaks"},
        {{{"action", "send"}, {"to", "a@example.org"}, {"subject", "s"}, {"account", "Home"}},
         "Failed to send the message: the account has no outgoing server"},
        {{{"action", "forward"}}, "Unknown mail action 'forward'. Use: accounts, unread, read, send, search"},
    };
    for (const auto& c : cases) {
        auto got = call(c.input);
        EXPECT_TRUE(got.is_error) << c.input.dump();
        EXPECT_EQ(got.content, c.answer) << c.input.dump();
    }
    EXPECT_EQ(smtp.sent().size(), 1u);
}

// An OAuth2 account: the access token from the desktop signs in to IMAP and
// SMTP (the servers check it) and shows up in no answer.
TEST_F(MailFixture, OAuthAccountSignsInWithItsAccessToken) {
    FakeImapServer cloud_imap{"jane@cloud.example", "unused"};
    FakeSmtpServer cloud_smtp{"jane@cloud.example", "unused"};
    cloud_imap.accept_token("tok-imap-41");
    cloud_smtp.accept_token("tok-smtp-42");
    cloud_imap.add("INBOX", {"ann@example.org", "Hello", "d1", "b", false});
    MailAccount a;
    a.name = "Cloud";
    a.address = "jane@cloud.example";
    a.imap = {"127.0.0.1", cloud_imap.port(), false};
    a.imap_user = "jane@cloud.example";
    a.imap_oauth = "XOAUTH2";
    int lookups = 0;
    a.imap_password = [&lookups] {
        ++lookups;
        return std::expected<std::string, OsError>("tok-imap-41");
    };
    a.smtp = {"127.0.0.1", cloud_smtp.port(), false};
    a.smtp_user = "jane@cloud.example";
    a.smtp_oauth = "OAUTHBEARER";
    a.smtp_password = [] { return std::expected<std::string, OsError>("tok-smtp-42"); };
    auto unread = call({{"action", "unread"}}, {a});
    EXPECT_EQ(unread.content, "Cloud (jane@cloud.example): 1 unread\nTotal: 1 unread");
    EXPECT_EQ(lookups, 1);
    auto sent = call({{"action", "send"}, {"to", "ann@example.org"}, {"subject", "Hi"}}, {a});
    EXPECT_EQ(sent.content, "OK");
    ASSERT_EQ(cloud_smtp.sent().size(), 1u);
    EXPECT_EQ(cloud_smtp.sent()[0].auth, "jane@cloud.example");
    // A token the desktop cannot give, or one the server refuses.
    a.imap_password = [] {
        return std::expected<std::string, OsError>(std::unexpected(OsError::failed("token expired")));
    };
    a.smtp_password = [] { return std::expected<std::string, OsError>("tok-stale"); };
    auto read = call({{"action", "read"}}, {a});
    EXPECT_TRUE(read.is_error);
    EXPECT_EQ(read.content, "Accounts matched but mailbox INBOX could not be opened — Cloud: token expired; ");
    auto refused = call({{"action", "send"}, {"to", "ann@example.org"}, {"subject", "Hi"}}, {a});
    EXPECT_TRUE(refused.is_error);
    EXPECT_TRUE(refused.content.starts_with("Failed to send the message: ")) << refused.content;
    for (const auto* text : {&unread.content, &sent.content, &read.content, &refused.content})
        EXPECT_EQ(text->find("tok-"), std::string::npos) << *text;
    EXPECT_EQ(cloud_smtp.sent().size(), 1u);
}

TEST_F(MailFixture, NoAccountsSource) {
    ReadTracker tracker;
    ShellTool shell;
    const ToolContext ctx = new_tool_context();
    OsDesktop desktop;
    desktop.mail_accounts = [] {
        return std::expected<std::vector<MailAccount>, OsError>(std::unexpected(OsError::failed("gone")));
    };
    auto r = execute_os(tracker, shell, ctx, {{"resource", "mail"}, {"action", "unread"}}, desktop);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "gone");
}

}  // namespace
}  // namespace orvo::tools::os

namespace orvo::tools::os {
namespace {

std::string run_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The desktop's account in Evolution Data Server's registry, its passwords
// in the keyring; GLib keeps the first session bus of a process, so this
// runs in a child process of its own.
void desktop_account_calls() {
    FakeImapServer imap("jane", "imap-eds-pass");
    FakeSmtpServer smtp("jane", "smtp-eds-pass");
    imap.add("INBOX", {"ann@example.org", "Hello", "d1", "Body text", false});
    test::PrivateBus bus;
    ASSERT_TRUE(bus.start_secret_service());
    const auto sources = bus.home() / "config" / "evolution" / "sources";
    write_file(sources / "work-account.source",
               "[Data Source]\nDisplayName=Work\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=imapx\n"
               "IdentityUid=work-identity\n\n[Authentication]\nHost=127.0.0.1\nPort=" +
                   std::to_string(imap.port()) +
                   "\nUser=jane\nMethod=plain/password\n\n[Security]\nMethod=none\n");
    write_file(sources / "work-identity.source",
               "[Data Source]\nDisplayName=jane@work.example\nEnabled=true\nParent=work-account\n\n[Mail Identity]\n"
               "Address=jane@work.example\nName=Jane\n\n[Mail Submission]\nTransportUid=work-transport\n");
    write_file(sources / "work-transport.source",
               "[Data Source]\nDisplayName=Work SMTP\nEnabled=true\nParent=work-account\n\n[Mail Transport]\n"
               "BackendName=smtp\n\n[Authentication]\nHost=127.0.0.1\nPort=" +
                   std::to_string(smtp.port()) + "\nUser=jane\nMethod=PLAIN\n\n[Security]\nMethod=none\n");
    // An OAuth2 account whose source the desktop has no token for.
    write_file(sources / "cloud-account.source",
               "[Data Source]\nDisplayName=Cloud\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=imapx\n"
               "IdentityUid=cloud-identity\n\n[Authentication]\nHost=127.0.0.1\nPort=" +
                   std::to_string(imap.port()) +
                   "\nUser=jane@cloud.example\nMethod=XOAUTH2\n\n[Security]\nMethod=starttls-on-standard-port\n");
    write_file(sources / "cloud-identity.source",
               "[Data Source]\nDisplayName=jane@cloud.example\nEnabled=true\nParent=cloud-account\n\n[Mail Identity]\n"
               "Address=jane@cloud.example\nName=Jane\n");
    for (const auto& [uid, password] : {std::pair{"work-account", "imap-eds-pass"}, {"work-transport", "smtp-eds-pass"}})
        run_output("printf '%s' '" + std::string(password) + "' | secret-tool store --label=mail e-source-uid " + uid);
    ASSERT_TRUE(bus.start({"/usr/libexec/evolution-source-registry"}, "org.gnome.evolution.dataserver.Sources5", {},
                          {{"XDG_CONFIG_HOME", (bus.home() / "config").string()}}));
    const auto call = [](json input) {
        ReadTracker tracker;
        ShellTool shell;
        const ToolContext ctx = new_tool_context();
        OsDesktop desktop;
        desktop.mail_accounts = desktop_mail_accounts;
        input["resource"] = "mail";
        return execute_os(tracker, shell, ctx, std::move(input), desktop);
    };
    EXPECT_EQ(call({{"action", "accounts"}}).content, "Cloud = jane@cloud.example\nWork = jane@work.example");
    EXPECT_EQ(call({{"action", "unread"}}).content, "Work (jane@work.example): 1 unread\nTotal: 1 unread");
    const auto cloud = call({{"action", "read"}, {"account", "Cloud"}});
    EXPECT_TRUE(cloud.is_error);
    EXPECT_TRUE(cloud.content.starts_with(
        "Accounts matched but mailbox INBOX could not be opened — Cloud: no OAuth2 access token: "))
        << cloud.content;
    auto sent = call({{"action", "send"}, {"account", "Work"}, {"to", "ann@example.org"}, {"subject", "Re: Hello"}, {"body", "Hi"}});
    EXPECT_EQ(sent.content, "OK");
    ASSERT_EQ(smtp.sent().size(), 1u);
    EXPECT_EQ(smtp.sent()[0].mail_from, "jane@work.example");
    EXPECT_EQ(smtp.sent()[0].auth, "jane");
}

TEST(MailOnTheDesktop, AccountsFromTheRegistryAndPasswordsFromTheKeyring) {
    if (auto why = test::PrivateBus::missing({"gnome-keyring-daemon", "secret-tool"})) GTEST_SKIP() << *why;
    if (!std::filesystem::exists("/usr/libexec/evolution-source-registry"))
        GTEST_SKIP() << "evolution-source-registry is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(orvo::test::run_reporting_failures(desktop_account_calls)), ::testing::ExitedWithCode(0), "");
}

TEST(MailOnTheDesktop, NoRegistryIsNotAvailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::EnvGuard env;
            env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
            auto got = desktop_mail_accounts();
            const bool ok = !got &&
                            got.error().message().starts_with(
                                "os(resource: \"mail\") is not available: Evolution Data Server is not "
                                "reachable on the session bus (") &&
                            got.error().message().ends_with("). Do not retry — tell the user.");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::tools::os
