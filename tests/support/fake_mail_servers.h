#pragma once
// Small IMAP and SMTP servers on ephemeral loopback ports, standing in for
// a mail provider. Each serves one connection at a time and records the
// commands it received.
//
// The IMAP fake keeps mailboxes of messages and answers LOGIN, LIST,
// SELECT, SEARCH (ALL, UNSEEN, SEEN, SUBJECT, FROM, OR), FETCH (FLAGS, the
// header fields and the text) and STORE; its quoted strings and literals
// are read as IMAP does. It may offer STARTTLS (a certificate for
// "localhost") and AUTHENTICATE XOAUTH2 / OAUTHBEARER with one access token.
// The SMTP fake takes AUTH PLAIN (and XOAUTH2 / OAUTHBEARER with a token)
// and keeps every message with its envelope.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tls_peer.h"

namespace orvo::test {

// The user and token of a SASL XOAUTH2 or OAUTHBEARER message (decoded);
// empty when it is neither.
struct BearerMessage {
    std::string user;
    std::string token;
};
BearerMessage read_bearer_message(const std::string& decoded);

// A loopback listener that hands each accepted connection to `session`,
// one at a time, on a thread of its own until it goes.
class LoopbackAcceptor {
public:
    explicit LoopbackAcceptor(std::function<void(int fd, const std::atomic<bool>& stop)> session);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct FakeMail {
    std::string from;
    std::string subject;
    std::string date;
    std::string body;
    bool seen = false;
    std::string headers;  // more header lines, each ending in CRLF (Content-Type...)
};

class FakeImapServer {
public:
    FakeImapServer(std::string user, std::string password);
    ~FakeImapServer();
    FakeImapServer(const FakeImapServer&) = delete;
    FakeImapServer& operator=(const FakeImapServer&) = delete;

    int port() const { return acceptor_.port(); }
    // Offers STARTTLS with a certificate for "localhost" (its PEM text).
    std::string offer_starttls();
    // Takes AUTHENTICATE XOAUTH2 and OAUTHBEARER for the user with `token`.
    void accept_token(std::string token);
    // The user and token of every AUTHENTICATE, as the server read them.
    std::vector<BearerMessage> bearer_logins() const;
    void add(const std::string& mailbox, FakeMail mail);
    void add_mailbox(const std::string& mailbox);
    std::vector<FakeMail> mailbox(const std::string& name) const;
    // Every command line received, literals inlined as they came.
    std::vector<std::string> commands() const;
    // The arguments (quoted strings and literals decoded) of every command.
    std::vector<std::vector<std::string>> arguments() const;

private:
    void session(int fd, const std::atomic<bool>& stop);

    std::string user_, password_;
    mutable std::mutex mutex_;
    std::unique_ptr<SelfSignedCert> cert_;
    std::shared_ptr<ssl_ctx_st> tls_;  // set: STARTTLS is offered
    std::string token_;
    std::vector<BearerMessage> bearer_logins_;
    std::map<std::string, std::vector<FakeMail>> boxes_;
    std::vector<std::string> commands_;
    std::vector<std::vector<std::string>> arguments_;
    LoopbackAcceptor acceptor_;  // last: it stops before the state goes
};

struct SentMail {
    std::string mail_from;
    std::vector<std::string> rcpt_to;
    std::string data;
    std::string auth;  // the AUTH line's decoded user
};

class FakeSmtpServer {
public:
    FakeSmtpServer(std::string user, std::string password);
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    int port() const { return acceptor_.port(); }
    // Takes AUTH XOAUTH2 and OAUTHBEARER for the user with `token`.
    void accept_token(std::string token);
    std::vector<SentMail> sent() const;
    std::vector<std::string> commands() const;

private:
    void session(int fd, const std::atomic<bool>& stop);

    std::string user_, password_;
    mutable std::mutex mutex_;
    std::string token_;
    std::vector<SentMail> sent_;
    std::vector<std::string> commands_;
    LoopbackAcceptor acceptor_;  // last: it stops before the state goes
};

}  // namespace orvo::test
