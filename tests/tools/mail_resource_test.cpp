// The mail resource through the os tool, on accounts at the loopback IMAP
// and SMTP fakes: the actions' texts, the message counts, the body cut, the
// untrusted framing, the sender and recipients of a sent message, and that
// no password shows up in an answer.
#include "tools/os/mail_resource.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_mail_servers.h"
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
        a.imap_password = [] { return std::expected<std::string, std::string>(kPassword); };
        a.smtp = {"127.0.0.1", smtp.port(), false};
        a.smtp_user = "jane";
        a.smtp_password = [] { return std::expected<std::string, std::string>("smtp-pass-9Z"); };
        return a;
    }
    MailAccount home() const {
        MailAccount a;
        a.name = "Home";
        a.address = "bob@home.example";
        a.imap = {"127.0.0.1", other_imap.port(), false};
        a.imap_user = "bob";
        a.imap_password = [] { return std::expected<std::string, std::string>("other-pass"); };
        return a;
    }

    ToolResult call(json input, std::vector<MailAccount> accounts) {
        ReadTracker tracker;
        ShellTool shell;
        const ToolContext ctx = new_tool_context();
        OsDesktop desktop;
        desktop.mail_accounts = [accounts] { return std::expected<std::vector<MailAccount>, std::string>(accounts); };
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
    broken.imap_password = [] { return std::expected<std::string, std::string>("wrong"); };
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
    broken.imap_password = [] { return std::expected<std::string, std::string>("wrong"); };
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

TEST_F(MailFixture, NoAccountsSource) {
    ReadTracker tracker;
    ShellTool shell;
    const ToolContext ctx = new_tool_context();
    OsDesktop desktop;
    desktop.mail_accounts = [] {
        return std::expected<std::vector<MailAccount>, std::string>(std::unexpected(std::string("gone")));
    };
    auto r = execute_os(tracker, shell, ctx, {{"resource", "mail"}, {"action", "unread"}}, desktop);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "gone");
}

}  // namespace
}  // namespace orvo::tools::os
