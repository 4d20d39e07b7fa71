// The IMAP client and the SMTP sender against the loopback fakes.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/imap_client.h"
#include "net/smtp_send.h"
#include "support/fake_mail_servers.h"
#include "support/temp_dir.h"

namespace orvo::net {
namespace {

using test::FakeImapServer;
using test::FakeMail;
using test::FakeSmtpServer;

// Gives a logged-in client over an unencrypted loopback connection. The client is moved out of the
// connect result, so the caller owns the session. Tests that expect a sign-in to fail, or that
// need TLS or a token, connect by themselves.
ImapClient open(FakeImapServer& server, const std::string& password = "s3cret") {
    auto c = ImapClient::connect({"127.0.0.1", server.port(), false});
    EXPECT_TRUE(c) << (c ? "" : c.error());
    auto login = c->login("jane", password);
    EXPECT_TRUE(login) << (login ? "" : login.error());
    return std::move(*c);
}

TEST(ImapClient, ListsSelectsSearchesFetchesAndStores) {
    FakeImapServer server("jane", "s3cret");
    // The last field is the seen flag: message 1 starts unseen and message 2 seen, which the
    // UNSEEN search and the flag checks below depend on.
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
    // Each search term pairs a flag with a text: true marks a search keyword, false a value to
    // look for. OR takes the two conditions after it, SUBJECT lunch and FROM lunch. Only message 2
    // has the word, in its subject "Lunch", so the match ignores case.
    auto found = imap.search({{true, "OR"}, {true, "SUBJECT"}, {false, "lunch"}, {true, "FROM"}, {false, "lunch"}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::uint32_t>{2}));
    // Asked for as 2, 1 and answered in that order: index 0 is "Lunch" and index 1 is Ann's mail,
    // not mailbox order.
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
    // A flag goes into a parenthesised list, where this text would close the list and begin
    // another command. It has to be refused, not sent.
    EXPECT_FALSE(imap.store(1, "+FLAGS", {"\\Seen) UID EXPUNGE ("}));
    imap.logout();
}

// Encoded-word headers and MIME bodies reach the reader decoded, as UTF-8.
TEST(ImapClient, FetchedMailIsDecoded) {
    FakeImapServer server("jane", "s3cret");
    // The subject mixes charsets: R3L832U= is base64 for the Latin-1 bytes of "Grüße", followed by
    // plain text and a UTF-8 word. Each encoded word must be converted by its own charset before
    // they are joined.
    FakeMail mail{"=?utf-8?Q?Ren=C3=A9e?= <renee@example.org>", "=?iso-8859-1?B?R3L832U=?= from =?utf-8?q?Z=C3=BCrich?=",
                  "Mon, 1 Jan 2024 10:00:00 +0000",
                  "--b1\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b1\r\nContent-Type: text/plain; "
                  "charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nK=E4se =\r\nund Brot\r\n--b1--\r\n",
                  false};
    // The boundary sits on a folded continuation line, so the header must be unfolded before the
    // body can be split into parts.
    mail.headers = "Content-Type: multipart/alternative;\r\n boundary=\"b1\"\r\n";
    server.add("INBOX", mail);
    auto imap = open(server);
    ASSERT_TRUE(imap.select("INBOX"));
    auto mails = imap.fetch({1});
    ASSERT_TRUE(mails) << mails.error();
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].from, "Renée <renee@example.org>");
    EXPECT_EQ((*mails)[0].subject, "Grüße from Zürich");
    // The plain part is chosen though the HTML one comes first. =E4 is "ä" in Latin-1, the
    // trailing "=" joins the two lines, and the CRLF before the closing boundary belongs to the
    // boundary, so no line end is left on the text.
    EXPECT_EQ((*mails)[0].text, "Käse und Brot");
}

TEST(ImapClient, GivenTextsStayArgumentsAndNeverBecomeCommands) {
    // The server expects exactly this password, so a successful login shows that quote, backslash
    // and line break arrived unchanged.
    FakeImapServer server("jane", "pa\"ss\\word\r\nA9 DELETE INBOX");
    server.add("INBOX", {"x@example.org", "hi", "d", "b", false});
    auto imap = open(server, "pa\"ss\\word\r\nA9 DELETE INBOX");
    const std::string hostile = "INBOX\" DELETE \"INBOX";
    auto bad = imap.select(hostile);
    ASSERT_FALSE(bad);
    // The wording is the server's answer to an unknown mailbox: the whole text travelled as one
    // name and was looked up as such.
    EXPECT_NE(bad.error().find("Mailbox doesn't exist"), std::string::npos) << bad.error();
    ASSERT_TRUE(imap.select("INBOX"));
    auto none = imap.search({{true, "SUBJECT"}, {false, "x\r\nA7 LOGOUT"}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    // Terms marked true are not passed on as arbitrary text: one with a space in it, which would
    // read as two words, is refused. The same kind of content is accepted when marked false, as in
    // the search above.
    EXPECT_FALSE(imap.search({{true, "ALL DELETE"}}));
    const auto args = server.arguments();
    // login, select (hostile), select, search: each text one argument
    ASSERT_GE(args.size(), 4u);
    // Index 0 is the tag, 1 the command, 2 the user and 3 the password. SELECT therefore has three
    // entries, however many quotes and spaces its mailbox name holds.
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
    // The text the server sends after its refusal is handed on, response code included, behind a
    // fixed prefix.
    EXPECT_EQ(login.error(), "IMAP server refused: [AUTHENTICATIONFAILED] Invalid credentials");
    // Without TLS only loopback hosts are accepted. The exact message tells this refusal apart
    // from a connection that was tried and failed, which would read "Failed to connect to".
    auto plain = ImapClient::connect({"192.0.2.1", 143, false});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Refusing an unencrypted IMAP connection to 192.0.2.1");
}

// STARTTLS: the session turns to TLS (the test's certificate trusted)
// before the login goes out; a server that does not offer it is refused,
// never spoken to in plain text.
TEST(ImapClient, StartTlsBeforeTheLoginAndNeverAPlainFallback) {
    FakeImapServer server("jane", "s3cret");
    server.add("INBOX", {"ann@example.org", "Hello", "d", "over TLS", false});
    test::TempDir dir;
    // The server hands out its certificate as it starts offering STARTTLS; written to a file, it
    // becomes the only thing that makes this server trusted in the connection below.
    const auto ca = dir.write("ca.pem", server.offer_starttls());
    ImapServer at{"localhost", server.port(), true, true, ca.string()};
    auto c = ImapClient::connect(at);
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->login("jane", "s3cret"));
    ASSERT_TRUE(c->select("INBOX"));
    auto mails = c->fetch({1});
    ASSERT_TRUE(mails) << mails.error();
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].text, "over TLS");
    c->logout();
    // Kept in one local vector because the two iterators found in it are compared by position
    // further down, which is valid only within the same container.
    const auto commands = server.commands();
    const auto starttls = std::find_if(commands.begin(), commands.end(),
                                       [](const std::string& l) { return l.ends_with(" STARTTLS"); });
    const auto login = std::find_if(commands.begin(), commands.end(),
                                    [](const std::string& l) { return l.find(" LOGIN ") != std::string::npos; });
    ASSERT_NE(starttls, commands.end());
    // Needed before the comparison: a missing LOGIN would give end(), and any STARTTLS position
    // would then count as earlier.
    ASSERT_NE(login, commands.end());
    EXPECT_LT(starttls, login);

    // A certificate nobody trusts ends it before anything is said.
    at.ca_file.clear();
    // Same server and port with the certificate file removed, so trust is the only thing that
    // differs from the connection that worked.
    auto untrusted = ImapClient::connect(at);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("Failed to connect to localhost:")) << untrusted.error();

    // This server never calls offer_starttls. The client must give up there, and the recorded
    // commands must show that no LOGIN went out in plain text.
    FakeImapServer plain("jane", "s3cret");
    auto refused = ImapClient::connect({"localhost", plain.port(), true, true, ca.string()});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to connect to localhost:")) << refused.error();
    for (const auto& l : plain.commands()) EXPECT_EQ(l.find("LOGIN"), std::string::npos) << l;
}

// An OAuth2 account signs in by AUTHENTICATE with the access token.
TEST(ImapClient, SignsInWithAnAccessToken) {
    FakeImapServer server("jane@example.org", "unused");
    server.accept_token("ya29.token-1");
    server.add("INBOX", {"ann@example.org", "Hello", "d", "b", false});
    const ImapServer at{"127.0.0.1", server.port(), false};
    // Both mechanisms run against the same server, one session each, so two bearer logins are
    // expected afterwards. The password field stays empty because the token takes its place.
    for (const char* mechanism : {"XOAUTH2", "OAUTHBEARER"}) {
        auto c = ImapClient::connect_with_token(at, {"jane@example.org", "", "ya29.token-1", mechanism});
        ASSERT_TRUE(c) << c.error();
        auto count = c->select("INBOX");
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(*count, 1u);
        c->logout();
    }
    const auto logins = server.bearer_logins();
    ASSERT_EQ(logins.size(), 2u);
    for (const auto& l : logins) {
        EXPECT_EQ(l.user, "jane@example.org");
        EXPECT_EQ(l.token, "ya29.token-1");
    }
    const auto commands = server.commands();
    // The command line ends with the mechanism name, so the sign-in data is not on that line.
    EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                           [](const std::string& l) { return l.ends_with(" AUTHENTICATE XOAUTH2"); }),
              commands.end());
    for (const auto& l : commands) EXPECT_EQ(l.find("ya29"), std::string::npos) << l;

    // connect_with_token connects and signs in as one step, so a rejected token is reported as a
    // failed connection. The error must not repeat the token, since error texts may be shown or
    // logged.
    auto wrong = ImapClient::connect_with_token(at, {"jane@example.org", "", "stale", "XOAUTH2"});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("Failed to connect to 127.0.0.1:")) << wrong.error();
    EXPECT_EQ(wrong.error().find("stale"), std::string::npos);
    // A mechanism other than the two above is turned down by name, with its own message instead of
    // a connection failure.
    auto odd = ImapClient::connect_with_token(at, {"jane@example.org", "", "t", "PLAIN"});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "Not an OAuth2 sign-in method: PLAIN");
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
    // The Cc address must be in the envelope too; the Cc header alone delivers nothing.
    EXPECT_EQ(mails[0].rcpt_to, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_NE(mails[0].data.find("To: ann@example.org\r\nCc: bob@example.org\r\n"), std::string::npos);
    // A subject outside ASCII becomes a base64 encoded word: SMOpbGxv is the UTF-8 bytes of
    // "Héllo".
    EXPECT_NE(mails[0].data.find("Subject: =?UTF-8?B?SMOpbGxv?=\r\n"), std::string::npos);
    // Bare LF turns into CRLF and the last line gains one. SMTP has the sender double a leading
    // dot and the receiver drop the extra, so ".dot line" must end up with a single dot.
    EXPECT_NE(mails[0].data.find("\r\n\r\nline 1\r\n.dot line\r\nend\r\n"), std::string::npos) << mails[0].data;
}

TEST(SmtpSend, RefusesUnfitTextsAndAWrongPassword) {
    FakeSmtpServer server("jane", "s3cret");
    const SmtpServer at{"127.0.0.1", server.port(), false};
    // The fields are sender, To, Cc, subject and body. Addresses and subject end up in SMTP
    // commands or header lines, where a line break or ">" would start something new. "b>" stands
    // in the Cc list, which gets the same check as To.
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
    // One bad field stops the whole message: even the cases with a usable first recipient deliver
    // nothing.
    EXPECT_TRUE(server.sent().empty());
    auto wrong = send_mail(at, {"jane", "nope"}, {"jane@example.org", {"a@example.org"}, {}, "s", ""});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("Failed to send the message: ")) << wrong.error();
    auto plain = send_mail({"192.0.2.1", 25, false}, {}, {"jane@example.org", {"a@example.org"}, {}, "s", ""});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Refusing an unencrypted SMTP connection to 192.0.2.1");
    EXPECT_TRUE(server.sent().empty());
}

TEST(SmtpSend, SignsInWithAnAccessToken) {
    FakeSmtpServer server("jane@example.org", "unused");
    server.accept_token("ya29.token-2");
    const SmtpServer at{"127.0.0.1", server.port(), false};
    const MailMessage m{"jane@example.org", {"ann@example.org"}, {}, "Hi", "text"};
    auto sent = send_mail(at, {"jane@example.org", "", "ya29.token-2", "XOAUTH2"}, m);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(server.sent().size(), 1u);
    EXPECT_EQ(server.sent()[0].auth, "jane@example.org");
    auto stale = send_mail(at, {"jane@example.org", "", "stale", "OAUTHBEARER"}, m);
    ASSERT_FALSE(stale);
    // As with IMAP, the refused token must not show up in the error; the count below stays at 1,
    // so the second message was not taken.
    EXPECT_EQ(stale.error().find("stale"), std::string::npos);
    EXPECT_EQ(server.sent().size(), 1u);
}

// An invitation's answer: the text and the calendar as two forms of one
// message, the calendar part marked with its method.
TEST(SmtpSend, SendsACalendarPartBesideTheText) {
    FakeSmtpServer server("jane", "s3cret");
    MailMessage m{"jane@example.org", {"ann@example.org"}, {}, "Accepted: Kickoff", "jane accepted."};
    m.calendar = CalendarPart{"BEGIN:VCALENDAR\nMETHOD:REPLY\nEND:VCALENDAR\n", "REPLY"};
    auto sent = send_mail({"127.0.0.1", server.port(), false}, {"jane", "s3cret"}, m);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(server.sent().size(), 1u);
    const std::string data = server.sent()[0].data;
    const auto b = data.find("boundary=\"");
    ASSERT_NE(b, std::string::npos) << data;
    // The sender picks the boundary, so the test reads it from the header. The 10 skipped
    // characters are boundary=" itself, and the length runs to the closing quote.
    const std::string boundary = data.substr(b + 10, data.find('"', b + 10) - b - 10);
    EXPECT_NE(data.find("Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n"), std::string::npos);
    EXPECT_NE(data.find("--" + boundary + "\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n\r\njane accepted.\r\n"),
              std::string::npos)
        << data;
    // The calendar's LF line ends become CRLF, and the closing boundary follows directly, which
    // makes this the last part, after the plain text.
    EXPECT_NE(data.find("--" + boundary + "\r\nContent-Type: text/calendar; charset=UTF-8; method=REPLY\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n\r\nBEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n"
                        "--" + boundary + "--\r\n"),
              std::string::npos)
        << data;
    // The method is written into a Content-Type header, so a line break in it would add a header
    // of its own. format_mail reports this without any server.
    m.calendar->method = "REPLY\r\nBcc: x@evil.example";
    auto bad = format_mail(m);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Not a calendar method: REPLY\r\nBcc: x@evil.example");
}

}  // namespace
}  // namespace orvo::net
