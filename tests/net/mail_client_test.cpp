// The IMAP client and the SMTP sender against the loopback fakes.
#include <gtest/gtest.h>

#include "net/imap_client.h"
#include "net/smtp_send.h"
#include "support/fake_mail_servers.h"

namespace orvo::net {
namespace {

using test::FakeImapServer;
using test::FakeMail;
using test::FakeSmtpServer;

ImapClient open(FakeImapServer& server, const std::string& password = "s3cret") {
    auto c = ImapClient::connect({"127.0.0.1", server.port(), false});
    EXPECT_TRUE(c) << (c ? "" : c.error());
    auto login = c->login("jane", password);
    EXPECT_TRUE(login) << (login ? "" : login.error());
    return std::move(*c);
}

TEST(ImapClient, ListsSelectsSearchesFetchesAndStores) {
    FakeImapServer server("jane", "s3cret");
    server.add("INBOX", {"Ann <ann@example.org>", "Invoice 42", "Mon, 1 Jan 2024 10:00:00 +0000", "Pay me", false});
    server.add("INBOX", {"bob@example.org", "Lunch", "Tue, 2 Jan 2024 10:00:00 +0000", "At noon", true});
    server.add_mailbox("Sent");
    auto imap = open(server);
    auto boxes = imap.list();
    ASSERT_TRUE(boxes) << boxes.error();
    EXPECT_EQ(*boxes, (std::vector<std::string>{"INBOX", "Sent"}));
    auto count = imap.select("INBOX");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 2u);
    auto unseen = imap.search({{true, "UNSEEN"}});
    ASSERT_TRUE(unseen) << unseen.error();
    EXPECT_EQ(*unseen, (std::vector<std::uint32_t>{1}));
    auto found = imap.search({{true, "OR"}, {true, "SUBJECT"}, {false, "lunch"}, {true, "FROM"}, {false, "lunch"}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::uint32_t>{2}));
    auto mails = imap.fetch({2, 1});
    ASSERT_TRUE(mails) << mails.error();
    ASSERT_EQ(mails->size(), 2u);
    EXPECT_EQ((*mails)[0].subject, "Lunch");
    EXPECT_EQ((*mails)[0].flags, (std::vector<std::string>{"\\Seen"}));
    EXPECT_EQ((*mails)[1].from, "Ann <ann@example.org>");
    EXPECT_EQ((*mails)[1].date, "Mon, 1 Jan 2024 10:00:00 +0000");
    EXPECT_EQ((*mails)[1].text, "Pay me");
    EXPECT_FALSE(server.mailbox("INBOX")[0].seen);  // fetching does not mark seen
    ASSERT_TRUE(imap.store(1, "+FLAGS", {"\\Seen"}));
    EXPECT_TRUE(server.mailbox("INBOX")[0].seen);
    EXPECT_FALSE(imap.store(1, "+FLAGS", {"\\Seen) UID EXPUNGE ("}));
    imap.logout();
}

// Encoded-word headers and MIME bodies reach the reader decoded, as UTF-8.
TEST(ImapClient, FetchedMailIsDecoded) {
    FakeImapServer server("jane", "s3cret");
    FakeMail mail{"=?utf-8?Q?Ren=C3=A9e?= <renee@example.org>", "=?iso-8859-1?B?R3L832U=?= from =?utf-8?q?Z=C3=BCrich?=",
                  "Mon, 1 Jan 2024 10:00:00 +0000",
                  "--b1\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b1\r\nContent-Type: text/plain; "
                  "charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nK=E4se =\r\nund Brot\r\n--b1--\r\n",
                  false};
    mail.headers = "Content-Type: multipart/alternative;\r\n boundary=\"b1\"\r\n";
    server.add("INBOX", mail);
    auto imap = open(server);
    ASSERT_TRUE(imap.select("INBOX"));
    auto mails = imap.fetch({1});
    ASSERT_TRUE(mails) << mails.error();
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].from, "Renée <renee@example.org>");
    EXPECT_EQ((*mails)[0].subject, "Grüße from Zürich");
    EXPECT_EQ((*mails)[0].text, "Käse und Brot");
}

TEST(ImapClient, GivenTextsStayArgumentsAndNeverBecomeCommands) {
    FakeImapServer server("jane", "pa\"ss\\word\r\nA9 DELETE INBOX");
    server.add("INBOX", {"x@example.org", "hi", "d", "b", false});
    auto imap = open(server, "pa\"ss\\word\r\nA9 DELETE INBOX");
    const std::string hostile = "INBOX\" DELETE \"INBOX";
    auto bad = imap.select(hostile);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("Mailbox doesn't exist"), std::string::npos) << bad.error();
    ASSERT_TRUE(imap.select("INBOX"));
    auto none = imap.search({{true, "SUBJECT"}, {false, "x\r\nA7 LOGOUT"}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(imap.search({{true, "ALL DELETE"}}));
    const auto args = server.arguments();
    // login, select (hostile), select, search: each text one argument
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[0].at(3), "pa\"ss\\word\r\nA9 DELETE INBOX");
    EXPECT_EQ(args[1].size(), 3u);
    EXPECT_EQ(args[1].at(2), hostile);
    EXPECT_EQ(args[3].back(), "x\r\nA7 LOGOUT");
    for (const auto& a : args) EXPECT_NE(a.at(1), "DELETE");
    EXPECT_EQ(server.mailbox("INBOX").size(), 1u);
}

TEST(ImapClient, WrongPasswordAndPlainRemoteConnectionsAreRefused) {
    FakeImapServer server("jane", "s3cret");
    auto c = ImapClient::connect({"127.0.0.1", server.port(), false});
    ASSERT_TRUE(c) << c.error();
    auto login = c->login("jane", "nope");
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), "IMAP server refused: [AUTHENTICATIONFAILED] Invalid credentials");
    auto plain = ImapClient::connect({"192.0.2.1", 143, false});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Refusing an unencrypted IMAP connection to 192.0.2.1");
}

TEST(LoopbackHost, Table) {
    for (const char* h : {"127.0.0.1", "127.8.9.1", "::1", "[::1]", "localhost"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    for (const char* h : {"128.0.0.1", "10.0.0.1", "::2", "localhost.example.org", "", "127.0.0.1.nip.io"})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(SmtpSend, SendsFromTheIdentityToEveryRecipient) {
    FakeSmtpServer server("jane", "s3cret");
    MailMessage m{"jane@example.org", {"ann@example.org"}, {"bob@example.org"}, "Héllo", "line 1\n.dot line\nend"};
    auto sent = send_mail({"127.0.0.1", server.port(), false}, {"jane", "s3cret"}, m);
    ASSERT_TRUE(sent) << sent.error();
    const auto mails = server.sent();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].auth, "jane");
    EXPECT_EQ(mails[0].mail_from, "jane@example.org");
    EXPECT_EQ(mails[0].rcpt_to, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_NE(mails[0].data.find("To: ann@example.org\r\nCc: bob@example.org\r\n"), std::string::npos);
    EXPECT_NE(mails[0].data.find("Subject: =?UTF-8?B?SMOpbGxv?=\r\n"), std::string::npos);
    EXPECT_NE(mails[0].data.find("\r\n\r\nline 1\r\n.dot line\r\nend\r\n"), std::string::npos) << mails[0].data;
}

TEST(SmtpSend, RefusesUnfitTextsAndAWrongPassword) {
    FakeSmtpServer server("jane", "s3cret");
    const SmtpServer at{"127.0.0.1", server.port(), false};
    const std::vector<std::pair<MailMessage, std::string>> cases = {
        {{"jane@example.org", {"a@example.org\r\nRCPT TO:<x@evil.example>"}, {}, "s", ""},
         "Not a usable recipient address: a@example.org\r\nRCPT TO:<x@evil.example>"},
        {{"jane@example.org", {"a@example.org"}, {"b>"}, "s", ""}, "Not a usable recipient address: b>"},
        {{"jane", {"a@example.org"}, {}, "s", ""}, "Not a usable sender address: jane"},
        {{"jane@example.org", {"a@example.org"}, {}, "s\r\nBcc: x@evil.example", ""},
         "The subject may not contain line breaks"},
        {{"jane@example.org", {}, {}, "s", ""}, "No recipient"},
    };
    for (const auto& [m, fault] : cases) {
        auto sent = send_mail(at, {"jane", "s3cret"}, m);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), fault);
    }
    EXPECT_TRUE(server.sent().empty());
    auto wrong = send_mail(at, {"jane", "nope"}, {"jane@example.org", {"a@example.org"}, {}, "s", ""});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("Failed to send the message: ")) << wrong.error();
    auto plain = send_mail({"192.0.2.1", 25, false}, {}, {"jane@example.org", {"a@example.org"}, {}, "s", ""});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Refusing an unencrypted SMTP connection to 192.0.2.1");
    EXPECT_TRUE(server.sent().empty());
}

}  // namespace
}  // namespace orvo::net
